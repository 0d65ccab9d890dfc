/*
 * Splits queue text into entries, reads text files line by line, deals with a last line whose
 * append was cut short, and writes files through a buffer. A line from LineReader::next goes
 * through split_queue_line, and its stripped form through split_joined_line, which uses
 * leading_tag to find where one entry ran into the next. The offset from unfinished_last_line
 * tells move_unfinished_line where to cut, so the file must not change between the two calls. A
 * LineWriter needs an explicit close or close_synced, because its destructor does not write out
 * buffered lines.
 */
#include "forwarder/queue_files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "util/fs.hpp"
#include "util/text.hpp"

namespace forwarder {

namespace {

// Size of one read and the fill level at which LineWriter writes out; also a stack array in
// unfinished_last_line, so a larger value costs stack.
constexpr std::size_t BUFFER_SIZE = 64 * 1024;

// Position of the first CR or LF, or npos: two memchr passes, which beat a
// byte loop on the long lines of a queue.
std::size_t find_line_end(std::string_view s) {
  const char* begin = s.data();
  const void* lf = std::memchr(begin, '\n', s.size());
  std::size_t limit = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - begin) : s.size();
  // Only the part before the LF is searched, so the earlier of the two wins: in "a\nb\r" the limit
  // is 1 and the CR is not looked at.
  const void* cr = std::memchr(begin, '\r', limit);
  if (cr) return static_cast<std::size_t>(static_cast<const char*>(cr) - begin);
  return lf ? limit : std::string_view::npos;
}

bool is_ascii(std::string_view s) {
  unsigned char acc = 0;
  for (char c : s) acc |= static_cast<unsigned char>(c);
  return acc < 0x80;
}

// Has to cover each ASCII character that util::strip_unicode removes, or the shortcut in strip
// would leave it on the line.
bool is_ascii_space(unsigned char c) { return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20); }

// strip_unicode, without walking the line when both ends are plainly not
// white space (an ASCII character that is no space).
std::string_view strip(std::string_view s) {
  if (!s.empty()) {
    auto first = static_cast<unsigned char>(s.front()), last = static_cast<unsigned char>(s.back());
    // A byte from 0x80 up may belong to a multi-byte white space character such as U+3000, so it
    // takes the full path.
    if (first < 0x80 && last < 0x80 && !is_ascii_space(first) && !is_ascii_space(last)) return s;
  }
  return util::strip_unicode(s);
}

}  // namespace

std::optional<QueueEntry> split_queue_line(std::string_view line, std::string_view* stripped) {
  std::string_view s = strip(line);
  // Set before the split can fail: confirmed_in in the rotation ignores the result and uses only
  // this text.
  if (stripped) *stripped = s;
  std::size_t first = s.find(QUEUE_SEP);
  if (first == std::string_view::npos) return std::nullopt;
  std::size_t rest = first + QUEUE_SEP.size();
  if (s.find(QUEUE_SEP, rest) != std::string_view::npos) return std::nullopt;
  return QueueEntry{s.substr(0, first), s.substr(rest)};
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hex digits at json[i].
std::optional<unsigned> hex4(std::string_view json, std::size_t i) {
  if (i + 4 > json.size()) return std::nullopt;
  unsigned v = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const int d = hex_digit(json[i + k]);
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<unsigned>(d);
  }
  return v;
}

}  // namespace

std::optional<std::string> leading_tag(std::string_view json) {
  constexpr std::string_view HEAD = "{\"Tag\":\"";
  if (json.substr(0, HEAD.size()) != HEAD) return std::nullopt;
  std::string tag;
  for (std::size_t i = HEAD.size(); i < json.size(); ++i) {
    const char c = json[i];
    // An empty tag comes back as an empty string, not as nullopt; split_joined_line tests for
    // both.
    if (c == '"') return tag;
    if (c != '\\') {
      tag += c;
      continue;
    }
    if (++i == json.size()) return std::nullopt;
    switch (json[i]) {
      case '"': tag += '"'; break;
      case '\\': tag += '\\'; break;
      case '/': tag += '/'; break;
      case 'b': tag += '\b'; break;
      case 'f': tag += '\f'; break;
      case 'n': tag += '\n'; break;
      case 'r': tag += '\r'; break;
      case 't': tag += '\t'; break;
      case 'u': {
        std::optional<unsigned> unit = hex4(json, i + 1);
        if (!unit) return std::nullopt;
        // Moves to the last hex digit; the loop's own step then goes past it.
        i += 4;
        char32_t cp = *unit;
        if (*unit >= 0xD800 && *unit < 0xDC00) {
          std::optional<unsigned> low = i + 2 < json.size() && json[i + 1] == '\\' && json[i + 2] == 'u'
                                            ? hex4(json, i + 3)
                                            : std::nullopt;
          if (!low || *low < 0xDC00 || *low >= 0xE000) return std::nullopt;
          cp = 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
          i += 6;
        }
        util::append_utf8(tag, cp);
        break;
      }
      default: return std::nullopt;
    }
  }
  return std::nullopt;
}

