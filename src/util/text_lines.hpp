#pragma once
// Reading a text file line by line with memory bounded by one line, not by
// the file: the same lines as split_lines(decode_utf8_escaped(whole file)).

#include <cstddef>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>

#include "util/file.hpp"

namespace util {

/// Reads lines from an open file in chunks. A line ends at LF,
/// CR LF, CR, VT, FF, U+001C..U+001E, NEL, U+2028 or U+2029; the line end is
/// not kept and a final line end does not start an empty last line. Each
/// line is decoded as UTF-8 with "\xhh" escapes for ill-formed bytes.
/// Line ends are found in the raw bytes: each of them is an ASCII byte or
/// starts with a lead byte, which no other sequence can swallow, so the
/// lines and their decoding are those of the whole file.
/// Thrown by TextLineReader::next for a line whose kept part is longer than
/// the reader's limit; the reader has read no further than that.
class LineTooLong : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TextLineReader {
 public:
  /// Reads `file`, which stays open and owned by the caller. With `keep_commas`, only the part of a line up to and
  /// including its `keep_commas`-th "," is kept, for readers that look at
  /// the first fields alone: the rest of a long line costs no memory.
  /// A line whose kept part passes `max_kept` bytes ends the reading
  /// (LineTooLong), so that memory stays bounded also for a file without
  /// any line end.
  explicit TextLineReader(File& file, std::size_t keep_commas = std::numeric_limits<std::size_t>::max(),
                          std::size_t max_kept = std::numeric_limits<std::size_t>::max());

  /// The next line into `line`; false when the file has no more lines.
  /// Throws IoError("cannot read") when reading fails and LineTooLong for
  /// a line longer than the limit.
  bool next(std::string& line);

 private:
  bool fill();
  bool ensure(std::size_t count);
  std::size_t line_end_at();

  File& file_;
  std::size_t keep_commas_;
  std::size_t max_kept_;
  std::string buf_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  std::string raw_;
};

}  // namespace util
