/*
 * Starts a child with posix_spawn, reaps it with wait4 and turns its exit status and resource
 * usage into one result. Output goes through a temporary log in the working directory, deleted
 * before returning. A second helper formats the memory figure for printing.
 */
#include "support/measured_run.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

namespace bench {

Measured run_measured(const std::string& program, const std::vector<std::string>& args,
                      const std::filesystem::path& cwd) {
  const std::filesystem::path log = cwd / ".bench_run.log";
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  // These pointers refer into argv's strings, so argv must stay unchanged until the spawn; the
  // null ends the list.
  std::vector<char*> c_argv;
  for (std::string& a : argv) c_argv.push_back(a.data());
  c_argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Actions run in the order added: stderr copies descriptor 1 once it is the log, and a relative
  // cwd still resolves from the caller's directory.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, c_argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));

  int status = 0;
  struct rusage ru {};
  // wait4 reports this child's usage alone, so earlier children cannot raise the peak; an
  // interrupted wait is retried.
  while (::wait4(pid, &status, 0, &ru) < 0) {
    if (errno != EINTR) throw std::runtime_error("cannot wait for " + program + ": " + std::strerror(errno));
  }
  Measured m;
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  m.max_rss_kb = ru.ru_maxrss;
  if (m.status != 0) {
    std::ifstream in(log, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    m.err = text.str();
  }
  std::filesystem::remove(log);
  return m;
}

std::string mib(long kib) {
  char buf[32];
  // For example, 1536 KiB gives "1.5 MiB".
  std::snprintf(buf, sizeof buf, "%.1f MiB", kib / 1024.0);
  return buf;
}

}  // namespace bench
