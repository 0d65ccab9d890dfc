#pragma once
// Pacing of the publications to a rate limit in kilobytes (1000 bytes) of
// payload per second, with one clock reading and at most one sleep per row.

#include <cstdint>
#include <functional>

namespace forwarder {

/// The clock of a run: a steady time in nanoseconds and a sleep. Tests put
/// a fake one in its place.
struct Clock {
  std::function<std::int64_t()> now_ns;
  std::function<void(std::int64_t)> sleep_ns;
};

/// The real clock (a monotonic clock, so that a change of the system time
/// cannot stall the pacing).
Clock system_clock();

/// Time per payload byte in whole nanoseconds: 10^9 / (1000 * limit),
/// rounded to the nearest whole number with halves to the even neighbour.
std::int64_t pacing_target_ns(int limit_kbytes_s);

/// Carries the pacing balance from row to row. The balance is never reset
/// and has no lower bound: time spent beyond the target lets later rows go
/// without a pause, so that on average the bytes go out at the limit.
class Pacer {
 public:
  Pacer(const Clock& clock, std::int64_t target_ns, std::int64_t start_ns)
      : clock_(clock), target_ns_(target_ns), previous_ns_(start_ns) {}

  /// After a publication of `payload_bytes`: adds their target time minus
  /// the time since the previous step to the balance and sleeps for a
  /// positive balance.
  void step(std::size_t payload_bytes);

  std::int64_t balance_ns() const { return balance_ns_; }

 private:
  const Clock& clock_;
  std::int64_t target_ns_;
  std::int64_t previous_ns_;
  std::int64_t balance_ns_ = 0;
};

}  // namespace forwarder
