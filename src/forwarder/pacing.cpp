/*
 * Turns a rate limit into a time per payload byte and, row by row, sleeps off any lead over that
 * rate.
 */
#include "forwarder/pacing.hpp"

#include <chrono>

#include "util/time_util.hpp"

namespace forwarder {

Clock system_clock() {
  return Clock{[] {
                 return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                      std::chrono::steady_clock::now().time_since_epoch())
                                                      .count());
               },
               [](std::int64_t ns) { util::sleep_nanoseconds(ns); }};
}

std::int64_t pacing_target_ns(int limit_kbytes_s) {
  // 10^9 / (1000 * limit) = 10^6 / limit, rounded half to even in integers.
  const std::int64_t num = 1'000'000, den = limit_kbytes_s;
  std::int64_t q = num / den, r = num % den;
  // A limit of 128 gives q = 7812 and r = 64, an exact half; q is even, so it stays 7812.
  if (2 * r > den || (2 * r == den && q % 2 == 1)) ++q;
  return q;
}

void Pacer::step(std::size_t payload_bytes) {
  std::int64_t now = clock_.now_ns();
  std::int64_t delta = now - previous_ns_;
  previous_ns_ = now;
  balance_ns_ += target_ns_ * static_cast<std::int64_t>(payload_bytes) - delta;
  // The balance stays as it is after the sleep: the next step's delta includes the time slept and
  // so pays it off.
  if (balance_ns_ > 0) clock_.sleep_ns(balance_ns_);
}

}  // namespace forwarder
