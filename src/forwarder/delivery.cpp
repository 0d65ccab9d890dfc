#include "forwarder/delivery.hpp"

namespace forwarder {

std::uint64_t DeliveryTracker::connection() const { return lost_.load(); }

void DeliveryTracker::add(int mid, std::uint64_t queue_offset, std::uint64_t temp_offset, std::size_t bytes,
                          std::uint64_t connection, std::string_view payload) {
  std::lock_guard lock(mutex_);
  std::uint64_t seq = next_seq_++;
  const auto slot = static_cast<std::size_t>(mid) & 0xFFFF;
  bool done = early_[slot];
  early_[slot] = false;
  rows_.push_back(
      Row{done, bytes, queue_offset, temp_offset, connection, doubt_ ? std::string(payload) : std::string()});
  bytes_ += bytes;
  if (done && doubtful(rows_.back())) {
    // Completed in a new session before it was recorded: nothing proves
    // that the broker passed it on, and its id is gone. It stays open, so
    // that it and the rows after it stay in the work queue.
    rows_.back().done = false;
    ++open_;
  } else if (done) {
    advance();
  } else {
    ++open_;
    by_mid_[slot] = seq;
  }
}

void DeliveryTracker::add_settled(std::uint64_t queue_offset, std::uint64_t temp_offset) {
  std::lock_guard lock(mutex_);
  ++next_seq_;
  rows_.push_back(Row{true, 0, queue_offset, temp_offset, lost_.load(), std::string()});
  advance();
}

std::optional<Resend> DeliveryTracker::complete(int mid) {
  std::lock_guard lock(mutex_);
  const auto slot = static_cast<std::size_t>(mid) & 0xFFFF;
  if (by_mid_[slot] == NONE) {
    // The loop thread can finish a publication before publish() has
    // returned its id to the main thread.
    early_[slot] = true;
    return std::nullopt;
  }
  const std::uint64_t seq = by_mid_[slot];
  Row& row = rows_[seq - first_seq_];
  by_mid_[slot] = NONE;
  if (doubtful(row)) return Resend{seq, row.payload};
  row.done = true;
  --open_;
  advance();
  if (open_ == 0 || (rows_.size() < room_rows_ && bytes_ < room_bytes_)) changed_.notify_all();
  return std::nullopt;
}

void DeliveryTracker::resent(std::uint64_t seq, int mid, std::uint64_t connection) {
  std::lock_guard lock(mutex_);
  if (seq < first_seq_ || seq >= next_seq_) return;
  rows_[seq - first_seq_].connection = connection;
  by_mid_[static_cast<std::size_t>(mid) & 0xFFFF] = seq;
}

void DeliveryTracker::connection_lost() {
  std::lock_guard lock(mutex_);
  lost_.fetch_add(1);
}

void DeliveryTracker::reconnected(bool session_present) {
  std::lock_guard lock(mutex_);
  if (!session_present) session_lost_at_ = lost_.load();
}

void DeliveryTracker::advance() {
  while (!rows_.empty() && rows_.front().done) {
    const Row& r = rows_.front();
    bytes_ -= r.bytes;
    confirmed_.rows += 1;
    confirmed_.queue_offset = r.queue_offset;
    confirmed_.temp_offset = r.temp_offset;
    rows_.pop_front();
    ++first_seq_;
  }
}

namespace {

// How often a wait lets `meanwhile` run (after each slice that ended
// without the awaited change).
constexpr std::chrono::milliseconds MEANWHILE_EVERY(20);

}  // namespace

void DeliveryTracker::stop_waiting() {
  {
    std::lock_guard lock(mutex_);
    stop_waiting_ = true;
  }
  changed_.notify_all();
}

bool DeliveryTracker::wait_for_room(std::size_t limit, std::chrono::nanoseconds stall, std::size_t byte_limit,
                                    const std::function<void()>& meanwhile) {
  std::unique_lock lock(mutex_);
  auto roomy = [&] { return stop_waiting_ || rows_.empty() || (rows_.size() < limit && bytes_ < byte_limit); };
  if (roomy()) return true;
  // Wake for the first slot that frees: where the window is the client's
  // in-flight window (QoS 2), waiting for more would leave the connection
  // idle, and the broker's acknowledgements then wait on its delayed ACKs.
  room_rows_ = limit;
  room_bytes_ = byte_limit;
  struct Reset {
    DeliveryTracker& t;
    ~Reset() { t.room_rows_ = t.room_bytes_ = 0; }
  } reset{*this};
  std::size_t before = rows_.size();
  auto progress = std::chrono::steady_clock::now();
  while (!roomy()) {
    const std::chrono::nanoseconds slice =
        meanwhile ? std::min<std::chrono::nanoseconds>(stall, MEANWHILE_EVERY) : stall;
    const bool woken = changed_.wait_for(lock, slice, roomy);
    const auto now = std::chrono::steady_clock::now();
    if (rows_.size() < before) {
      before = rows_.size();
      progress = now;
    } else if (now - progress >= stall) {
      return false;
    }
    if (meanwhile && !woken) {
      lock.unlock();
      meanwhile();
      lock.lock();
    }
  }
  return true;
}

bool DeliveryTracker::wait_all(Deadline deadline, const std::function<void()>& meanwhile) {
  std::unique_lock lock(mutex_);
  while (open_ != 0) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    const auto until = meanwhile ? std::min<Deadline>(deadline, now + MEANWHILE_EVERY) : deadline;
    if (changed_.wait_until(lock, until, [&] { return open_ == 0; })) break;
    if (meanwhile) {
      lock.unlock();
      meanwhile();
      lock.lock();
    }
  }
  return true;
}

std::size_t DeliveryTracker::open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

std::uint64_t DeliveryTracker::recorded() const {
  std::lock_guard lock(mutex_);
  return next_seq_;
}

Confirmed DeliveryTracker::confirmed() const {
  std::lock_guard lock(mutex_);
  return confirmed_;
}

}  // namespace forwarder
