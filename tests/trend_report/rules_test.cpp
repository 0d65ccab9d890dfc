// The status table's rules: zones, change against the median, stale, low
// supply and signal.
#include "trend_report/rules.hpp"

#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <vector>

namespace {

using namespace trend_report;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

TEST(ReportRules, ZoneBoundariesForEveryGroupAndFoundation) {
  struct Case {
    MachineGroup group;
    Foundation foundation;
    std::optional<double> velocity;
    Zone zone;
  };
  const MachineGroup g1 = MachineGroup::One, g2 = MachineGroup::Two;
  const Foundation rigid = Foundation::Rigid, flexible = Foundation::Flexible;
  const std::vector<Case> cases = {
      // group 2 rigid: 1.4 / 2.8 / 4.5; a value on a boundary stays in the lower zone
      {g2, rigid, 0.0, Zone::A},
      {g2, rigid, 1.4, Zone::A},
      {g2, rigid, 1.41, Zone::B},
      {g2, rigid, 2.8, Zone::B},
      {g2, rigid, 2.81, Zone::C},
      {g2, rigid, 4.5, Zone::C},
      {g2, rigid, 4.51, Zone::D},
      {g2, rigid, 100.0, Zone::D},
      // group 2 flexible: 2.3 / 4.5 / 7.1
      {g2, flexible, 2.3, Zone::A},
      {g2, flexible, 2.4, Zone::B},
      {g2, flexible, 4.6, Zone::C},
      {g2, flexible, 7.1, Zone::C},
      {g2, flexible, 7.2, Zone::D},
      // group 1 rigid: 2.3 / 4.5 / 7.1
      {g1, rigid, 1.5, Zone::A},
      {g1, rigid, 2.4, Zone::B},
      {g1, rigid, 4.6, Zone::C},
      {g1, rigid, 7.2, Zone::D},
      // group 1 flexible: 3.5 / 7.1 / 11.0
      {g1, flexible, 3.5, Zone::A},
      {g1, flexible, 3.6, Zone::B},
      {g1, flexible, 7.1, Zone::B},
      {g1, flexible, 7.2, Zone::C},
      {g1, flexible, 11.0, Zone::C},
      {g1, flexible, 11.01, Zone::D},
      // no usable value
      {g2, rigid, std::nullopt, Zone::None},
      {g2, rigid, NaN, Zone::None},
      {g2, rigid, -0.1, Zone::None},
      {g2, rigid, std::numeric_limits<double>::infinity(), Zone::D},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zone_of(c.velocity, zone_limits(c.group, c.foundation)), c.zone)
        << "group " << static_cast<int>(c.group) << (c.foundation == rigid ? " rigid " : " flexible ")
        << (c.velocity ? std::to_string(*c.velocity) : "none");
  }
  EXPECT_EQ(zone_name(Zone::A), "A");
  EXPECT_EQ(zone_name(Zone::D), "D");
  EXPECT_EQ(zone_name(Zone::None), "");
}

