// Local time on Windows under the zone rules of each year. The suite runs
// as one test with TZ=America/New_York (tests/CMakeLists.txt): Wine gives
// each process the zone of its TZ.

#include <windows.h>

#include <cwchar>
#include <gtest/gtest.h>
#include <string>

#include "util/time_util.hpp"
#include "util/win32_zone.hpp"

namespace {

std::int64_t utc(int y, int mo, int d, int h, int mi) {
  return util::civil_to_seconds(util::CivilTime{y, mo, d, h, mi, 0});
}

// America/New_York changed its daylight
// saving rules changed in 2007: a March date of 2006 is standard time, the
// same date of 2007 is daylight time, whatever this year's rules say.
TEST(WindowsZone, EachYearHasItsOwnRules) {
  const std::string name = util::local_zone_name_at(utc(2024, 1, 15, 12, 0));
  ASSERT_EQ(name, "Eastern Standard Time")
      << "run this suite through ctest in scripts/test-windows, which sets TZ=America/New_York";
  EXPECT_EQ(util::local_offset_at(utc(2006, 3, 20, 12, 0)), -5 * 3600);
  EXPECT_EQ(util::local_offset_at(utc(2007, 3, 20, 12, 0)), -4 * 3600);
  EXPECT_EQ(util::local_zone_name_at(utc(2007, 3, 20, 12, 0)), "Eastern Daylight Time");
  EXPECT_EQ(util::local_offset_at(utc(2024, 7, 1, 12, 0)), -4 * 3600);

  struct Case {
    util::CivilTime local;
    std::int64_t expected;
  } cases[] = {
      {{2006, 3, 20, 12, 0, 0}, utc(2006, 3, 20, 17, 0)},
      {{2007, 3, 20, 12, 0, 0}, utc(2007, 3, 20, 16, 0)},
      {{2024, 11, 3, 1, 30, 0}, utc(2024, 11, 3, 5, 30)},  // twice: the earlier one
      {{2024, 3, 10, 2, 30, 0}, utc(2024, 3, 10, 7, 30)},  // never: the offset before the gap
  };
  for (const Case& c : cases)
    EXPECT_EQ(util::local_to_utc(c.local), c.expected) << c.local.year << "-" << c.local.month << "-" << c.local.day;

  EXPECT_EQ(util::format_local(utc(2007, 3, 20, 16, 0), "%Y/%m/%d %H:%M %Z"), "2007/03/20 12:00 Eastern Daylight Time");
}

}  // namespace

namespace {

// A zone of the southern hemisphere, UTC+10, with daylight saving (UTC+11)
// from the first Sunday of October to the first Sunday of April from 2021
// on, none before: a stand-in for the registry's yearly rules, since Wine
// cannot change them, nor the user's setting below.
DYNAMIC_TIME_ZONE_INFORMATION test_zone() {
  DYNAMIC_TIME_ZONE_INFORMATION zone{};
  zone.Bias = -600;
  zone.DaylightBias = -60;
  wcscpy(zone.StandardName, L"Test Standard Time");
  wcscpy(zone.DaylightName, L"Test Daylight Time");
  wcscpy(zone.TimeZoneKeyName, L"Test Standard Time");
  return zone;
}

bool test_rules(USHORT year, const DYNAMIC_TIME_ZONE_INFORMATION& zone, TIME_ZONE_INFORMATION& rules) {
  rules = TIME_ZONE_INFORMATION{};
  rules.Bias = zone.Bias;
  rules.DaylightBias = zone.DaylightBias;
  if (year >= 2021) {
    rules.StandardDate = SYSTEMTIME{0, 4, 0, 1, 3, 0, 0, 0};  // April, first Sunday, 03:00
    rules.DaylightDate = SYSTEMTIME{0, 10, 0, 1, 2, 0, 0, 0};  // October, first Sunday, 02:00
  }
  return true;
}

// New Year's Eve 14:30 UTC is New Year's Day in the zone: the new year's
// rules hold there (daylight time), not those of the UTC year (none).
TEST(WindowsZoneRules, TheLocalYearPicksTheRules) {
  const DYNAMIC_TIME_ZONE_INFORMATION zone = test_zone();
  struct Case {
    std::int64_t utc;
    long offset;
    bool daylight;
  } cases[] = {
      {utc(2020, 12, 31, 14, 30), 11 * 3600, true},   // local 2021-01-01 01:30
      {utc(2020, 12, 31, 12, 0), 10 * 3600, false},   // local 2020-12-31 22:00
      {utc(2021, 6, 1, 0, 0), 10 * 3600, false},      // southern winter
      {utc(2021, 11, 1, 0, 0), 11 * 3600, true},      // southern summer
  };
  for (const Case& c : cases) {
    const util::win32::ZoneOffset at = util::win32::zone_offset_at(zone, test_rules, c.utc);
    EXPECT_EQ(at.offset_seconds, c.offset) << c.utc;
    EXPECT_EQ(at.daylight, c.daylight) << c.utc;
  }
}

// "Adjust for daylight saving time automatically" off: the system clock
// stays at standard time all year, though the zone's rules have daylight
// saving (what Windows does; Wine has no such setting).
TEST(WindowsZoneRules, DaylightSavingSwitchedOffKeepsStandardTime) {
  DYNAMIC_TIME_ZONE_INFORMATION zone = test_zone();
  zone.DynamicDaylightTimeDisabled = TRUE;
  for (std::int64_t when : {utc(2021, 11, 1, 0, 0), utc(2020, 12, 31, 14, 30), utc(2021, 6, 1, 0, 0)}) {
    const util::win32::ZoneOffset at = util::win32::zone_offset_at(zone, test_rules, when);
    EXPECT_EQ(at.offset_seconds, 10 * 3600) << when;
    EXPECT_FALSE(at.daylight) << when;
  }
}

}  // namespace
