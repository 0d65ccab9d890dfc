#pragma once
// Appends one work queue line (tag, separator, JSON row, LF) to a file, or
// a line of a trend CSV file (trend_rows.hpp).

#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>

#include "trend_common/platform.hpp"

namespace appender {

/// Separator between the tag and the JSON row of a work queue line: BEL ; BEL.
using trend::QUEUE_SEP;

/// The bytes of one work queue line: tag, QUEUE_SEP, JSON row text and LF,
/// with every DC1 (17) of the whole line turned into a space. The result is
/// UTF-8: well-formed sequences are kept; a code point that UTF-8 cannot
/// carry (an encoded surrogate) and every byte that belongs to no
/// well-formed sequence are written as "\u" and four lower-case hex digits
/// (a stray byte b as the code point U+DC00 + b, as a byte-clean command
/// line decodes it).
std::string queue_line(std::string_view tag, std::string_view json_row);

/// Appends `line` to `target` with one write on a file opened with
/// O_APPEND (created with mode 0666 less the umask when missing) and
/// flushes it to disk. Throws
/// util::IoError when the file cannot be opened or written; a write that
/// comes up short is cut back, so no partial line is left behind.
void append_line(const std::filesystem::path& target, std::string_view line);

/// The whole program: `args` are the command-line arguments after the
/// program name. Three arguments (TAG JSON_ROW TARGET_FILE) append one queue
/// line. The forms that the Windows plug-in scripts use take the tag and the
/// text from the environment entries trend::PLUGIN_ARG_ENV, which cmd never
/// parses: "--queue TARGET_FILE" appends the queue line, "--trend-header"
/// creates the tag's trend file with the header (write_trend_header) and
/// "--trend-row" appends the CSV row (append_trend_row), both in the working
/// folder. Returns the exit status: 0 when done, 1 (with a message on `err`)
/// for other arguments, in which case nothing is opened or created. A
/// failed open or write throws util::IoError, a missing environment entry
/// or a tag that names no file of its own std::invalid_argument, for
/// trend::run_main to report.
int run(int argc, const char* const* args, std::ostream& err);

}  // namespace appender
