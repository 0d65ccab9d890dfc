/*
 * Converts between civil fields and seconds since the epoch, leaving the time zone to
 * local_offset_at, which each platform defines. Calendar work passes through a day count:
 * civil_to_seconds builds on days_from_civil, and seconds_to_civil reverses it. Formatting shifts
 * the seconds by an offset, splits them into fields and hands a std::tm to strftime. local_to_utc
 * has no direct formula, so it tries nearby offsets and keeps those that prove consistent.
 */
#include "util/time_util.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

#include "util/number_text.hpp"

namespace util {

// Howard Hinnant's civil calendar algorithms, valid for every year.
std::int64_t days_from_civil(int year, int month, int day) {
  // January and February count to the previous year, which puts the leap day at the year's end.
  std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2);
  // Rounds down for negative years too: y = -1 gives era -1, where plain division would give 0.
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  std::int64_t yoe = y - era * 400;
  // Months count from March = 0; April gives (153 * 1 + 2) / 5 = 31 days before it.
  std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::int64_t civil_to_seconds(const CivilTime& t) {
  // Fields are not range-checked: hour 24 simply runs into the next day.
  return days_from_civil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

CivilTime seconds_to_civil(std::int64_t seconds) {
  // Rounds down so that rem stays in 0..86399: -1 gives day -1 and rem 86399, that is 23:59:59.
  std::int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
  std::int64_t rem = seconds - days * 86400;
  std::int64_t z = days + 719468;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing. The last day of an era, 146096, gives (146096 - 100 +
  // 4 - 1) / 365 = 399; without the last term it would be 400.
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t m = mp + (mp < 10 ? 3 : -9);
  CivilTime t;
  t.year = static_cast<int>(y + (m <= 2));
  t.month = static_cast<int>(m);
  t.day = static_cast<int>(d);
  t.hour = static_cast<int>(rem / 3600);
  t.minute = static_cast<int>(rem % 3600 / 60);
  t.second = static_cast<int>(rem % 60);
  return t;
}

bool valid_civil(const CivilTime& t) {
  static const int days_in[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be checked before it indexes days_in.
  if (t.year < 1 || t.month < 1 || t.month > 12 || t.day < 1) return false;
  bool leap = (t.year % 4 == 0 && t.year % 100 != 0) || t.year % 400 == 0;
  int dim = days_in[t.month - 1] + (t.month == 2 && leap ? 1 : 0);
  return t.day <= dim && t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 && t.second >= 0 &&
         t.second <= 59;
}

std::optional<CivilTime> parse_compact_stamp(std::string_view stamp) {
  if (stamp.size() != 14) return std::nullopt;
  auto num = [&](std::size_t pos, std::size_t len) { return read_digits(stamp, pos, len); };
  const auto year = num(0, 4), month = num(4, 2), day = num(6, 2), hour = num(8, 2), minute = num(10, 2),
             second = num(12, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  CivilTime t{*year, *month, *day, *hour, *minute, *second};
  // Six readable numbers are not enough: "20230229000000" fails here.
  if (!valid_civil(t)) return std::nullopt;
  return t;
}

CivilTime local_civil_at(std::int64_t utc_seconds) {
  return seconds_to_civil(utc_seconds + local_offset_at(utc_seconds));
}

std::int64_t local_to_utc(const CivilTime& local) {
  const std::int64_t wall = civil_to_seconds(local);
  // Offsets that can be in force around this wall time: transitions are far
  // more than two days apart in every zone.
  std::vector<long> offsets;
  // Each probe uses the wall time as if it were UTC; the two-day margin absorbs that error.
  for (std::int64_t probe : {wall - 2 * 86400, wall - 86400, wall, wall + 86400, wall + 2 * 86400}) {
    long o = local_offset_at(probe);
    if (std::find(offsets.begin(), offsets.end(), o) == offsets.end()) offsets.push_back(o);
  }
  std::vector<std::int64_t> solutions;
  std::int64_t earliest_candidate = wall - offsets.front();
  for (long o : offsets) {
    std::int64_t u = wall - o;
    earliest_candidate = std::min(earliest_candidate, u);
    // An offset counts only if it is in force at the instant it yields. With +1 h changing to +2 h
    // at 02:00, 02:30 has no solution; changing back at 03:00, it has two.
    if (local_offset_at(u) == o) solutions.push_back(u);
  }
  if (!solutions.empty()) return *std::min_element(solutions.begin(), solutions.end());
  // A gap: read the wall time with the offset in force before the change,
  // which is the offset at the earlier of the candidate instants.
  return wall - local_offset_at(earliest_candidate);
}

namespace {

std::string format_tm(const struct tm& tm, const char* pattern) {
  char buf[256];
  // strftime returns 0 when the text does not fit, which gives an empty string.
  std::size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  return std::string(buf, n);
}

}  // namespace

std::tm civil_to_tm(const CivilTime& c) {
  struct tm tm {};
  tm.tm_year = c.year - 1900;
  tm.tm_mon = c.month - 1;
  tm.tm_mday = c.day;
  tm.tm_hour = c.hour;
  tm.tm_min = c.minute;
  tm.tm_sec = c.second;
  // The remainder may be negative, -6..6; adding 11 makes it positive and maps day 0 to 4, a
  // Thursday.
  tm.tm_wday = static_cast<int>(((days_from_civil(c.year, c.month, c.day) % 7) + 11) % 7);
  tm.tm_yday = static_cast<int>(days_from_civil(c.year, c.month, c.day) - days_from_civil(c.year, 1, 1));
  return tm;
}

std::string format_utc(std::int64_t utc_seconds, const char* pattern) {
  return format_at_offset(utc_seconds, 0, pattern);
}

std::string format_at_offset(std::int64_t utc_seconds, long offset_seconds, const char* pattern) {
  struct tm tm = civil_to_tm(seconds_to_civil(utc_seconds + offset_seconds));
  return format_tm(tm, pattern);
}

double now_seconds() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration<double>(now).count();
}

void sleep_nanoseconds(std::int64_t nanoseconds) {
  if (nanoseconds <= 0) return;
  std::this_thread::sleep_for(std::chrono::nanoseconds(nanoseconds));
}

}  // namespace util
