#include "throwaway_user.hpp"

#include <unistd.h>

#include <random>
#include <stdexcept>

#include "install_folder.hpp"
#include "support/broker.hpp"

namespace system_test {

using testing_support::require_tool;

ThrowawayUser::ThrowawayUser(const std::string& prefix) {
  if (::geteuid() != 0)
    throw std::runtime_error("this test creates a user and must run as root (as scripts/test does in CI)");
  std::random_device rd;
  name_ = prefix + std::to_string(::getpid() % 100000) + "x" + std::to_string(rd() % 1000);
  // Another test may hold the lock on the user database for a moment.
  util::ProcessResult r;
  for (int attempt = 0; attempt < 20; ++attempt) {
    r = util::run_process(require_tool("useradd"), {"-m", "-s", "/bin/bash", name_});
    if (r.status == 0) return;
    ::usleep(250000);
  }
  throw std::runtime_error("useradd " + name_ + " failed: " + r.err);
}

ThrowawayUser::~ThrowawayUser() {
  util::run_process(require_tool("crontab"), {"-r", "-u", name_});
  util::run_process(require_tool("userdel"), {"-r", name_});
}

std::vector<std::string> ThrowawayUser::bash_argv(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {require_tool("runuser"), "-u", name_, "--", "/bin/bash"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

util::ProcessResult ThrowawayUser::bash(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = bash_argv(args);
  const std::string program = argv.front();
  argv.erase(argv.begin());
  return util::run_process(program, argv, run_in("/"));
}

std::string ThrowawayUser::crontab() const {
  util::ProcessResult r = util::run_process(require_tool("crontab"), {"-l", "-u", name_});
  return r.status == 0 ? r.out : "";
}

}  // namespace system_test
