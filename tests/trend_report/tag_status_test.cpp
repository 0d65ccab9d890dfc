// A tag's status from its trend file: the newest row, the robust current
// value by the largest axis, future rows, the long-term change, the supply
// and signal flags, the chart rows, and the order of the status table.
#include "trend_report/tag_status.hpp"

#include <algorithm>
#include <cmath>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/trend_file.hpp"
#include "trend_common/trend_csv.hpp"
#include "util/text.hpp"

namespace {

using testing::HasSubstr;

using namespace trend_report;
using testing_support::TempDir;
using testing_support::trend_file;
using testing_support::TrendRowFields;
using testing_support::write_bytes;

constexpr std::int64_t NOW = 1'800'000'000;
constexpr std::int64_t HOUR = 3600, DAY = 86400;

StatusSettings settings() {
  StatusSettings s;
  s.keys = {"VelRms3D", "HAccRms3D", "Dev_Tmp"};
  s.now = NOW;
  s.days = 10;
  s.stale_hours = 24;
  return s;
}

const TagClass GROUP2_RIGID{};  // 1.4 / 2.8 / 4.5

// A row with the three axes, the vector sum and a temperature.
TrendRowFields row(std::int64_t utc, const std::string& x, const std::string& y = "0.1", const std::string& z = "0.1",
                   const std::string& sum = "", const std::string& temperature = "30.5") {
  return {utc,
          {{"VelRmsX", x},
           {"VelRmsY", y},
           {"VelRmsZ", z},
           {"VelRms3D", sum.empty() ? x : sum},
           {"HAccRms3D", "0.108"},
           {"Dev_Tmp", temperature}},
          "DEV-1"};
}

TagStatus status_of(const std::vector<TrendRowFields>& rows, const StatusSettings& s = settings(),
                    const TagClass& c = GROUP2_RIGID) {
  TempDir dir;
  write_bytes(dir / "P.csv", trend_file("P", rows));
  return read_tag_status(dir / "P.csv", "P", c, s);
}

// `count` half-hourly rows up to `last` with the velocity `x` on axis X.
std::vector<TrendRowFields> steady(std::int64_t last, int count, double x) {
  std::vector<TrendRowFields> rows;
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", x);
  for (int i = 0; i < count; ++i) rows.push_back(row(last - std::int64_t{count - 1 - i} * 1800, text));
  return rows;
}

TEST(ReportTagStatus, NewestRowByTimeAndTheCurrentValueOfTheLast24Hours) {
  std::vector<TrendRowFields> rows = {
      row(NOW - 2 * HOUR, "3.0", "1.0", "0.5", "3.2", "33.0"),  // the newest, though not last in the file
      row(NOW - 40 * DAY, "100.0"),                             // outside the 30 days of the change
      row(NOW - 5 * DAY, "1.0"),
      row(NOW - 4 * DAY, "2.0"),
      row(NOW - 3 * DAY, "1.5"),
      row(NOW - 20 * HOUR, "2.0"),
      row(NOW - 3 * HOUR, "abc", "abc", "abc", "abc"),  // no number: not in any median
      row(NOW - 4 * HOUR, "2.6"),
  };
  rows[0].values["Vdd3V3"] = "2.9";
  rows[0].values["AP_RSSI"] = "-85";
  rows[0].ident = "<b>&amp;</b>";
  const TagStatus s = status_of(rows);
  EXPECT_TRUE(s.error.empty()) << s.error;
  EXPECT_EQ(s.rows, 8u);
  ASSERT_TRUE(s.last);
  EXPECT_EQ(*s.last, NOW - 2 * HOUR);
  EXPECT_EQ(s.ident, "<b>&amp;</b>");
  EXPECT_EQ(s.latest, (std::vector<std::string>{"3.2", "0.108", "33.0"}));
  // Current: the median of X over the 24 hours (2.0, 2.6, 3.0), the largest
  // axis; newest: 3.0 on X alone, not the vector sum 3.2.
  ASSERT_TRUE(s.current);
  EXPECT_EQ(s.current->value, 2.6);
  EXPECT_EQ(s.current->key, "VelRmsX");
  ASSERT_TRUE(s.newest);
  EXPECT_EQ(s.newest->value, 3.0);
  EXPECT_EQ(s.zone, Zone::B);
  ASSERT_TRUE(s.change);
  EXPECT_NEAR(*s.change, 73.333333333333343, 1e-9);  // against the median 1.5 of 1.0, 2.0, 1.5
  EXPECT_FALSE(s.stale);
  EXPECT_FALSE(s.no_value);
  // Supply and signal: 1 of 4 recent readings (the row without numbers has
  // its defaults) is below the limit: 25 %, at least the 20 % that flags.
  ASSERT_TRUE(s.supply_share);
  EXPECT_EQ(*s.supply_share, 0.25);
  EXPECT_TRUE(s.low_supply);
  EXPECT_TRUE(s.low_signal);
  EXPECT_EQ(s.min_supply, 2.9);
  EXPECT_EQ(s.min_signal, -85.0);
}

TEST(ReportTagStatus, ZoneByTheLargestAxisOrTheVectorSumWhenThereIsNone) {
  struct Case {
    const char* name;
    std::vector<TrendRowFields> rows;
    double current;
    std::string_view key;
    Zone zone;
  };
  const std::vector<Case> cases = {
      // 1.0 on every axis is A; the vector sum 1.73 would be B.
      {"equal axes", {row(NOW - HOUR, "1.0", "1.0", "1.0", "1.732")}, 1.0, "VelRmsX", Zone::A},
      {"Y largest", {row(NOW - HOUR, "0.4", "2.9", "1.2", "3.2")}, 2.9, "VelRmsY", Zone::C},
      {"Z largest", {row(NOW - HOUR, "0.4", "0.2", "1.41", "1.6")}, 1.41, "VelRmsZ", Zone::B},
      {"boundary", {row(NOW - HOUR, "1.4", "0.2", "0.3", "1.6")}, 1.4, "VelRmsX", Zone::A},
      {"one axis missing", {row(NOW - HOUR, "", "4.6", "", "4.7")}, 4.6, "VelRmsY", Zone::D},
      {"no axis: vector sum", {row(NOW - HOUR, "", "", "", "2.0")}, 2.0, "VelRms3D", Zone::B},
      // The medians of the axes, not of the largest of each row.
      {"medians per axis",
       {row(NOW - 3 * HOUR, "3.0", "1.0"), row(NOW - 2 * HOUR, "1.0", "3.0"), row(NOW - HOUR, "1.0", "1.0")},
       1.0,
       "VelRmsX",
       Zone::A},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TagStatus s = status_of(c.rows);
    ASSERT_TRUE(s.current);
    EXPECT_DOUBLE_EQ(s.current->value, c.current);
    EXPECT_EQ(s.current->key, c.key);
    EXPECT_EQ(s.zone, c.zone);
  }
  // A tag's own class decides its zone.
  TagClass fan;
  fan.group = MachineGroup::One;
  fan.foundation = Foundation::Flexible;
  EXPECT_EQ(status_of({row(NOW - HOUR, "7.15")}, settings(), fan).zone, Zone::C);
  EXPECT_EQ(status_of({row(NOW - HOUR, "7.15")}).zone, Zone::D);
  TagClass own;
  own.own = ZoneLimits{0.5, 0.8, 1.0};
  EXPECT_EQ(status_of({row(NOW - HOUR, "0.9")}, settings(), own).zone, Zone::C);
}

TEST(ReportTagStatus, OneSpikeOrOneFutureRowDecidesNothing) {
  // A noisy machine around 2.7 (B) with one spike as its newest reading.
  std::vector<TrendRowFields> noisy = steady(NOW - HOUR, 48, 2.6);
  for (std::size_t i = 0; i < noisy.size(); i += 2) noisy[i].values["VelRmsX"] = "2.75";
  noisy.back().values["VelRmsX"] = "22.0";
  const TagStatus spike = status_of(noisy);
  EXPECT_EQ(spike.zone, Zone::B);
  ASSERT_TRUE(spike.newest);
  EXPECT_EQ(spike.newest->value, 22.0);
  ASSERT_TRUE(spike.current);
  EXPECT_LT(spike.current->value, 2.8);

  // A fan in D with one row dated years ahead and one just within the margin.
  std::vector<TrendRowFields> fan = steady(NOW - HOUR, 10, 7.15);
  fan.push_back(row(NOW + 4 * 365 * DAY, "0.5"));
  fan.push_back(row(NOW + FUTURE_MARGIN_SECONDS + 1, "0.5"));
  fan.push_back(row(NOW + FUTURE_MARGIN_SECONDS - 600, "7.2"));
  const TagStatus s = status_of(fan);
  EXPECT_EQ(s.future_rows, 2u);
  EXPECT_EQ(s.rows, 11u);
  ASSERT_TRUE(s.last);
  EXPECT_EQ(*s.last, NOW + FUTURE_MARGIN_SECONDS - 600);
  EXPECT_EQ(s.zone, Zone::D);
  EXPECT_THAT(s.problems(), testing::Contains(Problem::ClockAhead));
  ASSERT_FALSE(s.panels.empty());
  EXPECT_LE(s.panels[0].times.back(), NOW + FUTURE_MARGIN_SECONDS) << "the chart stretches into the future";
}

TEST(ReportTagStatus, WithoutAUsableValueTheTagHasAProblem) {
  struct Case {
    const char* name;
    std::vector<TrendRowFields> rows;
    bool no_value, stale;
  };
  const std::vector<Case> cases = {
      {"no rows", {}, true, true},
      {"newest rows without velocity", {row(NOW - 2 * DAY, "1.0"), row(NOW - HOUR, "", "", "", "")}, true, false},
      {"velocity only long ago", {row(NOW - 3 * DAY, "1.0"), row(NOW - 3 * DAY + 1800, "1.1")}, false, true},
      {"fine", {row(NOW - HOUR, "1.0")}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TagStatus s = status_of(c.rows);
    EXPECT_EQ(s.no_value, c.no_value);
    EXPECT_EQ(s.stale, c.stale);
    EXPECT_EQ(s.zone == Zone::None, c.no_value);
    EXPECT_EQ(s.problems().empty(), !c.no_value && !c.stale);
  }
}

TEST(ReportTagStatus, LongTermChangeAgainstTheFirst30DaysOfTheChosenDays) {
  StatusSettings s = settings();
  s.days = 400;
  // A fan that rose from 1.0 to 4.8 mm/s over a year, one reading a day.
  std::vector<TrendRowFields> rising;
  for (int d = 365; d >= 0; --d) {
    char x[32];
    std::snprintf(x, sizeof x, "%.4f", 1.0 + 3.8 * (365 - d) / 365.0);
    rising.push_back(row(NOW - d * DAY - HOUR, x));
  }
  const TagStatus year = status_of(rising, s);
  ASSERT_TRUE(year.long_term);
  ASSERT_TRUE(year.baseline);
  EXPECT_NEAR(*year.baseline, 1.0 + 3.8 * 14.5 / 365, 0.01);  // the median of the first 30 days
  ASSERT_TRUE(year.current);
  EXPECT_NEAR(year.current->value, 4.8, 0.01);  // the median of the last 24 hours
  EXPECT_NEAR(*year.long_term, (year.current->value / *year.baseline - 1) * 100, 1e-9);
  EXPECT_GT(*year.long_term, 200.0);
  EXPECT_EQ(year.baseline_start, NOW - 365 * DAY - HOUR);
  // The chosen days cut the baseline's start: 100 days back.
  s.days = 100;
  const TagStatus recent = status_of(rising, s);
  ASSERT_TRUE(recent.baseline_start);
  EXPECT_GE(*recent.baseline_start, NOW - 100 * DAY);
  EXPECT_LT(*recent.long_term, *year.long_term);
  // Under 60 days of readings: none.
  s.days = 50;
  EXPECT_FALSE(status_of(rising, s).long_term);
}

TEST(ReportTagStatus, SupplyAndSignalFlagsOnTheShareOfRecentReadings) {
  struct Case {
    const char* name;
    std::vector<std::string> rssi;  // newest last, half-hourly up to NOW - 600
    bool weak;
  };
  const std::vector<Case> cases = {
      {"every other reading weak, the newest fine", {"-90", "-60", "-90", "-60", "-90", "-60"}, true},
      {"one in five", {"-90", "-60", "-60", "-60", "-60"}, true},
      {"one in six", {"-90", "-60", "-60", "-60", "-60", "-60"}, false},
      {"on the limit", {"-80", "-80"}, false},
      {"no value", {"", ""}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TrendRowFields> rows;
    for (std::size_t i = 0; i < c.rssi.size(); ++i) {
      rows.push_back(row(NOW - 600 - static_cast<std::int64_t>(c.rssi.size() - 1 - i) * 1800, "1.0"));
      rows.back().values["AP_RSSI"] = c.rssi[i];
      rows.back().values["Vdd3V3"] = c.rssi[i].empty() ? "" : c.rssi[i] == "-90" ? "2.8" : "3.3";
    }
    // Readings older than the 24 hours do not count.
    rows.insert(rows.begin(), row(NOW - 3 * DAY, "1.0"));
    rows.front().values["AP_RSSI"] = "-99";
    const TagStatus s = status_of(rows);
    EXPECT_EQ(s.low_signal, c.weak);
    EXPECT_EQ(s.low_supply, c.weak);
  }
}

TEST(ReportTagStatus, ChartsKeepTheLastWeekWholeThinOlderRowsAndBreakAtGaps) {
  StatusSettings s = settings();
  s.days = 400;
  // A year of half-hourly rows with a 3-week gap in the middle.
  std::vector<TrendRowFields> rows;
  const int count = 365 * 48;
  for (int i = 0; i < count; ++i) {
    const std::int64_t t = NOW - 600 - std::int64_t{count - 1 - i} * 1800;
    if (t > NOW - 200 * DAY && t < NOW - 179 * DAY) continue;
    rows.push_back(row(t, i % 97 == 0 ? "9.0" : "1.0", "0.5", "0.5", "", i % 2 ? "30" : "31"));
  }
  const TagStatus st = status_of(rows, s);
  ASSERT_EQ(st.panels.size(), 3u);  // velocity r.m.s., acceleration, temperature
  const TagStatus::PanelRows& velocity = st.panels[0];
  ASSERT_EQ(velocity.columns.size(), 1u);
  ASSERT_EQ(velocity.times.size(), velocity.columns[0].size());
  EXPECT_TRUE(std::is_sorted(velocity.times.begin(), velocity.times.end()));
  // Every reading of the last 7 days, in order, up to the newest.
  const std::int64_t week = NOW - 600 - FULL_RESOLUTION_SECONDS;
  const auto recent = std::count_if(velocity.times.begin(), velocity.times.end(), [&](std::int64_t t) { return t >= week; });
  EXPECT_EQ(recent, 7 * 48 + 1);
  EXPECT_EQ(velocity.times.back(), NOW - 600);
  EXPECT_EQ(velocity.columns[0].back(), rows.back().values["VelRmsX"] == "9.0" ? 9.0 : 1.0);
  // Older rows thinned, their peaks kept.
  EXPECT_LT(velocity.times.size(), 7 * 48 + 2 * OLD_BUCKETS + 10);
  const auto peaks = std::count(velocity.columns[0].begin(), velocity.columns[0].end(), 9.0);
  EXPECT_GE(peaks, 100);
  // One gap row (no value) inside the gap, none elsewhere.
  std::vector<std::int64_t> gap_rows;
  for (std::size_t i = 0; i < velocity.times.size(); ++i) {
    if (std::isnan(velocity.columns[0][i])) gap_rows.push_back(velocity.times[i]);
  }
  ASSERT_EQ(gap_rows.size(), 1u);
  EXPECT_GT(gap_rows[0], NOW - 201 * DAY);
  EXPECT_LT(gap_rows[0], NOW - 179 * DAY);
  // The temperature panel has the same rows, its own values.
  EXPECT_EQ(st.panels[2].columns[0].back(), rows.back().values["Dev_Tmp"] == "30" ? 30.0 : 31.0);
}

TEST(ReportTagStatus, CommasInIdentShiftNoValue) {
  TrendRowFields r = row(NOW - HOUR, "4.6");
  r.ident = "pump, north, 2";     // an older plug-in script wrote it bare: two more fields
  r.values["Dev_Tmp"] = "41.0 ";  // a Windows-written row ends with a blank
  const TagStatus s = status_of({r});
  EXPECT_EQ(s.ident, "pump, north, 2");
  EXPECT_EQ(s.latest, (std::vector<std::string>{"4.6", "0.108", "41.0"}));
  EXPECT_EQ(s.zone, Zone::D);
  ASSERT_EQ(s.panels[2].columns[0].size(), 1u);
  EXPECT_EQ(s.panels[2].columns[0][0], 41.0);
  EXPECT_FALSE(s.change);  // no earlier row

  // Quoted, as the plug-in scripts now write it: the same.
  TempDir dir;
  std::string text = trend_file("P", {row(NOW - HOUR, "4.6")});
  const std::size_t ident = text.find(",DEV-1,");
  text.replace(ident, 7, ",\"pump, \"\"north\"\"\",");
  write_bytes(dir / "Q.csv", text);
  const TagStatus q = read_tag_status(dir / "Q.csv", "Q", GROUP2_RIGID, settings());
  EXPECT_EQ(q.ident, "pump, \"north\"");
  EXPECT_EQ(q.zone, Zone::D);
}

TEST(ReportTagStatus, TheReaderKeepsTheRowsOfTheTrendCsvReader) {
  // Records of every kind: the fast reader must keep what read_csv keeps.
  TempDir dir;
  std::string text = trend_file("P", {row(NOW - 3 * HOUR, "1.0"), row(NOW - 2 * HOUR, "2.0")});
  text += "garbage line\n\n\"quoted,start\",x\nP,2026/13/01 00:00:00,0.0,1\n";
  text += trend::csv_header() + "\r\n";
  text += testing_support::trend_row("P", row(NOW - HOUR, "3.0")) + "\x0b";
  text += testing_support::trend_row("P", row(NOW - 1800, "4.0")) + "\xE2\x80\xA8";
  write_bytes(dir / "P.csv", text);
  const trend::TrendRows reference = trend::read_csv(dir / "P.csv");
  const TagSeries series = read_series(dir / "P.csv", wanted_columns({"VelRms3D"}), NOW);
  EXPECT_EQ(series.micros, reference.meas_ts);
  ASSERT_EQ(series.values.size(), 7u);
  EXPECT_EQ(series.values[6], (std::vector<double>{1.0, 2.0, 3.0, 4.0}));
  EXPECT_EQ(series.newest, reference.data.back());
  const TagSeries again = series_of(reference.data, wanted_columns({"VelRms3D"}), NOW);
  EXPECT_EQ(again.micros, reference.meas_ts);

  // A first record with fields in pieces (doubled quotes, text after the
  // closing quote) and many fields after them.
  std::string quoted = testing_support::trend_row("P", row(NOW - HOUR, "5.0"));
  quoted.replace(quoted.find(",DEV-1,"), 7, ",\"pump \"\"7\"\"\"x,");
  quoted.replace(quoted.rfind(",5.0,"), 5, ",\"5.\"0,");
  write_bytes(dir / "Q.csv", quoted + "\n");
  const trend::TrendRows q_reference = trend::read_csv(dir / "Q.csv");
  const TagSeries q = read_series(dir / "Q.csv", wanted_columns({"VelRms3D"}), NOW);
  ASSERT_EQ(q_reference.data.size(), 1u);
  EXPECT_EQ(q.newest, q_reference.data[0]);
  EXPECT_EQ(q.newest[3], "pump \"7\"x");
  EXPECT_EQ(q.values[6], (std::vector<double>{5.0}));
}

TEST(ReportTagStatus, TheReaderTakesEveryNumberAsTheNumberReaderDoes) {
  const std::vector<std::string> texts = {"1.5",  " 2.25 ", "-0.5", "+3",  "1e3", "-2.5E-1", "0x10", ".5",  "5.",
                                          "nan",  "inf",    "1.2.3", "",   "-",   ".",       "+.",   "007", "0.1000000000000000055511151231257827",
                                          "1,5" /* one field more */, "\xc2\xa0" "1", "12345678901234567890.5", "-0", "1_000"};
  std::vector<std::vector<std::string>> rows;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    TrendRowFields r = row(NOW - static_cast<std::int64_t>(texts.size() - i) * 60, "1.0");
    r.values["VelRms3D"] = texts[i];
    const std::string text = testing_support::trend_row("P", r);
    std::vector<std::string> fields;
    for (std::string_view f : util::split_all(text, ",")) fields.emplace_back(f);
    rows.push_back(fields);
  }
  const TagSeries series = series_of(rows, wanted_columns({"VelRms3D"}), NOW);
  ASSERT_EQ(series.values[6].size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::optional<double> expected = field_number(field_at(rows[i], *column_of("VelRms3D")));
    const double got = series.values[6][i];
    if (expected) {
      EXPECT_EQ(got, *expected) << "'" << texts[i] << "'";
      EXPECT_EQ(std::signbit(got), std::signbit(*expected)) << "'" << texts[i] << "'";
    } else {
      EXPECT_TRUE(std::isnan(got)) << "'" << texts[i] << "' gave " << got;
    }
  }
}

TEST(ReportTagStatus, FilesWithoutRowsOrUnreadable) {
  TempDir dir;
  write_bytes(dir / "empty.csv", trend_file("empty", {}));
  write_bytes(dir / "bad.csv", "\xEF\xBB\xBFTag,MeasureTime\nx,\xFF\n");
  write_bytes(dir / "nul_byte.csv", std::string("P,2024/01/02 03:04:05,0.0\0\n", 27));

  const TagStatus empty = read_tag_status(dir / "empty.csv", "empty", GROUP2_RIGID, settings());
  EXPECT_TRUE(empty.error.empty());
  EXPECT_FALSE(empty.last);
  EXPECT_TRUE(empty.stale);
  EXPECT_EQ(empty.zone, Zone::None);
  EXPECT_TRUE(empty.panels.empty() || empty.panels[0].times.empty());

  for (const char* name : {"bad.csv", "nul_byte.csv", "missing.csv"}) {
    const TagStatus s = read_tag_status(dir / name, "x", GROUP2_RIGID, settings());
    EXPECT_THAT(s.error, HasSubstr(name)) << s.error;
    EXPECT_EQ(s.latest.size(), 3u);
    // The same complaint as the trend CSV reader's.
    try {
      trend::read_csv(dir / name);
      ADD_FAILURE() << name << " read";
    } catch (const std::exception& e) {
      EXPECT_EQ(s.error, e.what());
    }
  }
}

TEST(ReportTagStatus, TableOrderIsWorstFirstWithSensorProblemsAboveAAndB) {
  auto status = [](std::string tag, Zone zone, bool stale, bool supply, std::optional<double> change,
                   std::string error = "") {
    TagStatus s;
    s.tag = std::move(tag);
    s.zone = zone;
    s.no_value = zone == Zone::None;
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
      status("h-zone-c-stale", Zone::C, true, false, 0.0),
      status("i-no-rows", Zone::None, true, false, std::nullopt),
      status("j-unreadable", Zone::None, true, false, std::nullopt, "cannot decode"),
      status("0-also-fine", Zone::A, false, false, -5.0),
      status("k-zone-b-stale", Zone::B, true, false, 0.0),
  };
  std::sort(tags.begin(), tags.end(), worse_first);
  std::vector<std::string> order;
  for (const TagStatus& s : tags) order.push_back(s.tag);
  EXPECT_EQ(order, (std::vector<std::string>{"j-unreadable", "g-zone-d", "h-zone-c-stale", "k-zone-b-stale",
                                             "e-stale-low", "d-stale", "i-no-rows", "f-zone-b", "b-fine-rising",
                                             "0-also-fine", "a-fine", "c-no-history"}));
}

TEST(ReportTagStatus, PanelsPerQuantityWithBandsOnlyBehindVelocityRms) {
  auto titles = [](const std::vector<std::string>& keys) {
    std::vector<std::string> out;
    for (const ChartPanel& p : chart_panels(keys)) out.push_back(p.title + "/" + p.unit + (p.bands ? "/bands" : ""));
    return out;
  };
  EXPECT_EQ(titles({"VelRms3D", "HAccRms3D", "Dev_Tmp"}),
            (std::vector<std::string>{"Velocity r.m.s./mm/s/bands", "Acceleration/G", "Temperature/\xC2\xB0" "C"}));
  EXPECT_EQ(titles({"VelRmsX", "VelRmsY", "VelRmsZ"}), (std::vector<std::string>{"Velocity r.m.s./mm/s/bands"}));
  EXPECT_EQ(chart_panels({"VelRmsX", "VelRmsY", "VelRmsZ"})[0].keys, (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(titles({"VelRms3D", "VelPk3D"}),
            (std::vector<std::string>{"Velocity r.m.s./mm/s/bands", "Velocity peak/mm/s"}));
  EXPECT_EQ(titles({"Dev_Tmp", "AP_RSSI", "HAccPkX", "HAccRmsX"}),
            (std::vector<std::string>{"Temperature/\xC2\xB0" "C", "Signal strength/dBm", "Acceleration/G"}));
}

}  // namespace
