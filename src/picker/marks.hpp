#pragma once
// The last-processed mark of each tag in the control folder.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "picker/run_context.hpp"

namespace picker {

/// A last-processed mark. With an offset, `micros` counts UTC microseconds
/// since the epoch; without one it holds the wall-clock fields as if UTC.
struct Mark {
  std::int64_t micros = 0;
  std::optional<long> offset_seconds = 0L;
  /// False for the UNIXTIME_EPOCH of a tag that has no usable mark: such a
  /// tag was never processed, and every file is new, also one dated before
  /// 1970 (a device whose clock was reset).
  bool stored = true;
};

/// Reads a mark text: "YYYY-MM-DD", optionally one separator character and
/// "HH", "HH:MM" or "HH:MM:SS" (seconds with 3 or 6 fraction digits), then
/// optionally "+HH:MM" or "-HH:MM". Empty when the text does not read so.
std::optional<Mark> parse_mark(std::string_view text);

/// The tag's mark, or UNIXTIME_EPOCH when it has none or an unreadable text.
/// Throws util::IoError when the mark exists but cannot be read.
Mark read_mark(const RunContext& ctx, const std::string& tag);

/// Writes the tag's mark (UTC, "+00:00") by replacing the file atomically.
void write_mark(const RunContext& ctx, const std::string& tag, std::int64_t utc_seconds);

/// The mark as the run report shows it: "%Y/%m/%d %H:%M:%S" at the mark's
/// own offset (UTC without one).
std::string mark_text(const Mark& mark);

}  // namespace picker
