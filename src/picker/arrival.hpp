#pragma once
// When a measurement file may still be arriving: the settle time, the rule
// built on it, and the failure by which a reader says that a file is still
// being written.

#include <optional>
#include <stdexcept>
#include <string_view>

#include "util/file.hpp"

namespace picker {

/// The settle time: a measurement file changed less than this long ago
/// (its modification or status change time) may still be arriving. Ten
/// minutes is far longer than any upload of one measurement file takes, so
/// a file still being written is never taken for a damaged one; and it is
/// well below the half hour between two scheduled runs, so a file that one
/// run leaves waiting is handled by the next one, even when that run comes
/// to the tag up to twenty minutes earlier in its course.
inline constexpr double SETTLE_SECONDS = 600.0;

/// The environment variable that sets another settle time in seconds (a
/// decimal number, 0 or more): for tests, which cannot wait ten minutes for
/// the files they have just written. Runs by the scheduler never set it.
inline constexpr const char* SETTLE_ENV = "TRM_PICKER_SETTLE_SECONDS";

/// How far after the run's clock a time may lie and still be taken as
/// true: a change time later than this is a wrong clock, not a file still
/// being written, and a measurement time later than this does not move a
/// tag's mark.
inline constexpr double FUTURE_MARGIN_SECONDS = 86400.0;

/// Thrown (by a reader or the layer that opens a file) for a measurement
/// file that is known to be still arriving whatever its change times say,
/// such as a file that its writer holds open. Its tag stops before it for
/// this run; it is never set aside.
class StillArriving : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The later of the modification and the status change time of `state`,
/// in seconds since the epoch.
double last_change(const util::FileState& state);

/// True when a file last changed at `changed` (seconds since the epoch) may
/// still be arriving at `now`: changed less than `settle` seconds before
/// `now`, or after it by up to FUTURE_MARGIN_SECONDS.
bool may_still_arrive(double changed, double now, double settle);

/// The settle time that the text of SETTLE_ENV gives: a decimal number of
/// seconds, 0 or more; empty for any other text.
std::optional<double> parse_settle_seconds(std::string_view text);

}  // namespace picker
