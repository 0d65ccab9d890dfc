#include "picker/set_aside.hpp"

#include <cerrno>
#include <cmath>

#include "util/file.hpp"
#include "util/text.hpp"
#include "util/time_util.hpp"

namespace picker {

namespace {

/// `text` with every byte of a control character, of NEL (C2 85) and of
/// U+2028 and U+2029 (E2 80 A8/A9) as "\xhh".
void append_one_line(std::string& out, std::string_view text) {
  const auto byte = [&](std::size_t at) { return at < text.size() ? static_cast<unsigned char>(text[at]) : 0u; };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned c = byte(i);
    std::size_t breaker = 0;
    if (c < 0x20 || c == 0x7f)
      breaker = 1;
    else if (c == 0xC2 && byte(i + 1) == 0x85)
      breaker = 2;
    else if (c == 0xE2 && byte(i + 1) == 0x80 && (byte(i + 2) == 0xA8 || byte(i + 2) == 0xA9))
      breaker = 3;
    if (breaker == 0) {
      out += text[i];
      continue;
    }
    for (std::size_t k = 0; k < breaker; ++k) util::append_hex_escape(out, static_cast<unsigned char>(text[i + k]));
    i += breaker - 1;
  }
}

}  // namespace

std::string set_aside_line(std::int64_t utc_seconds, std::string_view path, std::string_view reason) {
  std::string line = util::format_utc(utc_seconds, "%Y-%m-%dT%H:%M:%SZ");
  line += '\t';
  append_one_line(line, path);
  line += '\t';
  append_one_line(line, reason);
  return line;
}

void set_aside(const RunContext& ctx, const std::string& path, const std::string& reason) {
  *ctx.err << "SET ASIDE: \"" << path << "\": " << reason << "\n";
  ctx.err->flush();
  std::string line = set_aside_line(static_cast<std::int64_t>(std::floor(ctx.now())), path, reason);
  line += ctx.platform->line_end;
  // Appended as the plug-in scripts append: never through a link or into a
  // FIFO planted under the list's name, and a line that cannot go in whole
  // (a full disk) is cut off again.
  const std::filesystem::path list = ctx.at(std::string(SET_ASIDE_FILE));
  // append_regular tells a link (ELOOP) and anything else but a regular
  // file (EINVAL) by its result.
  if (const int error = util::append_regular(list, line, false)) {
    if (error == ELOOP) throw util::IoError("cannot write", list, error, "a symbolic link, not a regular file");
    if (error == EINVAL) throw util::IoError("cannot write", list, error, "not a regular file");
    throw util::IoError("cannot write", list, error);
  }
  if (ctx.set_aside_count) ++*ctx.set_aside_count;
}

}  // namespace picker