std::vector<std::string> split_joined_line(std::string_view stripped) {
  std::vector<std::string> pieces;  // from the last one back
  std::string_view rest = stripped;
  // Works from the back, cutting one entry per round. With | as the separator,
  // A|{"Tag":"A","v":1B|{"Tag":"B"} first gives up B|{"Tag":"B"}; in the next round the text
  // before the separator is just A, which ends the loop.
  for (std::size_t sep = rest.rfind(QUEUE_SEP); sep != std::string_view::npos; sep = rest.rfind(QUEUE_SEP)) {
    const std::string_view json = rest.substr(sep + QUEUE_SEP.size());
    const std::string_view before = rest.substr(0, sep);
    const std::optional<std::string> tag = leading_tag(json);
    // Text equal to the tag is an entry that starts there, and cutting it would leave an empty
    // piece. An empty tag would match at any place.
    if (!tag || tag->empty() || before.size() <= tag->size() || !before.ends_with(*tag)) break;
    const std::size_t start = before.size() - tag->size();
    pieces.push_back(std::string(rest.substr(start)));
    rest = rest.substr(0, start);
  }
  // The remainder is added even when nothing was cut, so the result has at least one piece.
  pieces.emplace_back(rest);
  std::reverse(pieces.begin(), pieces.end());
  return pieces;
}

std::optional<UnfinishedLine> unfinished_last_line(const std::filesystem::path& path) {
  util::File file;
  try {
    file = util::open_file(path, util::OpenMode::read);
  } catch (const util::IoError& e) {
    if (e.error_number() == ENOENT) return std::nullopt;
    throw;
  }
  // Backwards, a buffer at a time, to the last line end.
  std::string tail;
  std::uint64_t start = util::size_of(file);
  char buf[BUFFER_SIZE];
  while (start > 0) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(start, sizeof buf));
    util::seek_to(file, start - n);
    if (util::read_up_to(file, buf, n) != n) throw util::IoError("cannot read", path, EIO);
    std::string_view chunk(buf, n);
    std::size_t cut = chunk.find_last_of("\r\n");
    if (cut != std::string_view::npos) {
      tail.insert(0, chunk.substr(cut + 1));
      // With 10 bytes read from offset 0 and the last line end at index 6, start drops by 3 to 7,
      // the first byte of the tail.
      start -= n - cut - 1;
      break;
    }
    tail.insert(0, chunk);
    start -= n;
  }
  if (tail.empty()) return std::nullopt;
  return UnfinishedLine{start, std::move(tail)};
}

// Does not check that the last line is unfinished: on a file that ends with a line end it adds an
// empty line.
void end_unfinished_line(const std::filesystem::path& path, std::string_view line_end) {
  util::File file = util::open_file(path, util::OpenMode::append);
  util::write_all(file, line_end);
  util::flush_to_disk(file);
  file.close();
}

void move_unfinished_line(const std::filesystem::path& path, const UnfinishedLine& line,
                          const std::filesystem::path& torn, std::string_view line_end) {
  {
    util::File kept = util::open_file(torn, util::OpenMode::append);
    util::write_all(kept, line.bytes + std::string(line_end));
    util::flush_to_disk(kept);
    kept.close();
  }
  // The copy is on disk by now, so a crash before the cut leaves the line in both files rather
  // than in neither.
  util::File file = util::open_file(path, util::OpenMode::write_existing);
  util::truncate_to(file, line.start);
  util::flush_to_disk(file);
  file.close();
}

LineReader::LineReader(const std::filesystem::path& path, std::uint64_t start)
    : file_(util::open_file(path, util::OpenMode::read)), offset_(start) {
  if (start > 0) util::seek_to(file_, start);
  buf_.reserve(BUFFER_SIZE);
}

// Moves the buffer's contents, so views into buf_ are void afterwards. False means that the end of
// the file was reached.
bool LineReader::fill() {
  if (eof_) return false;
  // Keep the unread tail, then read more behind it.
  buf_.erase(0, pos_);
  pos_ = 0;
  std::size_t old = buf_.size();
  buf_.resize(old + BUFFER_SIZE);
  std::size_t n;
  try {
    n = util::read_up_to(file_, buf_.data() + old, BUFFER_SIZE);
  } catch (...) {
    // Drops the zero bytes that resize added, which would otherwise be read as file content.
    buf_.resize(old);
    throw;
  }
  buf_.resize(old + n);
  if (n == 0) eof_ = true;
  return n > 0;
}

