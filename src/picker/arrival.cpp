/*
 * Judges from a file's change times and a settle time whether it may still be arriving.
 */
#include "picker/arrival.hpp"

#include <algorithm>
#include <cmath>

#include "util/number_text.hpp"

namespace picker {

double last_change(const util::FileState& state) {
  return 1e-9 * static_cast<double>(std::max(state.mtime_ns, state.ctime_ns));
}

bool may_still_arrive(double changed, double now, double settle) {
  // With now 1000 and settle 600, a change at 401 may still be arriving, one at 400 is settled.
  return changed > now - settle && changed <= now + FUTURE_MARGIN_SECONDS;
}

std::optional<double> parse_settle_seconds(std::string_view text) {
  std::optional<double> seconds = util::parse_decimal(text);
  // NaN would pass the test for negatives, so isfinite must reject it.
  if (!seconds || !std::isfinite(*seconds) || *seconds < 0) return std::nullopt;
  return seconds;
}

}  // namespace picker
