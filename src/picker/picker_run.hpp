#pragma once
// One picker run: configuration and command line, tag folders, new
// measurement files per tag, plug-in calls, last-processed marks and the
// run's report.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "picker/plugin.hpp"
#include "trend_common/local_tz.hpp"
#include "trend_common/platform.hpp"

namespace picker {

/// Ends the run with `status` once the closing script has run (configuration,
/// argument and usage errors, the help option).
struct ExitRequest {
  int status;
};

/// What a run needs from its process.
struct RunContext {
  const trend::Platform* platform = &trend::CURRENT_PLATFORM;
  std::filesystem::path work_dir;  ///< the install folder; empty for the current folder
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  trend::LocalTz local_tz;                              ///< LOCAL_TZ, taken at program start
  std::function<double()> clock;                        ///< wall clock, seconds; now_seconds when empty

  PluginEnv plugin_env() const { return {platform, work_dir, out, err}; }
  /// `path` as seen from the work folder.
  std::filesystem::path at(const std::string& path) const;
  double now() const;
};

/// Lines 1 and 2 of the site configuration file.
struct Conf {
  std::optional<std::string> data_folder;  ///< data root joined with "data"; none without a file
  bool csv_time_utc = false;
};

/// The run state: tag folders in order and the CSV time flag.
struct Args {
  std::vector<std::string> data_dir;
  bool csv_time_utc = false;
};

/// A last-processed mark. With an offset, `micros` counts UTC microseconds
/// since the epoch; without one it holds the wall-clock fields as if UTC.
struct Mark {
  std::int64_t micros = 0;
  std::optional<long> offset_seconds = 0L;
};

/// Reads a mark text: "YYYY-MM-DD", optionally one separator character and
/// "HH", "HH:MM" or "HH:MM:SS" (seconds with 3 or 6 fraction digits), then
/// optionally "+HH:MM" or "-HH:MM". Empty when the text does not read so.
std::optional<Mark> parse_mark(std::string_view text);

/// Reads the site configuration (CONF_FILE of the platform in the work
/// folder). Prints the warning for a missing file; throws ExitRequest{-1}
/// after the CONFIG ERROR message when the data folder is not a folder.
Conf get_conf(const RunContext& ctx);

/// get_conf, the command line (arguments after the program name) and the
/// tag folder selection. Throws ExitRequest for help (0), usage errors (2)
/// and argument errors (-1); std::runtime_error when there is no data folder.
Args arg_parser(const RunContext& ctx, const std::vector<std::string>& args);

/// Creates the control folder, runs arg_parser and prints the settings report.
Args setup(const RunContext& ctx, const std::vector<std::string>& args);

/// Tag -> tag folder, in folder order.
std::vector<std::pair<std::string, std::string>> mk_dir_dct(const Args& args);

/// The tag's mark, or UNIXTIME_EPOCH when it has none or an unreadable text.
/// Throws util::IoError when the mark exists but cannot be read.
Mark get_last_ts(const RunContext& ctx, const std::string& tag);

/// The measurement files of a tag folder, in listing order.
std::vector<std::string> find_data(const RunContext& ctx, const std::string& folder);

/// The new measurement files of a tag folder (later than `mark`), sorted by
/// measurement time (stable), and the records by file path.
std::pair<FileIndex, DataDict> fetch_data(const RunContext& ctx, const std::string& folder, const Mark& mark);

/// Writes the tag's mark (UTC, "+00:00") by replacing the file atomically.
void updt_last_ts(const RunContext& ctx, const std::string& tag, std::int64_t utc_seconds);

/// The whole run with its closing script; returns the exit status.
int run_picker(const RunContext& ctx, const std::vector<std::string>& args);

/// The failure report of a failure that ended the run: "Uncaught exception:
/// %s" with the innermost message, then the steps that led to it.
void write_failure_report(std::ostream& err, const std::exception_ptr& failure);

}  // namespace picker
