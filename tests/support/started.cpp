/*
 * Spawns a program as leader of its own process group and tracks it through pid_. A positive pid_
 * means the child is not reaped yet; wait() reaps it, stores the status and sets pid_ to 0.
 * Signals to the group must therefore come before wait().
 */
#include "support/started.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <sys/wait.h>

#include "util/fs.hpp"

extern char** environ;

namespace testing_support {

Started::Started(const std::vector<std::string>& argv, const std::filesystem::path& log_base)
    : out_(log_base.string() + ".out"), err_(log_base.string() + ".err") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // With a group id of 0 the child's group id equals its own pid, which is why kill(-pid_) reaches
  // it and not the test runner.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int rc = posix_spawn(&pid_, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw std::runtime_error("cannot start " + argv.at(0));
}

Started::~Started() {
  if (pid_ > 0) {
    ::kill(-pid_, SIGKILL);
    wait();
  }
}

void Started::kill_group() {
  if (pid_ > 0) ::kill(-pid_, SIGKILL);
}

int Started::wait() {
  if (pid_ <= 0) return status_;
  int st = 0;
  while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
  }
  pid_ = 0;
  // An exit with code 3 gives 3; a death by SIGKILL gives -9. Later calls return this stored
  // value.
  status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
  return status_;
}

std::string Started::out() const { return util::read_file_if_exists(out_).value_or(""); }
std::string Started::err() const { return util::read_file_if_exists(err_).value_or(""); }

}  // namespace testing_support
