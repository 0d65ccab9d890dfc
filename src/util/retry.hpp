#pragma once
// Trying a file step again while another program holds the file.

#include <cerrno>
#include <chrono>
#include <thread>

#include "util/fs.hpp"

namespace util {

/// How long the OS layer itself tries a replace again while another
/// program holds the file (rename_over), and the pause between two tries.
inline constexpr std::chrono::milliseconds REPLACE_BUSY_WAIT{3000};
inline constexpr std::chrono::milliseconds REPLACE_BUSY_PAUSE{50};

/// Runs `step` and returns what it returns. While it throws IoError with
/// EBUSY (a file that another program holds open, which Windows reports as
/// a sharing violation), waits `pause` and runs it again, until `wait` has
/// passed since the first try; then the last failure propagates. Any other
/// failure propagates at once.
template <typename Step>
auto retry_while_busy(Step&& step, std::chrono::milliseconds wait, std::chrono::milliseconds pause) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (true) {
    try {
      return step();
    } catch (const IoError& e) {
      if (e.error_number() != EBUSY || std::chrono::steady_clock::now() >= deadline) throw;
    }
    std::this_thread::sleep_for(pause);
  }
}

}  // namespace util
