#include "trend_common/trend_rows.hpp"

#include <cerrno>
#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>

#include "trend_common/platform.hpp"
#include "trend_common/queue_line.hpp"
#include "util/file.hpp"
#include "util/folder.hpp"
#include "util/fs.hpp"

namespace trend {

namespace fs = std::filesystem;

namespace {

bool is_busy(const util::IoError& e) { return e.error_number() == EBUSY; }

std::string line_of(std::string_view row) {
  std::string line(row);
  line += TREND_LINE_END;
  return line;
}

/// True when the file `path` ends with `bytes`; false when it is shorter or
/// missing. Throws util::IoError (EBUSY while another program holds it
/// without sharing reading).
bool ends_with(const fs::path& path, const std::string& bytes) {
  util::File file;
  try {
    file = util::open_file(path, util::OpenMode::read);
  } catch (const util::IoError& e) {
    if (e.error_number() == ENOENT) return false;
    throw;
  }
  const std::uint64_t size = util::size_of(file);
  if (size < bytes.size()) return false;
  util::seek_to(file, size - bytes.size());
  std::string tail(bytes.size(), '\0');
  tail.resize(util::read_up_to(file, tail.data(), tail.size()));
  return tail == bytes;
}

/// Moves the waiting rows to the end of the trend file, in one write, and
/// then removes their file. False, with nothing changed, while the trend
/// file is busy. A trend file that already ends with the waiting rows got
/// them from a run that stopped (a power cut) before it removed their
/// file: they are not written a second time. Nothing else is ever appended
/// between the two steps, since every row of the tag comes through here.
bool move_waiting_rows(const fs::path& trend, const fs::path& waiting) {
  const std::string rows = util::read_file(waiting);
  try {
    if (!ends_with(trend, rows)) append_line(trend, rows);
  } catch (const util::IoError& e) {
    if (is_busy(e)) return false;
    throw;
  }
  util::remove_file(waiting);
  return true;
}

}  // namespace

fs::path trend_file_of(const fs::path& folder, std::string_view tag) {
  return folder / TREND_DIR / util::path_of(std::string(tag) + ".csv");
}

fs::path waiting_file_of(const fs::path& folder, std::string_view tag) {
  return folder / TREND_WAITING_DIR / util::path_of(std::string(tag) + ".csv");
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
  try {
    util::write_all(file, line_of(header));
    util::flush_to_disk(file);
    file.close();
  } catch (const util::IoError&) {
    // A header cut short (a full disk) would stay: every later call finds
    // the name taken. Without the file the next call writes it whole.
    try {
      file.close();
    } catch (const util::IoError&) {
      // The write failure is the one to report.
    }
    util::remove_file_quietly(trend);
    throw;
  }
  return true;
}

RowPlace append_trend_row(const fs::path& folder, std::string_view tag, std::string_view row, std::ostream& err) {
  check_tag(tag);
  const fs::path trend = trend_file_of(folder, tag), waiting = waiting_file_of(folder, tag);
  const std::string line = line_of(row);
  // The row goes in after the waiting ones, or waits behind them.
  if (!util::file_state(waiting) || move_waiting_rows(trend, waiting)) {
    try {
      append_line(trend, line);
      return RowPlace::trend_file;
    } catch (const util::IoError& e) {
      if (!is_busy(e)) throw;
    }
  }
  util::make_folders(waiting.parent_path());
  append_line(waiting, line);
  // The files are named from the install folder, where the scripts run.
  err << "WAIT: \"" << util::path_text(trend_file_of({}, tag)) << "\" is held by another program; the row waits in \""
      << util::path_text(waiting_file_of({}, tag)) << "\"\n";
  return RowPlace::waiting_file;
}

}  // namespace trend
