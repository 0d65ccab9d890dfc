#pragma once
// LOCAL_TZ: the local UTC offset and zone name, taken once at program start.

#include <cstdint>
#include <string>

namespace trend {

struct LocalTz {
  long offset_seconds = 0;  ///< local time minus UTC
  std::string name;         ///< the zone name as the system reports it (e.g. "CET")
};

/// Reads the local offset and zone name in force at `utc_seconds`.
LocalTz local_tz_at(std::int64_t utc_seconds);

/// LOCAL_TZ of a program: local_tz_at(now). Call once in main and pass on.
LocalTz local_tz_now();

}  // namespace trend
