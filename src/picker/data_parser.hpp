#pragma once
// The measurement file reader: one binary (".trm") or text (".csv")
// measurement file in, one summary record and its measurement time out.

#include <cstdint>
#include <stdexcept>
#include <string>

#include "trend_common/platform.hpp"
#include "trend_common/schema.hpp"
#include "util/file.hpp"

namespace picker {

/// A measurement file whose content cannot be turned into a record (too
/// short, a bad number, a value that is NaN or infinite, a missing key, a
/// bad FileName, a summary line longer than MAX_SUMMARY_LINE). I/O failures are
/// util::IoError instead; ENOENT there means the file vanished.
class ReaderError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The version of the reader's rules, kept in every file index: raise it
/// with every change of data_parser that can change the measurement time it
/// returns for a file or whether it fails on it, so that indexes written by
/// an earlier reader are not trusted.
inline constexpr std::uint32_t READER_VERSION = 2;

/// The longest part of a text measurement file's line up to its second comma
/// that the reader keeps: a summary line is a key and a value of a few
/// dozen bytes; a longer one (a file without line ends) makes the file
/// unreadable, whatever its size, without holding it in memory.
inline constexpr std::size_t MAX_SUMMARY_LINE = 4096;

/// A summary record with its measurement time.
struct ParsedFile {
  trend::Record record;       ///< the 35 keys of RESKEYS, in order
  std::int64_t measure_time;  ///< UTC seconds since the epoch
};

/// Reads the measurement file at `path_to_process` (a tag folder joined with
/// the file name); the Tag is the last component of its folder and the
/// default FileName its own name, both split only at the separators of
/// `platform` (trend::path_separators). A path ending in ".trm" (any letter case) is read as the
/// binary layout, every other path as a text measurement file. The
/// measurement time is the FileName's part before its first "." read as
/// local wall-clock time under the process's time zone rules for that date.
/// Throws util::IoError when the file cannot be opened or read (ENOENT for a
/// vanished file; a symbolic link or a special file is refused, never
/// followed nor waited on) and ReaderError for content that does not make a record.
ParsedFile data_parser(const std::string& path_to_process, const trend::Platform& platform = trend::CURRENT_PLATFORM);

/// A measurement time worked out ahead for a time stamp, most often that of
/// the file's own name: the reader takes `utc` as the measurement time when
/// the FileName's part before its first "." is exactly `stamp`, and works
/// it out itself for any other. `utc` must be what util::local_to_utc gives
/// for `stamp` read as util::parse_compact_stamp does.
struct KnownStamp {
  std::string_view stamp;
  std::int64_t utc = 0;
};

/// data_parser of a measurement file opened already as
/// util::OpenMode::read_regular (util::OpenFolder::open_regular), `size`
/// bytes long: the same record and the same errors, without opening or
/// looking at the file again. With `known`, a FileName with that stamp
/// costs no look-up of the time zone rules.
ParsedFile data_parser(util::File& file, std::uint64_t size, const std::string& path_to_process,
                       const trend::Platform& platform = trend::CURRENT_PLATFORM, const KnownStamp* known = nullptr);

/// util::round_places for 0 to 3 places, with a fast path for values that
/// lie clearly away from a tie; the result is the same double.
double round_to(double value, int places);

/// The tag of a folder path: its last component, ignoring trailing
/// separators ("data/pump1/" gives "pump1"). Only the separators of
/// `platform` split (trend::path_separators): on Linux "data/x\\pump" is
/// the tag "x\\pump".
std::string last_component(const std::string& folder, const trend::Platform& platform = trend::CURRENT_PLATFORM);

}  // namespace picker
