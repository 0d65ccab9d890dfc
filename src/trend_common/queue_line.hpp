#pragma once
// One work queue line (tag, separator, JSON row, LF), and the durable
// append of one whole line to a file, which the trend rows use too.

#include <filesystem>
#include <string>
#include <string_view>

#include "trend_common/platform.hpp"

namespace trend {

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

}  // namespace trend
