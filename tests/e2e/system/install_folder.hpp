#pragma once
// An install folder made the way a user makes one: the built programs
// copied in, the installers run there, and the written scripts started with
// bash in the bare environment that cron gives a job.

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "util/process.hpp"

namespace system_test {

/// The path of a built program; throws std::runtime_error when this build
/// has no such program.
std::string program_path(const std::string& name);

/// The seven programs of the toolkit.
extern const std::vector<std::string> PROGRAMS;

/// Time zone of every run: fixed, without daylight saving, so that the
/// expected times do not depend on the machine.
inline constexpr const char* TEST_TZ = "JST-9";
inline constexpr long TEST_TZ_OFFSET = 9 * 3600;

class InstallFolder {
 public:
  /// Makes `<temp>/<name>` and copies `programs` (by default the seven
  /// programs) into it.
  explicit InstallFolder(const std::string& name, const std::vector<std::string>& programs = PROGRAMS);

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  const std::filesystem::path& temp() const { return temp_.path(); }

  /// Runs a program or script of the install folder with the install folder
  /// as working folder (as a user would after cd).
  util::ProcessResult run_here(const std::string& name, const std::vector<std::string>& args = {}) const;

  /// Runs `script` (a name in the install folder) with /bin/bash from the
  /// root folder, in an environment holding only PATH, HOME, SHELL, LOGNAME
  /// and TZ, as cron starts a job (and the test's settle_setting).
  util::ProcessResult run_as_cron(const std::string& script, const std::vector<std::string>& args = {}) const;

 private:
  testing_support::TempDir temp_;
  std::filesystem::path path_;
};

/// "TRM_PICKER_SETTLE_SECONDS=<value>" when the test runs with that variable
/// set (ctest sets it for every test), for runs in an environment of their
/// own; none otherwise.
std::vector<std::string> settle_setting();

/// Run options with a working folder and extra environment entries.
util::RunOptions run_in(const std::filesystem::path& cwd, std::vector<std::string> env = {});

/// A run's status and outputs, for failure messages.
std::string describe(const util::ProcessResult& r);

}  // namespace system_test
