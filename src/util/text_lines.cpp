#include "util/text_lines.hpp"

#include <cstring>

#include "util/file.hpp"
#include "util/text.hpp"

namespace util {

namespace {

constexpr std::size_t CHUNK = 64 * 1024;

// The bytes at which a line end or a kept comma may start.
struct SpecialBytes {
  bool table[256] = {};
  constexpr SpecialBytes() {
    for (char c : {'\n', '\v', '\f', '\r', '\x1c', '\x1d', '\x1e', ','}) table[static_cast<unsigned char>(c)] = true;
    table[0xC2] = true;  // NEL is C2 85
    table[0xE2] = true;  // U+2028 and U+2029 are E2 80 A8 and E2 80 A9
  }
};
constexpr SpecialBytes SPECIAL;

}  // namespace

TextLineReader::TextLineReader(File& file, std::size_t keep_commas, std::size_t max_kept)
    : file_(file), keep_commas_(keep_commas), max_kept_(max_kept), buf_(CHUNK, '\0') {}

bool TextLineReader::fill() {
  if (eof_) return false;
  // Only the few bytes of an undecided line end are left at this point.
  std::size_t left = end_ - pos_;
  std::memmove(buf_.data(), buf_.data() + pos_, left);
  pos_ = 0;
  end_ = left;
  std::size_t got = read_up_to(file_, buf_.data() + end_, buf_.size() - end_);
  if (got == 0) eof_ = true;
  end_ += got;
  return got > 0;
}

bool TextLineReader::ensure(std::size_t count) {
  while (end_ - pos_ < count)
    if (!fill()) return false;
  return true;
}

// The length of the line end at pos_, or 0 when the byte there starts none.
std::size_t TextLineReader::line_end_at() {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(buf_[pos_ + k]); };
  switch (at(0)) {
    case '\r': return ensure(2) && at(1) == '\n' ? 2 : 1;
    case 0xC2: return ensure(2) && at(1) == 0x85 ? 2 : 0;
    case 0xE2: return ensure(3) && at(1) == 0x80 && (at(2) == 0xA8 || at(2) == 0xA9) ? 3 : 0;
    case ',': return 0;
    default: return 1;
  }
}

bool TextLineReader::next(std::string& line) {
  raw_.clear();
  std::size_t commas = 0;
  bool keeping = true, any = false;
  for (;;) {
    if (pos_ == end_ && !fill()) break;
    any = true;
    std::size_t run = pos_;
    while (pos_ < end_ && !SPECIAL.table[static_cast<unsigned char>(buf_[pos_])]) ++pos_;
    if (keeping) {
      raw_.append(buf_, run, pos_ - run);
      if (raw_.size() > max_kept_)
        throw LineTooLong("a line longer than " + std::to_string(max_kept_) + " bytes");
    }
    if (pos_ == end_) continue;
    const char c = buf_[pos_];
    std::size_t end_length = line_end_at();
    if (end_length > 0) {
      pos_ += end_length;
      break;
    }
    ++pos_;
    if (!keeping) continue;
    raw_ += c;
    if (raw_.size() > max_kept_) throw LineTooLong("a line longer than " + std::to_string(max_kept_) + " bytes");
    if (c == ',' && ++commas == keep_commas_) keeping = false;
  }
  if (!any) return false;
  line = decode_utf8_escaped(raw_);
  return true;
}

}  // namespace util
