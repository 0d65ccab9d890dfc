#include "trend_common/trend_csv_trim.hpp"

#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "trend_common/schema.hpp"
#include "util/atomic_file.hpp"
#include "util/csv_split.hpp"
#include "util/file.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace trend {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t CHUNK = 64 * 1024;
constexpr std::size_t OUT_BUFFER = 1024 * 1024;

// Bytes at the end of `bytes` that start a UTF-8 sequence, well-formed so
// far, that the next read may complete.
std::size_t open_sequence_at_end(std::string_view bytes) {
  for (std::size_t k = 1; k <= 3 && k <= bytes.size(); ++k) {
    const auto c = static_cast<unsigned char>(bytes[bytes.size() - k]);
    if (c >= 0x80 && c < 0xC0) continue;  // a continuation byte: look further back
    return util::utf8_sequence_at(bytes, bytes.size() - k).truncated ? k : 0;
  }
  return 0;
}

// The file as chunks of whole, valid UTF-8 characters, the byte-order mark
// at its start left out. Like read_csv, a read failure anywhere in the file
// wins over bytes that are not UTF-8.
class Utf8Chunks {
 public:
  explicit Utf8Chunks(const fs::path& path)
      : path_(path), file_(util::open_file(path, util::OpenMode::read_regular)), buf_(CHUNK + 3, '\0') {}

  /// The next chunk; empty at the end of the file.
  std::string_view next() {
    std::memmove(buf_.data(), buf_.data() + held_from_, held_);
    std::size_t got = util::read_up_to(file_, buf_.data() + held_, CHUNK);
    std::size_t size = held_ + got;
    std::string_view bytes(buf_.data(), size);
    held_ = got == 0 ? 0 : open_sequence_at_end(bytes);
    held_from_ = size - held_;
    bytes.remove_suffix(held_);
    if (!util::is_valid_utf8(bytes)) not_utf8();
    if (first_) {
      first_ = false;
      if (bytes.substr(0, U16_BOM.size()) == U16_BOM) bytes.remove_prefix(U16_BOM.size());
    }
    return bytes.empty() && got > 0 ? next() : bytes;
  }

  /// Closes the file: Windows replaces no file that is still open.
  void close() { file_.close(); }

  /// Reads and checks the rest of the file (after a failure of what it
  /// holds, which counts only when the rest is readable UTF-8).
  void check_rest() {
    while (!next().empty()) {
    }
  }

  [[noreturn]] void not_utf8() {
    // The rest must still be readable, as a whole-file read would need.
    char sink[CHUNK];
    while (util::read_up_to(file_, sink, sizeof sink) > 0) {
    }
    throw std::runtime_error("cannot decode \"" + util::path_text(path_) + "\": not valid UTF-8");
  }

 private:
  fs::path path_;
  util::File file_;
  std::string buf_;
  std::size_t held_ = 0, held_from_ = 0;
  bool first_ = true;
};

// The new content: buffered, a record can be taken back once it turns out
// to be no retained row, and a write failure is kept until the end of the
// pass, when save_csv would have met it.
class RowWriter {
 public:
  explicit RowWriter(const fs::path& path) {
    guarded([&] { file_.emplace(path); });
    buf_.reserve(OUT_BUFFER + CHUNK);
  }
  void write(std::string_view text) {
    if (failure_) return;
    buf_.append(text);
    if (buf_.size() >= OUT_BUFFER) flush();
  }
  void mark() { mark_ = flushed_ + buf_.size(); }
  void take_back() {
    if (failure_) return;
    if (mark_ >= flushed_) {
      buf_.resize(mark_ - flushed_);
      return;
    }
    buf_.clear();
    guarded([&] { file_->truncate(mark_); });
    flushed_ = mark_;
  }
  void commit(const ReplaceStep& replace_step) {
    flush();
    if (failure_) std::rethrow_exception(failure_);
    const std::function<void()> replace = [&] { file_->commit(); };
    if (replace_step)
      replace_step(replace);
    else
      replace();
  }

 private:
  template <typename F>
  void guarded(F&& body) {
    try {
      body();
    } catch (...) {
      failure_ = std::current_exception();
      buf_.clear();
    }
  }
  void flush() {
    if (failure_ || buf_.empty()) return;
    guarded([&] { file_->write(buf_); });
    flushed_ += buf_.size();
    buf_.clear();
  }

  std::optional<util::AtomicFile> file_;
  std::exception_ptr failure_;
  std::string buf_;
  std::uint64_t flushed_ = 0, mark_ = 0;
};

// Writes each line as it stands while it is read, and takes it back at its
// end unless it is a retained row or a line that no reader can take as a
// row (which is kept, so that nothing the ager cannot read is lost).
class TrimSink : public TrendLineSink {
 public:
  TrimSink(RowWriter& out, UtcMicros limit, TrimCounts& counts) : out_(out), limit_(limit), counts_(counts) {}

  void line_bytes(std::string_view bytes) override {
    start_line();
    out_.write(bytes);
  }
  void line_end(const LineVerdict& verdict) override {
    start_line();
    started_ = false;
    if (verdict.kind == LineKind::unreadable) {
      counts_.unreadable.add(verdict.number);
      out_.write("\r\n");
      return;
    }
    if (verdict.kind != LineKind::row) {
      out_.take_back();
      return;
    }
    const UtcMicros t = *verdict.time;
    ++counts_.rows_read;
    if (!counts_.first_read) counts_.first_read = t;
    counts_.last_read = t;
    if (t < limit_) {
      out_.take_back();
      return;
    }
    ++counts_.rows_kept;
    if (!counts_.first_kept) counts_.first_kept = t;
    counts_.last_kept = t;
    out_.write("\r\n");
  }

 private:
  void start_line() {
    if (started_) return;
    started_ = true;
    out_.mark();
  }

  RowWriter& out_;
  UtcMicros limit_;
  TrimCounts& counts_;
  bool started_ = false;
};

}  // namespace

TrimCounts trim_csv(const fs::path& path, UtcMicros limit, const std::function<void(const TrimCounts&)>& report,
                    const ReplaceStep& replace_step) {
  Utf8Chunks in(path);
  RowWriter out(path);
  out.write(std::string(U16_BOM) + csv_header() + "\r\n");
  TrimCounts counts;
  TrimSink sink(out, limit, counts);
  TrendLines parser(sink);
  for (std::string_view chunk = in.next(); !chunk.empty(); chunk = in.next()) {
    try {
      parser.feed(chunk);
    } catch (const std::invalid_argument& e) {
      in.check_rest();
      throw std::runtime_error("cannot read \"" + util::path_text(path) + "\": " + e.what());
    }
  }
  parser.finish();
  counts.width = parser.width();
  report(counts);
  in.close();
  out.commit(replace_step);
  return counts;
}

}  // namespace trend
