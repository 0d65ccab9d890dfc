#include "trend_common/queue_line.hpp"

#include <cerrno>
#include <cstdint>
#include <optional>

#include "util/file.hpp"
#include "util/json_text.hpp"
#include "util/text.hpp"

namespace trend {

std::string queue_line(std::string_view tag, std::string_view json_row) {
  std::string joined;
  joined.reserve(tag.size() + json_row.size() + QUEUE_SEP.size() + 1);
  joined.append(tag).append(QUEUE_SEP).append(json_row).push_back('\n');

  std::string out;
  out.reserve(joined.size());
  for (std::size_t i = 0; i < joined.size();) {
    // Encoded surrogates are scanned as sequences so that each one is
    // written as its own escape; a stray byte stands for 0xDC00 + byte.
    const util::Utf8Sequence seq = util::utf8_sequence_at(joined, i, util::Surrogates::accepted);
    if (seq.length == 0) {
      util::append_u_escape(out, 0xDC00u + static_cast<unsigned char>(joined[i]));
      i += 1;
    } else if (util::is_surrogate(seq.cp)) {
      util::append_u_escape(out, static_cast<unsigned>(seq.cp));
      i += seq.length;
    } else {
      if (seq.length == 1 && joined[i] == '\x11') {
        out += ' ';
      } else {
        out.append(joined, i, seq.length);
      }
      i += seq.length;
    }
  }
  return out;
}

void append_line(const std::filesystem::path& target, std::string_view line) {
  util::File file = util::open_file(target, util::OpenMode::append);
  std::optional<std::uint64_t> before;
  try {
    before = util::size_of(file);
  } catch (const util::IoError&) {
    // Without the size a short write cannot be taken back; the append still goes ahead.
  }
  std::size_t n = util::write_once(file, line);
  if (n == line.size()) {
    // The picker moves its mark once the script ends: the line must be on
    // the disk by then.
    util::flush_to_disk(file);
    file.close();
    return;
  }
  // A short write would leave half a line that the next append runs into.
  if (n > 0 && before) {
    try {
      util::truncate_to(file, *before);
    } catch (const util::IoError&) {
      // The write failure below is the one to report.
    }
  }
  throw util::IoError("cannot write", target, ENOSPC);
}

}  // namespace trend
