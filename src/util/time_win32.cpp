// The local time zone through the C runtime of Windows (its TZ rules or the
// system's time zone settings).

#include <ctime>

#include "util/time_util.hpp"

namespace util {

namespace {

bool local_tm(std::int64_t utc_seconds, std::tm& tm) {
  const __time64_t t = utc_seconds;
  return _localtime64_s(&tm, &t) == 0;
}

}  // namespace

long local_offset_at(std::int64_t utc_seconds) {
  std::tm tm;
  if (!local_tm(utc_seconds, tm)) return 0;
  // The local fields read as UTC, less the instant itself.
  const __time64_t as_utc = _mkgmtime64(&tm);
  return as_utc == -1 ? 0 : static_cast<long>(as_utc - utc_seconds);
}

std::string local_zone_name_at(std::int64_t utc_seconds) {
  std::tm tm;
  if (!local_tm(utc_seconds, tm)) return "";
  char buf[128];
  std::size_t n = std::strftime(buf, sizeof buf, "%Z", &tm);
  return std::string(buf, n);
}

std::string format_local(std::int64_t utc_seconds, const char* pattern) {
  std::tm tm;
  if (!local_tm(utc_seconds, tm)) return "";
  char buf[256];
  return std::string(buf, std::strftime(buf, sizeof buf, pattern, &tm));
}

}  // namespace util
