#include "forwarder/journal.hpp"

namespace forwarder {

namespace {

// How far the temp file may lag behind the confirmations while rows go out.
constexpr std::chrono::milliseconds RECORD_EVERY(10);

}  // namespace

Journal::Journal(const std::filesystem::path& path, std::string_view line_end) : file_(path), line_end_(line_end) {}

void Journal::reserve(std::string_view stripped) {
  line_.assign(stripped).append(line_end_);
  file_.reserve_to(end_ + line_.size());
}

std::uint64_t Journal::pending() {
  end_ += line_.size();
  unrecorded_ += line_;
  return end_;
}

bool Journal::record(const Confirmed& confirmed) {
  if (error_) return false;
  if (confirmed.rows == recorded_.rows) return true;
  const auto bytes = static_cast<std::size_t>(confirmed.temp_offset - recorded_.temp_offset);
  try {
    file_.write_now(std::string_view(unrecorded_).substr(unrecorded_from_, bytes));
  } catch (const util::IoError& e) {
    error_ = e;
    return false;
  }
  // Written lines go from the buffer's front only once they are the larger
  // part, so that each byte moves at most about once.
  unrecorded_from_ += bytes;
  if (unrecorded_from_ > unrecorded_.size() / 2) {
    unrecorded_.erase(0, unrecorded_from_);
    unrecorded_from_ = 0;
  }
  recorded_ = confirmed;
  return true;
}

void Journal::record_now_and_then(const DeliveryTracker& tracker) {
  const auto now = std::chrono::steady_clock::now();
  if (now - recorded_at_ < RECORD_EVERY) return;
  recorded_at_ = now;
  if (!record(tracker.confirmed())) check();
}

void Journal::check() const {
  if (error_) throw *error_;
}

void Journal::close() {
  try {
    file_.close();
  } catch (const util::IoError& e) {
    if (!error_) error_ = e;
  }
}

}  // namespace forwarder
