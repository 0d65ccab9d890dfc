#include "trend_common/local_tz.hpp"

#include <time.h>

namespace trend {

LocalTz local_tz_at(std::int64_t utc_seconds) {
  time_t t = static_cast<time_t>(utc_seconds);
  struct tm tm;
  LocalTz tz;
  if (localtime_r(&t, &tm)) {
    tz.offset_seconds = tm.tm_gmtoff;
    tz.name = tm.tm_zone ? tm.tm_zone : "";
  }
  return tz;
}

LocalTz local_tz_now() { return local_tz_at(static_cast<std::int64_t>(::time(nullptr))); }

}  // namespace trend
