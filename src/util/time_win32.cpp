// The local time zone through the C runtime of Windows (its TZ rules or the
// system's time zone settings).

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "util/hash.hpp"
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

std::uint64_t zone_rules_fingerprint() {
  // The C runtime follows TZ when it is set, else the system's time zone,
  // whose rules the dynamic time zone information holds.
  std::string facts;
  if (const char* tz = std::getenv("TZ"))
    facts = "TZ=" + std::string(tz);
  else
    facts = "TZ unset";
  facts += '\0';
  DYNAMIC_TIME_ZONE_INFORMATION zone;
  std::memset(&zone, 0, sizeof zone);
  if (GetDynamicTimeZoneInformation(&zone) != TIME_ZONE_ID_INVALID)
    facts.append(reinterpret_cast<const char*>(&zone), sizeof zone);
  return hash64(facts);
}

}  // namespace util
