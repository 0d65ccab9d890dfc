// A tag's status from its trend file: the newest row, the judgements, the
// chart rows, and the order of the status table.
#include "trend_report/tag_status.hpp"

#include <algorithm>
#include <cmath>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/trend_file.hpp"

namespace {

using testing::HasSubstr;

using namespace trend_report;
using testing_support::TempDir;
using testing_support::trend_file;
using testing_support::TrendRowSpec;
using testing_support::write_bytes;

constexpr std::int64_t NOW = 1'800'000'000;
constexpr std::int64_t HOUR = 3600, DAY = 86400;

StatusSettings settings() {
  StatusSettings s;
  s.keys = {"VelRms3D", "HAccRms3D", "Dev_Tmp"};
  s.now = NOW;
  s.days = 10;
  s.stale_hours = 24;
  s.limits = zone_limits(MachineGroup::Two, Foundation::Rigid);
  return s;
}

TrendRowSpec row(std::int64_t utc, const std::string& velocity, const std::string& temperature = "30.5") {
  return {utc, {{"VelRms3D", velocity}, {"HAccRms3D", "0.108"}, {"Dev_Tmp", temperature}}, "DEV-1"};
}

TEST(ReportTagStatus, NewestRowByTimeJudgedAgainstThePrevious30Days) {
  TempDir dir;
  std::vector<TrendRowSpec> rows = {
      row(NOW - 2 * HOUR, "3.0", "33.0"),  // the newest, though not last in the file
      row(NOW - 40 * DAY, "100.0"),        // older than 30 days before the newest: not in the median
      row(NOW - 5 * DAY, "1.0"),          row(NOW - 4 * DAY, "2.0"),
      row(NOW - 3 * DAY, "1.5"),          row(NOW - 3 * HOUR, "abc"),  // no number: not in the median
  };
  rows[0].values["Vdd3V3"] = "2.9";
  rows[0].values["AP_RSSI"] = "-85";
  rows[0].ident = "<b>&amp;</b>";
  write_bytes(dir / "P.csv", trend_file("P", rows));
  const TagStatus s = read_tag_status(dir / "P.csv", "P", settings());
  EXPECT_TRUE(s.error.empty()) << s.error;
  EXPECT_EQ(s.rows, 6u);
  ASSERT_TRUE(s.last);
  EXPECT_EQ(*s.last, NOW - 2 * HOUR);
  EXPECT_EQ(s.ident, "<b>&amp;</b>");
  EXPECT_EQ(s.latest, (std::vector<std::string>{"3.0", "0.108", "33.0"}));
  EXPECT_EQ(s.zone, Zone::C);
  ASSERT_TRUE(s.change);
  EXPECT_NEAR(*s.change, 100.0, 1e-9);  // 3.0 against the median 1.5 of 1.0, 2.0, 1.5
  EXPECT_FALSE(s.stale);
  EXPECT_TRUE(s.low_supply);
  EXPECT_TRUE(s.low_signal);
  // The chart holds the last 10 days in time order; "abc" has no value.
  EXPECT_EQ(s.times,
            (std::vector<std::int64_t>{NOW - 5 * DAY, NOW - 4 * DAY, NOW - 3 * DAY, NOW - 3 * HOUR, NOW - 2 * HOUR}));
  ASSERT_EQ(s.columns.size(), 3u);
  EXPECT_EQ(s.columns[0][0], 1.0);
  EXPECT_TRUE(std::isnan(s.columns[0][3]));
  EXPECT_EQ(s.columns[0][4], 3.0);
  EXPECT_EQ(s.columns[2][4], 33.0);
}

TEST(ReportTagStatus, CommasInIdentShiftNoValue) {
  TempDir dir;
  TrendRowSpec r = row(NOW - HOUR, "4.6");
  r.ident = "pump, north, 2";     // the plug-in script writes it bare: two more fields
  r.values["Dev_Tmp"] = "41.0 ";  // a Windows-written row ends with a blank
  write_bytes(dir / "P.csv", trend_file("P", {r}));
  const TagStatus s = read_tag_status(dir / "P.csv", "P", settings());
  EXPECT_EQ(s.ident, "pump, north, 2");
  EXPECT_EQ(s.latest, (std::vector<std::string>{"4.6", "0.108", "41.0"}));
  EXPECT_EQ(s.zone, Zone::D);
  ASSERT_EQ(s.columns[2].size(), 1u);
  EXPECT_EQ(s.columns[2][0], 41.0);
  EXPECT_FALSE(s.change);  // no earlier row
}

TEST(ReportTagStatus, FilesWithoutRowsOrUnreadable) {
  TempDir dir;
  write_bytes(dir / "empty.csv", trend_file("empty", {}));
  write_bytes(dir / "bad.csv", "\xEF\xBB\xBFTag,MeasureTime\nx,\xFF\n");
  write_bytes(dir / "nul_byte.csv", std::string("P,2024/01/02 03:04:05,0.0\0\n", 27));

  const TagStatus empty = read_tag_status(dir / "empty.csv", "empty", settings());
  EXPECT_TRUE(empty.error.empty());
  EXPECT_FALSE(empty.last);
  EXPECT_TRUE(empty.stale);
  EXPECT_EQ(empty.zone, Zone::None);
  EXPECT_TRUE(empty.times.empty());

  for (const char* name : {"bad.csv", "nul_byte.csv", "missing.csv"}) {
    const TagStatus s = read_tag_status(dir / name, "x", settings());
    EXPECT_THAT(s.error, HasSubstr(name)) << s.error;
    EXPECT_EQ(s.latest.size(), 3u);
  }
}

TEST(ReportTagStatus, TableOrderIsWorstFirst) {
  auto status = [](std::string tag, Zone zone, bool stale, bool supply, std::optional<double> change,
                   std::string error = "") {
    TagStatus s;
    s.tag = std::move(tag);
    s.zone = zone;
    s.stale = stale;
    s.low_supply = supply;
    s.change = change;
    s.error = std::move(error);
    return s;
  };
  std::vector<TagStatus> tags = {
      status("a-fine", Zone::A, false, false, -5.0),
      status("b-fine-rising", Zone::A, false, false, 40.0),
      status("c-no-history", Zone::A, false, false, std::nullopt),
      status("d-stale", Zone::A, true, false, 0.0),
      status("e-stale-low", Zone::A, true, true, 0.0),
      status("f-zone-b", Zone::B, false, false, 0.0),
      status("g-zone-d", Zone::D, false, false, -50.0),
      status("h-zone-c", Zone::C, true, false, 0.0),
      status("i-no-rows", Zone::None, true, false, std::nullopt),
      status("j-unreadable", Zone::None, true, false, std::nullopt, "cannot decode"),
      status("0-also-fine", Zone::A, false, false, -5.0),
  };
  std::sort(tags.begin(), tags.end(), worse_first);
  std::vector<std::string> order;
  for (const TagStatus& s : tags) order.push_back(s.tag);
  EXPECT_EQ(order,
            (std::vector<std::string>{"j-unreadable", "g-zone-d", "h-zone-c", "f-zone-b", "e-stale-low", "d-stale",
                                      "b-fine-rising", "0-also-fine", "a-fine", "c-no-history", "i-no-rows"}));
}

}  // namespace
