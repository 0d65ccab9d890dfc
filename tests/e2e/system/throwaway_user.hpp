#pragma once
// A user made for one test with useradd and removed with userdel -r: the
// other local user of the tests that need two.

#include <string>
#include <vector>

#include "util/process.hpp"

namespace system_test {

class ThrowawayUser {
 public:
  /// Makes a user named `prefix` and a number of this process; each suite
  /// has a prefix of its own, so that suites running side by side never
  /// take the same name. Throws std::runtime_error when not run as root or
  /// when useradd fails.
  explicit ThrowawayUser(const std::string& prefix);
  ~ThrowawayUser();
  ThrowawayUser(const ThrowawayUser&) = delete;
  ThrowawayUser& operator=(const ThrowawayUser&) = delete;

  const std::string& name() const { return name_; }

  /// Runs /bin/bash with `args` as this user, from the root folder.
  util::ProcessResult bash(const std::vector<std::string>& args) const;

  /// The argument vector (runuser first) that runs /bin/bash with `args`
  /// as this user: for a process started in the background.
  std::vector<std::string> bash_argv(const std::vector<std::string>& args) const;

  /// The user's crontab as root reads it.
  std::string crontab() const;

 private:
  std::string name_;
};

}  // namespace system_test
