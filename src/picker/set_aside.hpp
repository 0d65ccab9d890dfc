#pragma once
// Measurement files (and other entries of a tag folder) that a run cannot
// handle and goes on past: each one is named on standard error and listed,
// one line a file, in a file of the install folder that a person can look
// at later; a run that set anything aside ends with INCOMPLETE_STATUS.

#include <string>
#include <string_view>

#include "picker/run_context.hpp"

namespace picker {

/// The list of what runs set aside, in the install folder; appended to,
/// never rewritten.
inline constexpr std::string_view SET_ASIDE_FILE = "picker_set_aside.txt";

/// The exit status of a run that reached its end but in which a tag failed
/// (the failure report) or a file was set aside. Neither 1 (the closing
/// script failed), 2 (usage), 255 (configuration) nor BUSY_STATUS.
inline constexpr int INCOMPLETE_STATUS = 65;

/// One line of the list: the UTC time `utc_seconds` as
/// "YYYY-MM-DDTHH:MM:SSZ", a tab, `path`, a tab, `reason`. Control
/// characters and the other characters that end a line in a text reader's
/// rules are written as "\xhh" escapes, so that one entry stays one line.
/// No line end.
std::string set_aside_line(std::int64_t utc_seconds, std::string_view path, std::string_view reason);

/// Sets `path` (as the run names it) aside for `reason`: writes
/// "SET ASIDE: \"<path>\": <reason>" on standard error, appends its line
/// (with the platform's line end) to SET_ASIDE_FILE of the work folder and
/// counts it in ctx.set_aside_count when that is set. Throws util::IoError
/// when the list cannot be written: then nothing may go on past the file.
void set_aside(const RunContext& ctx, const std::string& path, const std::string& reason);

}  // namespace picker
