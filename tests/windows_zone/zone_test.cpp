// Local time on Windows under the zone rules of each year. The suite runs
// as one test with TZ=America/New_York (tests/CMakeLists.txt): Wine gives
// each process the zone of its TZ.

#include <gtest/gtest.h>
#include <string>

#include "util/time_util.hpp"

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
