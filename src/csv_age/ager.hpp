#pragma once
// The ager run: backs every trend CSV file up and drops its rows older than
// the configured age.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "trend_common/platform.hpp"
#include "trend_common/program.hpp"
#include "trend_common/run_lock.hpp"

namespace csv_age {

/// Built-in defaults of the age in days and the keep count of backups.
inline constexpr std::int64_t DEFAULT_AGE = 400;
inline constexpr std::int64_t DEFAULT_NUM_BKUP = 3;

/// Default of AgerContext::busy_wait, and the pause between two tries.
inline constexpr std::chrono::milliseconds BUSY_WAIT{3000};
inline constexpr std::chrono::milliseconds BUSY_PAUSE{100};

/// The defaults that the site configuration file gives the command line.
struct AgerConf {
  std::int64_t age = DEFAULT_AGE;
  std::int64_t num_bkup = DEFAULT_NUM_BKUP;
};

/// The run settings, fixed before the first file is touched.
struct AgerArgs {
  std::vector<std::string> csv_file;  ///< paths as shown, relative to the working folder
  bool one_file = false;              ///< the path came from the command line
  std::int64_t age = DEFAULT_AGE;
  std::int64_t num_bkup = DEFAULT_NUM_BKUP;
};

/// Where a run works and what it talks to (the program's context), and how
/// long it waits.
struct AgerContext : trend::ProgramContext {
  AgerContext() = default;
  explicit AgerContext(const trend::ProgramContext& process) : trend::ProgramContext(process) {}

  /// Longest wait for the install folder's run lock.
  std::chrono::milliseconds lock_wait = trend::RUN_LOCK_WAIT;
  /// How long the rewrite of a trend file that another program holds open
  /// (a spreadsheet that shows it) is tried again before it counts as a
  /// failure to rewrite that file.
  std::chrono::milliseconds busy_wait = BUSY_WAIT;
};

/// Reads lines 1 to 4 of the site configuration file in the working folder.
/// A missing file prints the CONFIG WARNING and an empty line on standard
/// error and gives the defaults. A line 1 that names no folder prints the
/// CONFIG ERROR and throws trend::Exit{-1}. Lines 2 to 4 are read in order; a
/// missing line, or a line 3 or 4 that is no whole number, leaves it and
/// every later line at its default. Throws util::IoError when the file
/// exists but cannot be read.
AgerConf get_conf(const AgerContext& ctx);

/// Reads the configuration, parses `args` (the arguments after the program
/// name) and builds the file list. Help: printed on standard output, then
/// trend::Exit{0}. Usage errors: the usage message on standard error, then
/// trend::Exit{2}. A one-file path that is no existing ".csv" file and an
/// empty trend folder: their message, then trend::Exit{-1}. A trend folder that cannot
/// be listed throws util::IoError.
AgerArgs read_run_settings(const AgerContext& ctx, const std::vector<std::string>& args);

/// The settings report.
void print_settings(const AgerContext& ctx, const AgerArgs& args);

/// read_run_settings, then the settings report: the settings of the run.
AgerArgs setup(const AgerContext& ctx, const std::vector<std::string>& args);

/// The age limit in whole seconds since the epoch: `now` minus `age` days
/// plus one second. Throws std::runtime_error when it falls outside the years
/// 1 to 9999.
std::int64_t age_limit(std::int64_t now, std::int64_t age);

/// The whole run, inside the working folder's run lock; returns 0. Ends
/// early by trend::Exit (see read_run_settings; trend::BUSY_STATUS when the lock
/// stayed taken for ctx.lock_wait) and throws on every other failure, for
/// trend::run_main to report.
int run_ager(const AgerContext& ctx, const std::vector<std::string>& args);

/// The program in its process: the files it creates get no more access
/// than the install folder gives (util::narrow_new_file_modes), then
/// run_ager with the default waits.
int ager_program(const trend::ProgramContext& process, const std::vector<std::string>& args);

}  // namespace csv_age