TEST(ReportRules, ChangeAgainstTheMedianOfThePreviousValues) {
  struct Case {
    std::optional<double> latest;
    std::vector<double> previous;
    std::optional<double> change;
  };
  const std::vector<Case> cases = {
      {2.0, {1.0, 1.0, 1.0}, 100.0},
      {1.5, {1.0, 100.0, 1.0}, 50.0},          // one outlier does not move the median
      {3.0, {1.0, 2.0, 4.0, 10.0}, 0.0},       // even count: the mean of 2 and 4
      {0.5, {2.0, 1.0}, -66.666666666666671},  // mean of 1 and 2 = 1.5
      {1.0, {NaN, 2.0, NaN}, -50.0},           // values that are no number do not count
      {-1.0, {-2.0}, 50.0},                    // a negative median: the sign follows the rise
      {1.0, {}, std::nullopt},                 // no history
      {1.0, {NaN}, std::nullopt},
      {1.0, {0.0, 0.0, 5.0}, std::nullopt},  // median zero: no percentage
      {std::nullopt, {1.0}, std::nullopt},
      {NaN, {1.0}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<double> got = change_percent(c.latest, c.previous);
    ASSERT_EQ(got.has_value(), c.change.has_value()) << (c.latest ? *c.latest : -999);
    if (got) {
      EXPECT_NEAR(*got, *c.change, 1e-9) << *c.latest;
    }
  }
}

TEST(ReportRules, StaleWhenTheLastMeasurementIsOlderThanTheLimit) {
  const std::int64_t now = 1'800'000'000;
  struct Case {
    std::optional<std::int64_t> last;
    double hours;
    bool stale;
  };
  const std::vector<Case> cases = {
      {now, 24, false},
      {now - 24 * 3600, 24, false},  // exactly at the limit: not yet older
      {now - 24 * 3600 - 1, 24, true},
      {now - 3 * 86400, 24, true},
      {now - 3 * 86400, 80, false},
      {now - 1800, 0.5, false},
      {now - 1801, 0.5, true},   // fractions of an hour
      {now + 3600, 24, false},   // a clock ahead of the report
      {std::nullopt, 24, true},  // never measured
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_stale(c.last, now, c.hours), c.stale)
        << (c.last ? std::to_string(now - *c.last) : "none") << " s ago, limit " << c.hours << " h";
  }
}

TEST(ReportRules, LowSupplyVoltageAndSignalStrength) {
  struct Case {
    std::optional<double> value;
    bool low_supply;
    bool low_signal;
  };
  const std::vector<Case> cases = {
      {3.3, false, false}, {3.0, false, false}, {2.99, true, false}, {0.0, true, false},           {-58, true, false},
      {-80, true, false},  {-80.5, true, true}, {-95, true, true},   {std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    const std::string shown = c.value ? std::to_string(*c.value) : "none";
    EXPECT_EQ(low_supply(c.value), c.low_supply) << shown;
    EXPECT_EQ(low_signal(c.value), c.low_signal) << shown;
  }
}

TEST(ReportRules, VelocityLevelIsTheLargestMedianOfTheAxes) {
  struct Case {
    std::array<std::vector<double>, 3> axes;
    std::vector<double> sum;
    std::optional<double> value;
    std::string_view key;
  };
  const std::vector<Case> cases = {
      {{{{1.0}, {1.0}, {1.0}}}, {1.73}, 1.0, "VelRmsX"},               // equal axes: the first
      {{{{0.5}, {1.2}, {0.9}}}, {1.6}, 1.2, "VelRmsY"},               //
      {{{{0.5, 9.0, 0.6}, {0.7, 0.8, 0.7}, {}}}, {}, 0.7, "VelRmsY"},  // one spike moves no median
      {{{{NaN, NaN}, {NaN, 2.0}, {NaN}}}, {3.0}, 2.0, "VelRmsY"},      // one value of one axis is enough
      {{{{NaN}, {NaN}, {NaN}}}, {1.47, 1.5, NaN}, 1.485, "VelRms3D"},  // no axis value: the vector sum
      {{{{}, {}, {}}}, {2.0}, 2.0, "VelRms3D"},
      {{{{NaN}, {}, {}}}, {NaN}, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    const std::optional<VelocityLevel> level = velocity_level(c.axes, c.sum);
    ASSERT_EQ(level.has_value(), c.value.has_value()) << c.key;
    if (!level) continue;
    EXPECT_DOUBLE_EQ(level->value, *c.value) << c.key;
    EXPECT_EQ(level->key, c.key);
  }
}

TEST(ReportRules, ShareOfReadingsBelowALimit) {
  struct Case {
    std::vector<double> values;
    std::optional<double> share;
  };
  const std::vector<Case> cases = {
      {{-90, -60, -90, -60}, 0.5},
      {{-80, -80}, 0.0},  // on the limit is not below it
      {{-90, NaN, NaN, NaN}, 1.0},
      {{-81}, 1.0},
      {{NaN}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(share_below(c.values, LOW_SIGNAL_DBM), c.share) << c.values.size();
  }
}

}  // namespace
