/*
 * Checks the conversions between civil time, seconds since 1970 and text. The local time cases
 * depend on the time zone of the process, so each one runs inside a TzScope that sets TZ and puts
 * it back; the other tests pass UTC seconds or a fixed offset and need no zone.
 */
#include "util/time_util.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "support/temp_dir.hpp"
#include "util/fs.hpp"
#include "util/process.hpp"

namespace {

using testing_support::TempDir;

// Sets TZ for the life of the object. The environment belongs to the whole process, so scopes must
// not overlap between threads.
class TzScope {
 public:
  explicit TzScope(const char* tz) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    // Copied before setenv, which may invalidate the pointer that getenv gave.
    if (had_) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~TzScope() {
    // An unset TZ and an empty one mean different zones, so a variable that was absent is removed
    // again.
    if (had_)
      ::setenv("TZ", old_.c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  bool had_;
  std::string old_;
};

TEST(LocalToUtc, DaylightSavingFoldsAndGaps) {
  struct Case {
    const char* tz;
    util::CivilTime local;
    const char* utc;
  };
  // In gaps and folds the offset in force before the change applies. Berlin 02:30 in the March gap
  // takes +1 and gives 01:30 UTC; 02:30 in the October fold takes +2, the first pass, and gives
  // 00:30.
  const std::vector<Case> cases = {
      // Berlin: gap 2024-03-31 02:00 -> 03:00, fold 2024-10-27 03:00 -> 02:00.
      {"Europe/Berlin", {2024, 1, 15, 12, 0, 0}, "2024-01-15 11:00:00"},
      {"Europe/Berlin", {2024, 7, 15, 12, 0, 0}, "2024-07-15 10:00:00"},
      {"Europe/Berlin", {2024, 3, 31, 2, 30, 0}, "2024-03-31 01:30:00"},
      {"Europe/Berlin", {2024, 10, 27, 2, 30, 0}, "2024-10-27 00:30:00"},
      // New York: gap 2024-03-10 02:00, fold 2024-11-03 01:00.
      {"America/New_York", {2024, 3, 10, 2, 30, 0}, "2024-03-10 07:30:00"},
      {"America/New_York", {2024, 11, 3, 1, 30, 0}, "2024-11-03 05:30:00"},
      {"America/New_York", {2024, 11, 3, 3, 0, 0}, "2024-11-03 08:00:00"},
      // Lord Howe: 30-minute shift; gap 2024-10-06 02:00 -> 02:30 (+10:30 -> +11),
      // fold 2024-04-07 02:00 -> 01:30.
      {"Australia/Lord_Howe", {2024, 10, 6, 2, 15, 0}, "2024-10-05 15:45:00"},
      {"Australia/Lord_Howe", {2024, 4, 7, 1, 45, 0}, "2024-04-06 14:45:00"},
      {"Australia/Lord_Howe", {2024, 6, 1, 0, 0, 0}, "2024-05-31 13:30:00"},
      {"UTC", {1999, 12, 31, 23, 59, 59}, "1999-12-31 23:59:59"},
  };
  for (const auto& c : cases) {
    TzScope scope(c.tz);
    EXPECT_EQ(util::format_utc(util::local_to_utc(c.local), "%Y-%m-%d %H:%M:%S"), c.utc) << c.tz;
  }
}

TEST(Civil, CompactStamp) {
  auto t = util::parse_compact_stamp("20240229235958");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(util::civil_to_seconds(*t), util::civil_to_seconds({2024, 2, 29, 23, 59, 58}));
  // The last two have the right 14 characters, so it is the letter and the sign that must be
  // refused, not the length.
  for (const char* bad : {"", "2024022923595", "202402292359580", "20230229120000", "20240101240000", "2024010112000x",
                          "+2024010112000"}) {
    EXPECT_FALSE(util::parse_compact_stamp(bad).has_value()) << bad;
  }
}

TEST(Civil, RoundTripAndValidity) {
  // -1 is the last second of 1969, where division must round down; the two large values are the
  // first second of year 1 and the last of year 9999.
  for (std::int64_t s : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{951782400}, std::int64_t{-62135596800},
                         std::int64_t{253402300799}}) {
    EXPECT_EQ(util::civil_to_seconds(util::seconds_to_civil(s)), s);
  }
  // The year comes out without leading zeros.
  EXPECT_EQ(util::format_utc(-62135596800, "%Y-%m-%d"), "1-01-01");
  EXPECT_TRUE(util::valid_civil({2024, 2, 29, 12, 0, 0}));
  EXPECT_FALSE(util::valid_civil({2023, 2, 29, 12, 0, 0}));
  EXPECT_FALSE(util::valid_civil({2024, 1, 2, 24, 0, 0}));
  EXPECT_FALSE(util::valid_civil({0, 1, 1, 0, 0, 0}));
  EXPECT_EQ(util::format_at_offset(0, 9 * 3600, "%Y/%m/%d %H:%M:%S"), "1970/01/01 09:00:00");
}

}  // namespace
