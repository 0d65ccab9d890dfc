#pragma once
// Running the plug-in scripts: the five calls of a run, the error report of
// a failing script and the echo of the closing script.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "picker/new_files.hpp"
#include "picker/records_by_path.hpp"
#include "trend_common/platform.hpp"
#include "trend_common/program.hpp"
#include "trend_common/run_lock.hpp"
#include "trend_common/schema.hpp"

namespace util {
class Appender;
}

namespace picker {

/// A plug-in script that failed or could not be started; the error report
/// has been written already. what() is "Error in child process".
class PluginError : public std::runtime_error {
 public:
  PluginError() : std::runtime_error("Error in child process") {}
};

/// Where and how the scripts run.
struct PluginEnv {
  const trend::Platform* platform = &trend::CURRENT_PLATFORM;  ///< names, quotes, JSON escaping
  std::filesystem::path work_dir;                              ///< the install folder; empty for the current folder
  std::ostream* out = nullptr;                                 ///< echo of the closing script
  std::ostream* err = nullptr;                                 ///< error reports
  /// The run's lock, handed down to every script; none for no lock.
  const trend::RunLock* run_lock = nullptr;
  /// When set, counts every script that exec_cmd starts (or tries to), and
  /// every append that the picker made in place of a standard script.
  std::uint64_t* scripts_started = nullptr;
  /// When set, a signal number other than 0 in it asks the run to stop
  /// after the record in hand (SIGTERM, SIGINT).
  const std::atomic<int>* stop_signal = nullptr;
  /// When set, counts every append that the picker made in place of a
  /// standard script (plugin_standard.hpp).
  std::uint64_t* standard_appends = nullptr;
  /// When set, the picker's own appends of a tag go through it (files kept
  /// open between them); the tag closes it before its rows are flushed.
  util::Appender* appender = nullptr;

  /// The file `path` of the install folder (trend::path_in).
  std::filesystem::path at(std::string_view path) const { return trend::path_in(work_dir, path); }
};

/// The outcome of one script: exit status and decoded outputs.
struct ExecResult {
  int status = 0;
  std::string out;
  std::string err;
};

/// Decodes script output: UTF-8 with escapes, or, when either text is not
/// valid UTF-8, both as code page 932 with escapes.
std::pair<std::string, std::string> decode_outputs(const std::string& out, const std::string& err);

/// Runs the plug-in script `name` (without prefix and extension) with
/// `args` if it exists in the work folder; a missing script gives status 0
/// and empty outputs. On Linux the script is started directly with `args` as
/// its argument vector. On Windows the command line display (with `args` as
/// they stand, which must be safe for cmd: see windows_line_argument) goes
/// to cmd, and the environment entries trend::PLUGIN_ARG_ENV carry `exact`
/// (the arguments' own texts; `args` when empty), empty entries for a call
/// without arguments.
/// On Windows each CR LF of the decoded outputs becomes LF: the standard
/// streams that the outputs are written to turn LF into CR LF again.
/// A status other than 0, or a script that cannot be started, writes the
/// error report to env.err and throws PluginError. After the closing script
/// its command line and output are echoed on env.out.
ExecResult exec_cmd(const PluginEnv& env, std::string_view name, const std::vector<std::string>& args,
                    const std::vector<std::string>& exact = {});

/// The opening and closing calls of a run.
void send_open(const PluginEnv& env);
void send_close(const PluginEnv& env);

/// All calls of one tag: the CSV header once, then JSON and CSV data per
/// record in new_files order; nothing for a tag without new records. The CSV
/// rows use UTC when `csv_time_utc`, else the fixed `offset_seconds`.
/// Returns the number of records whose calls were made: all of them, unless
/// env.stop_signal asked to stop, which is looked at before each record. A
/// record whose script fails once a stop was asked for (the signal reached
/// the script too) ends the calls and is not counted.
/// The JSON and CSV data scripts are looked up once, at the start: one
/// that appears during the tag runs from the next tag on, one that goes
/// is not started again. Which of the three are the standard scripts is
/// told then too (find_standard_scripts): the picker does their appends
/// itself for the whole tag (plugin_standard.hpp), and runs a standard
/// script only for a call whose append it cannot make exactly as the script.
std::size_t send_data(const PluginEnv& env, const std::string& tag, const NewFiles& new_files,
                      const RecordsByPath& records, bool csv_time_utc, long offset_seconds);

}  // namespace picker
