// The local time zone through Windows: the zone's rules for the local year
// of each instant (GetTimeZoneInformationForYear on the dynamic zone
// information), so that a date of an earlier year is read under the rules
// that held then, and not under this year's as the C runtime's localtime
// does; standard time all year when the user switched daylight saving off.

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>

#include "util/hash.hpp"
#include "util/time_util.hpp"
#include "util/win32_text.hpp"
#include "util/win32_zone.hpp"

namespace util {

namespace {

// Seconds from 1601-01-01 (the FILETIME epoch) to 1970-01-01.
constexpr std::int64_t FILETIME_EPOCH_OFFSET = 11644473600;
constexpr std::int64_t TICKS_PER_SECOND = 10000000;
// The years that a SYSTEMTIME can hold.
constexpr std::int64_t FIRST_SECOND = -FILETIME_EPOCH_OFFSET;
constexpr std::int64_t LAST_SECOND = 910692730085;  // 30827-12-31 23:59:59

SYSTEMTIME system_time_of(std::int64_t utc_seconds) {
  std::int64_t s = std::clamp(utc_seconds, FIRST_SECOND, LAST_SECOND);
  ULARGE_INTEGER ticks;
  ticks.QuadPart = static_cast<ULONGLONG>((s + FILETIME_EPOCH_OFFSET) * TICKS_PER_SECOND);
  FILETIME ft{ticks.LowPart, ticks.HighPart};
  SYSTEMTIME st{};
  FileTimeToSystemTime(&ft, &st);
  return st;
}

std::int64_t seconds_of(const SYSTEMTIME& st) {
  FILETIME ft;
  SystemTimeToFileTime(&st, &ft);
  ULARGE_INTEGER ticks{{ft.dwLowDateTime, ft.dwHighDateTime}};
  return static_cast<std::int64_t>(ticks.QuadPart / TICKS_PER_SECOND) - FILETIME_EPOCH_OFFSET;
}

/// The zone and its rules of each year, read from the system once a
/// process: every read asks the registry (under Wine a round trip to its
/// server, which every other thread's file calls wait behind), and a
/// local time is read through several offsets. The C library on Linux
/// keeps the zone it read first as well.
class ZoneRules {
 public:
  ZoneRules() { GetDynamicTimeZoneInformation(&zone_); }

  const DYNAMIC_TIME_ZONE_INFORMATION& zone() const { return zone_; }

  bool rules_of(USHORT year, TIME_ZONE_INFORMATION& rules) {
    std::lock_guard lock(mutex_);
    auto it = years_.find(year);
    if (it == years_.end()) {
      TIME_ZONE_INFORMATION read{};
      const bool found = GetTimeZoneInformationForYear(year, &zone_, &read) != 0;
      it = years_.emplace(year, found ? std::optional<TIME_ZONE_INFORMATION>(read) : std::nullopt).first;
    }
    if (!it->second) return false;
    rules = *it->second;
    return true;
  }

 private:
  DYNAMIC_TIME_ZONE_INFORMATION zone_{};
  std::mutex mutex_;
  std::map<USHORT, std::optional<TIME_ZONE_INFORMATION>> years_;
};

ZoneRules& zone_rules() {
  static ZoneRules rules;
  return rules;
}

struct ZoneAt {
  win32::ZoneOffset offset;
  DYNAMIC_TIME_ZONE_INFORMATION zone{};
};

ZoneAt zone_at(std::int64_t utc_seconds) {
  ZoneRules& rules = zone_rules();
  ZoneAt at;
  at.zone = rules.zone();
  at.offset = win32::zone_offset_at(
      at.zone,
      [&rules](USHORT year, const DYNAMIC_TIME_ZONE_INFORMATION&, TIME_ZONE_INFORMATION& year_rules) {
        return rules.rules_of(year, year_rules);
      },
      utc_seconds);
  return at;
}

}  // namespace

namespace win32 {

ZoneOffset zone_offset_at(const DYNAMIC_TIME_ZONE_INFORMATION& zone, const YearRules& rules, std::int64_t utc_seconds) {
  if (zone.DynamicDaylightTimeDisabled) return {-(zone.Bias + zone.StandardBias) * 60L, false};
  const SYSTEMTIME utc = system_time_of(utc_seconds);
  // The rules of `year`, else the ones that `zone` carries.
  auto year_rules = [&](USHORT year) {
    TIME_ZONE_INFORMATION r{};
    if (rules(year, zone, r)) return r;
    r.Bias = zone.Bias;
    std::memcpy(r.StandardName, zone.StandardName, sizeof r.StandardName);
    r.StandardDate = zone.StandardDate;
    r.StandardBias = zone.StandardBias;
    std::memcpy(r.DaylightName, zone.DaylightName, sizeof r.DaylightName);
    r.DaylightDate = zone.DaylightDate;
    r.DaylightBias = zone.DaylightBias;
    return r;
  };
  TIME_ZONE_INFORMATION r = year_rules(utc.wYear);
  SYSTEMTIME local{};
  if (!SystemTimeToTzSpecificLocalTime(&r, &utc, &local)) return {-(zone.Bias + zone.StandardBias) * 60L, false};
  if (local.wYear != utc.wYear) {
    // The local date lies in the next or the previous year: its rules hold.
    TIME_ZONE_INFORMATION other = year_rules(local.wYear);
    SYSTEMTIME again{};
    if (SystemTimeToTzSpecificLocalTime(&other, &utc, &again)) {
      r = other;
      local = again;
    }
  }
  ZoneOffset at;
  at.offset_seconds = static_cast<long>(seconds_of(local) - seconds_of(utc));
  at.daylight = r.DaylightDate.wMonth != 0 && r.DaylightBias != r.StandardBias &&
                at.offset_seconds == -(r.Bias + r.DaylightBias) * 60L;
  return at;
}

}  // namespace win32

long local_offset_at(std::int64_t utc_seconds) { return zone_at(utc_seconds).offset.offset_seconds; }

std::string local_zone_name_at(std::int64_t utc_seconds) {
  ZoneAt at = zone_at(utc_seconds);
  return win32::narrow(at.offset.daylight ? at.zone.DaylightName : at.zone.StandardName);
}

std::string format_local(std::int64_t utc_seconds, const char* pattern) {
  // The C runtime's %Z would give the zone's name in the ANSI code page and
  // under its own idea of the zone; it is put in as UTF-8 here instead.
  std::string own;
  for (const char* p = pattern; *p; ++p) {
    if (p[0] == '%' && p[1] == 'Z') {
      for (char c : local_zone_name_at(utc_seconds)) own += c == '%' ? std::string("%%") : std::string(1, c);
      ++p;
    } else if (p[0] == '%' && p[1] != '\0') {
      own += p[0];
      own += p[1];
      ++p;
    } else {
      own += *p;
    }
  }
  std::tm tm = civil_to_tm(local_civil_at(utc_seconds));
  char buf[256];
  return std::string(buf, std::strftime(buf, sizeof buf, own.c_str(), &tm));
}

std::uint64_t zone_rules_fingerprint() {
  // The rules come from the system's dynamic time zone information alone.
  DYNAMIC_TIME_ZONE_INFORMATION zone;
  std::memset(&zone, 0, sizeof zone);
  std::string facts;
  if (GetDynamicTimeZoneInformation(&zone) != TIME_ZONE_ID_INVALID)
    facts.assign(reinterpret_cast<const char*>(&zone), sizeof zone);
  return hash64(facts);
}

}  // namespace util
