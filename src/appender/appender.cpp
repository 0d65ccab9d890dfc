#include "appender/appender.hpp"

#include <cerrno>
#include <cstdint>
#include <optional>
#include <ostream>

#include "util/file.hpp"
#include "util/json_text.hpp"

namespace appender {

namespace {

bool is_cont(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the well-formed UTF-8 sequence at `i`, or 0. Encoded surrogates
// (ED A0..BF xx) are reported through `surrogate` with their code point.
std::size_t sequence_at(std::string_view s, std::size_t i, unsigned* surrogate) {
  *surrogate = 0;
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  std::size_t left = s.size() - i;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && is_cont(b(1)) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3 || !is_cont(b(1)) || !is_cont(b(2))) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;
    if (c == 0xED && b(1) >= 0xA0) {
      *surrogate = 0xD000u | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
    }
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4 || !is_cont(b(1)) || !is_cont(b(2)) || !is_cont(b(3))) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;
    if (c == 0xF4 && b(1) > 0x8F) return 0;
    return 4;
  }
  return 0;
}

}  // namespace

std::string queue_line(std::string_view tag, std::string_view json_row) {
  std::string joined;
  joined.reserve(tag.size() + json_row.size() + QUEUE_SEP.size() + 1);
  joined.append(tag).append(QUEUE_SEP).append(json_row).push_back('\n');

  std::string out;
  out.reserve(joined.size());
  for (std::size_t i = 0; i < joined.size();) {
    unsigned surrogate;
    std::size_t len = sequence_at(joined, i, &surrogate);
    if (len == 0) {
      util::append_u_escape(out, 0xDC00u + static_cast<unsigned char>(joined[i]));
      i += 1;
    } else if (surrogate != 0) {
      util::append_u_escape(out, surrogate);
      i += len;
    } else {
      if (len == 1 && joined[i] == '\x11') {
        out += ' ';
      } else {
        out.append(joined, i, len);
      }
      i += len;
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

int run(int argc, const char* const* args, std::ostream& err) {
  if (argc != 3) {
    err << "usage: json_appender TAG JSON_ROW TARGET_FILE (3 arguments, " << argc << " given)\n";
    return 1;
  }
  append_line(util::path_of(args[2]), queue_line(args[0], args[1]));
  return 0;
}

}  // namespace appender
