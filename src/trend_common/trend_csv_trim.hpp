#pragma once
// Trimming a trend CSV file in one streaming pass: read_csv, the age filter
// and save_csv of the retained rows, with memory that does not grow with
// the file.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>

#include "trend_common/trend_csv.hpp"

namespace trend {

/// What a trim pass found: the measurement rows read and retained, and the
/// UTC times of the first and last of each, in file order.
struct TrimCounts {
  std::size_t rows_read = 0;
  std::size_t rows_kept = 0;
  std::optional<UtcMicros> first_read, last_read;
  std::optional<UtcMicros> first_kept, last_kept;
  /// Lines that were no row (kept as they stand), and the header's width.
  UnreadableLines unreadable;
  std::size_t width = 0;
};

/// Reads the trend CSV file at `path` with the rules of read_csv and
/// rewrites it: the byte-order mark and the current header, then in file
/// order the rows whose UTC time is `limit` or later and every unreadable
/// line, each as it stands, CR LF after every line. Blank lines, header
/// lines and older rows are left out. Streams from the file into the
/// temporary file that replaces it: only a chunk of the file, one buffer of
/// output and the fields 2 and 3 of one line are held.
///
/// The failures and their order are those of read_csv followed by save_csv:
/// a file that cannot be read, is not UTF-8 or holds a NUL throws
/// (util::IoError, std::runtime_error) before `report` is called; then
/// `report` is called with the counts; then a failure to write the new
/// content (also one that happened during the pass) throws util::IoError.
/// In every failure the file keeps its content. `replace_step` runs the
/// final rename.
/// How the finished content replaces the file: the step gets the call that
/// does it and runs it, and may run it again after a failure (for example
/// while another program holds the file open). Empty: run it once.
using ReplaceStep = std::function<void(const std::function<void()>& replace)>;

TrimCounts trim_csv(const std::filesystem::path& path, UtcMicros limit,
                    const std::function<void(const TrimCounts&)>& report, const ReplaceStep& replace_step = {});

}  // namespace trend
