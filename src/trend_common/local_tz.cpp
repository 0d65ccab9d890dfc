/*
 * Reads the UTC offset and the zone name for the same instant, so that the two belong together.
 */
#include "trend_common/local_tz.hpp"

#include <ctime>

#include "util/time_util.hpp"

namespace trend {

LocalTz local_tz_at(std::int64_t utc_seconds) {
  LocalTz tz;
  tz.offset_seconds = util::local_offset_at(utc_seconds);
  tz.name = util::local_zone_name_at(utc_seconds);
  return tz;
}

LocalTz local_tz_now() { return local_tz_at(static_cast<std::int64_t>(std::time(nullptr))); }

}  // namespace trend
