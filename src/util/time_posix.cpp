// The local time zone through the C library under the process's TZ.

#include <time.h>

#include <ctime>

#include "util/time_util.hpp"

namespace util {

long local_offset_at(std::int64_t utc_seconds) {
  time_t t = static_cast<time_t>(utc_seconds);
  struct tm tm;
  if (!localtime_r(&t, &tm)) return 0;
  return tm.tm_gmtoff;
}

std::string format_local(std::int64_t utc_seconds, const char* pattern) {
  time_t t = static_cast<time_t>(utc_seconds);
  struct tm tm;
  if (!localtime_r(&t, &tm)) return "";
  char buf[256];
  return std::string(buf, std::strftime(buf, sizeof buf, pattern, &tm));
}

std::string local_zone_name_at(std::int64_t utc_seconds) {
  time_t t = static_cast<time_t>(utc_seconds);
  struct tm tm;
  if (!localtime_r(&t, &tm) || !tm.tm_zone) return "";
  return tm.tm_zone;
}

}  // namespace util
