// The running system on Linux: glibc's version and /proc/self/exe.

#include <signal.h>
#include <unistd.h>

#include <sys/stat.h>
#if defined(__GLIBC__)
#include <gnu/libc-version.h>
#endif

#include <filesystem>
#include <string_view>
#include <system_error>

#include "util/system.hpp"

extern char** environ;

namespace util {

std::vector<std::string> environment_names() {
  std::vector<std::string> names;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    // An entry without "=" makes find return npos, and substr then keeps the whole entry as the
    // name.
    names.emplace_back(text.substr(0, text.find('=')));
  }
  return names;
}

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
  // With `ec` passed, a link that cannot be read does not throw; the fallback is argv0, and a null
  // argv0 becomes an empty string.
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(argv0 ? argv0 : "") : exe.string();
}

std::string current_folder() { return std::filesystem::current_path().string(); }

void write_text_to_consoles() {}

void ignore_broken_pipe() { ::signal(SIGPIPE, SIG_IGN); }

void on_stop_signals(void (*handler)(int signal)) {
  struct sigaction action {};
  action.sa_handler = handler;
  // SA_RESTART is what lets an interrupted read or write go on instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

// Within a handler installed by on_stop_signals the signal is blocked, so the raise stays pending
// until that handler returns.
void end_as_signal(int signal) {
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void empty_output_files() noexcept {
  for (int fd : {1, 2}) {
    struct stat st;
    // A closed descriptor fails fstat and is skipped. The negation under the cast discards a
    // result that glibc marks as must-use.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) (void)!::ftruncate(fd, 0);
  }
}

}  // namespace util
