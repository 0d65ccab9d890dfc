// The running system on Linux: glibc's version and /proc/self/exe.

#include <signal.h>
#if defined(__GLIBC__)
#include <gnu/libc-version.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <thread>
#include <system_error>

#include "util/system.hpp"

namespace util {

std::string runtime_version() {
#if defined(__GLIBC__)
  return gnu_get_libc_version();
#else
  // Not a C library that the check knows: report it as failing.
  return "0";
#endif
}

std::string executable_path(const char* argv0) {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(argv0 ? argv0 : "") : exe.string();
}

std::string current_folder() { return std::filesystem::current_path().string(); }

void ignore_broken_pipe() { ::signal(SIGPIPE, SIG_IGN); }

void handle_stop_signals(std::function<void(int signal)> handler) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  // Blocked here, the signals stay blocked in every thread started later;
  // the watcher takes them with sigwait.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set, handler = std::move(handler)] {
    while (true) {
      int signal = 0;
      if (sigwait(&set, &signal) == 0) handler(signal);
    }
  }).detach();
}

void die_of_signal(int signal) {
  ::signal(signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::raise(signal);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  // Not reached: the unblocked signal ends the process.
  std::_Exit(128 + signal);
}

std::string signal_name(int signal) {
  switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    default: return "signal " + std::to_string(signal);
  }
}

}  // namespace util
