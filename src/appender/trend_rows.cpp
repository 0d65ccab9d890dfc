#include "appender/trend_rows.hpp"

#include <cerrno>
#include <ostream>
#include <stdexcept>
#include <string>

#include "appender/appender.hpp"
#include "trend_common/platform.hpp"
#include "util/file.hpp"

namespace appender {

namespace fs = std::filesystem;

namespace {

bool is_busy(const util::IoError& e) { return e.error_number() == EBUSY; }

std::string line_of(std::string_view row) {
  std::string line(row);
  line += TREND_LINE_END;
  return line;
}

/// Appends the waiting rows and then `line` to the trend file in one write.
/// False, with nothing changed, while the trend file is busy.
bool move_waiting_rows(const fs::path& trend, const fs::path& waiting, const std::string& line) {
  const std::string rows = util::read_file(waiting);
  try {
    append_line(trend, rows + line);
  } catch (const util::IoError& e) {
    if (is_busy(e)) return false;
    throw;
  }
  // A power cut before this removal leaves the rows in both files: the next
  // row would then add them a second time. The rows are never lost.
  util::remove_file(waiting);
  return true;
}

}  // namespace

fs::path trend_file_of(const fs::path& folder, std::string_view tag) {
  return folder / trend::TREND_DIR / util::path_of(std::string(tag) + ".csv");
}

fs::path waiting_file_of(const fs::path& folder, std::string_view tag) {
  return folder / trend::TREND_WAITING_DIR / util::path_of(std::string(tag) + ".csv");
}

void check_tag(std::string_view tag) {
  if (tag.empty() || tag == "." || tag == ".." || tag.find_first_of("/\\") != std::string_view::npos)
    throw std::invalid_argument("not a tag: \"" + std::string(tag) + "\"");
}

bool write_trend_header(const fs::path& folder, std::string_view tag, std::string_view header) {
  check_tag(tag);
  const fs::path trend = trend_file_of(folder, tag);
  util::File file;
  try {
    file = util::open_file(trend, util::OpenMode::create_new);
  } catch (const util::IoError& e) {
    if (e.error_number() == EEXIST) return false;
    throw;
  }
  util::write_all(file, line_of(header));
  util::flush_to_disk(file);
  file.close();
  return true;
}

RowPlace append_trend_row(const fs::path& folder, std::string_view tag, std::string_view row, std::ostream& err) {
  check_tag(tag);
  const fs::path trend = trend_file_of(folder, tag), waiting = waiting_file_of(folder, tag);
  const std::string line = line_of(row);
  bool appended = false;
  if (util::file_state(waiting)) {
    appended = move_waiting_rows(trend, waiting, line);
  } else {
    try {
      append_line(trend, line);
      appended = true;
    } catch (const util::IoError& e) {
      if (!is_busy(e)) throw;
    }
  }
  if (appended) return RowPlace::trend_file;
  fs::create_directories(waiting.parent_path());
  append_line(waiting, line);
  err << "WAIT: \"" << util::path_text(trend) << "\" is held by another program; the row waits in \""
      << util::path_text(waiting) << "\"\n";
  return RowPlace::waiting_file;
}

}  // namespace appender
