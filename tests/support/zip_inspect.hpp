#pragma once
// Looks inside a ZIP archive with Python's zipfile module, a reader that this
// project did not write, so that archive tests do not trust our own writer.

#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

/// One member of an archive as the reader sees it.
struct ZipMember {
  std::string name;
  int method = -1;        ///< 8 for Deflate
  int flag_bits = 0;      ///< general purpose bit flags (bits 1-2: 1 = maximum compression)
  std::string date_time;  ///< "YYYY-MM-DD hh:mm:ss" as stored (local time, 2 s steps)
  std::string content;    ///< the extracted bytes (CRC checked by the reader)
};

/// The members of the archive at `path`, in archive order. Throws
/// std::runtime_error with the reader's complaint when the archive is not
/// valid, and names scripts/bootstrap when python3 is missing.
std::vector<ZipMember> inspect_zip(const std::filesystem::path& path);

/// The DOS date and time ("YYYY-MM-DD hh:mm:ss") that a ZIP member records for
/// the modification time of `path`: local time, seconds rounded down to even.
std::string zip_time_of(const std::filesystem::path& path);

}  // namespace testing_support
