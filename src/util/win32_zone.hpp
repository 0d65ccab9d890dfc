#pragma once
// The local time zone of Windows as a computation over the zone's data, so
// that the rules of any zone and setting can be tried (time_win32.cpp).

#ifdef _WIN32

#include <windows.h>

#include <cstdint>
#include <functional>

namespace util::win32 {

/// The rules of one year of `zone` (GetTimeZoneInformationForYear); false
/// when there are none.
using YearRules = std::function<bool(USHORT year, const DYNAMIC_TIME_ZONE_INFORMATION& zone, TIME_ZONE_INFORMATION& rules)>;

/// The UTC offset in force at an instant, and whether it is daylight time.
struct ZoneOffset {
  long offset_seconds = 0;
  bool daylight = false;
};

/// The offset of `zone` at `utc_seconds`. The rules are those of the local
/// year at that instant (near New Year the UTC year is another one); a year
/// without rules takes those in `zone` itself. With "Adjust for daylight
/// saving time automatically" off (DynamicDaylightTimeDisabled) the
/// system keeps standard time all year, whatever the rules say.
ZoneOffset zone_offset_at(const DYNAMIC_TIME_ZONE_INFORMATION& zone, const YearRules& rules, std::int64_t utc_seconds);

}  // namespace util::win32

#endif
