#pragma once
// The trend CSV lines of the Windows CSV plug-in scripts: the header line of
// a new trend file and one row per record, each written whole and flushed.
// A trend file that another program holds without write sharing (a
// spreadsheet showing it) keeps its rows waiting in a file of their own,
// which the next row of that tag moves in, in order, once the file is free.

#include <filesystem>
#include <iosfwd>
#include <string_view>

namespace trend {

/// The end of every line these functions write: a blank, then CR LF, as the
/// batch scripts' echo wrote their lines before.
inline constexpr std::string_view TREND_LINE_END = " \r\n";

/// "trend/<tag>.csv" in `folder` (the install folder).
std::filesystem::path trend_file_of(const std::filesystem::path& folder, std::string_view tag);

/// "trend_waiting/<tag>.csv" in `folder`: the tag's rows that wait for their
/// trend file.
std::filesystem::path waiting_file_of(const std::filesystem::path& folder, std::string_view tag);

/// Throws std::invalid_argument unless `tag` can name a file of its own in
/// a folder: not empty, not "." or "..", no "/" or "\".
void check_tag(std::string_view tag);

/// Creates the tag's trend file with `header` and TREND_LINE_END as its
/// first line, flushed to disk, unless a file of that name exists (held
/// open by another program or not). Returns true when it created the file.
/// Throws util::IoError; a file that it created but could not write whole
/// is removed first, so that a later call writes the header again.
bool write_trend_header(const std::filesystem::path& folder, std::string_view tag, std::string_view header);

/// Where append_trend_row put the row.
enum class RowPlace { trend_file, waiting_file };

/// Appends `row` and TREND_LINE_END to the tag's trend file and flushes it.
/// Rows waiting for the file go in first, in their order, and their file is
/// removed (rows that a stopped run moved in already, without removing
/// their file, are not moved in again). While another program holds the trend file so that it cannot
/// be written, the row is appended (and flushed) to the waiting file
/// instead, and one line on `err` says so, naming both files from `folder`
/// ("WAIT: \"trend\\P.csv\" is held by another program; the row waits in
/// \"trend_waiting\\P.csv\"" on Windows). Throws util::IoError when neither
/// file can take the row, std::filesystem::filesystem_error when the
/// waiting folder cannot be made.
RowPlace append_trend_row(const std::filesystem::path& folder, std::string_view tag, std::string_view row,
                          std::ostream& err);

}  // namespace trend