bool LineReader::next(std::string& line) {
  raw_.clear();
  while (true) {
    std::string_view view(buf_.data() + pos_, buf_.size() - pos_);
    std::size_t end = find_line_end(view);
    if (end == std::string_view::npos) {
      // No line end in the buffer: keep what there is and read on, so a
      // long line never needs more than itself in memory.
      raw_.append(view);
      offset_ += view.size();
      pos_ = buf_.size();
      if (!fill()) {
        // Bytes without a line end at the end of the file still count as a line; only an empty
        // rest ends the reading.
        if (raw_.empty()) return false;
        break;
      }
      continue;
    }
    raw_.append(view.substr(0, end));
    std::size_t ending = 1;
    if (view[end] == '\r') {
      if (end + 1 == view.size()) {
        // CR at the end of the buffer: the LF of a CR LF may follow.
        offset_ += end + 1;
        pos_ += end + 1;
        // pos_ had to move past the CR first: fill drops what is before it and resets it to 0, so
        // buf_[pos_] is the first new byte.
        if (fill() && buf_[pos_] == '\n') {
          ++pos_;
          ++offset_;
        }
        break;
      }
      if (view[end + 1] == '\n') ending = 2;
    }
    pos_ += end + ending;
    offset_ += end + ending;
    break;
  }
  ++lines_;
  if (is_ascii(raw_) || util::is_valid_utf8(raw_)) {
    // The swap avoids a copy and hands the caller's old storage to raw_ for the next line.
    line.swap(raw_);
  } else {
    line = util::decode_utf8_escaped(raw_);
  }
  return true;
}

LineWriter::LineWriter(const std::filesystem::path& path)
    : file_(util::open_file(path, util::OpenMode::create_truncate)) {
  buf_.reserve(BUFFER_SIZE);
}

void LineWriter::flush_buffer() {
  try {
    util::write_all(file_, buf_);
  } catch (const util::IoError&) {
    // How much reached the file is unknown: never write it again.
    buf_.clear();
    throw;
  }
  buf_.clear();
}

void LineWriter::write_line(std::string_view line, std::string_view line_end) {
  if (!file_.is_open()) throw util::IoError("cannot write", file_.path(), EBADF);
  buf_.append(line).append(line_end);
  size_ += line.size() + line_end.size();
  if (buf_.size() >= BUFFER_SIZE) flush_buffer();
}

// Lines still in the buffer go out first, in order, but nothing is forced to disk.
void LineWriter::write_now(std::string_view text) {
  if (!file_.is_open()) throw util::IoError("cannot write", file_.path(), EBADF);
  buf_.append(text);
  size_ += text.size();
  flush_buffer();
}

void LineWriter::reserve_to(std::uint64_t end) {
  if (end <= reserved_ || !can_reserve_) return;
  // Whole steps ahead, and only what is needed when the disk has less.
  constexpr std::uint64_t STEP = 1024 * 1024;
  // Rounds up to the next whole step: an end of 1,500,000 reserves 2,097,152 bytes, and an end of
  // exactly one step reserves two.
  const std::uint64_t ahead = (end / STEP + 1) * STEP;
  try {
    can_reserve_ = util::reserve_space(file_, reserved_, ahead - reserved_);
    reserved_ = ahead;
    return;
  } catch (const util::IoError& e) {
    if (e.error_number() != ENOSPC) throw;
  }
  // reserved_ is unchanged after the failed try, so this asks for the same start with a shorter
  // length; a second failure reaches the caller.
  can_reserve_ = util::reserve_space(file_, reserved_, end - reserved_);
  reserved_ = end;
}

void LineWriter::close() {
  if (!file_.is_open()) return;
  flush_buffer();
  // Space set aside beyond the end goes back with a cut at the end (which
  // some file systems ignore; at most one step is then lost).
  if (reserved_ > size_) {
    // The lines are already written, so a failed cut is no reason to fail the close.
    try {
      util::truncate_to(file_, size_);
    } catch (const util::IoError&) {
    }
  }
  file_.close();
}

void LineWriter::close_synced() {
  if (!file_.is_open()) return;
  // The sync covers only what the file has received, so the buffer goes out first; close then
  // finds it empty.
  flush_buffer();
  util::flush_to_disk(file_);
  close();
}

}  // namespace forwarder
