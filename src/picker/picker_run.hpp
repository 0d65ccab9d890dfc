#pragma once
// One picker run: configuration and command line, the new measurement
// files per tag, plug-in calls and the run's report. Marks, tag folders and
// the failure report have files of their own.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "picker/failure_report.hpp"
#include "picker/marks.hpp"
#include "picker/run_context.hpp"
#include "picker/tag_folders.hpp"

namespace picker {

/// Lines 1 and 2 of the site configuration file.
struct Conf {
  std::optional<std::string> data_folder;  ///< data root joined with "data"; none without a file
  bool csv_time_utc = false;
};

/// Reads the site configuration (CONF_FILE of the platform in the work
/// folder). Prints the warning for a missing file; throws trend::Exit{-1}
/// after the CONFIG ERROR message when the data folder is not a folder.
Conf get_conf(const RunContext& ctx);

/// get_conf, the command line (arguments after the program name) and the
/// tag folder selection. Throws trend::Exit for help (0), usage errors (2)
/// and argument errors (-1); std::runtime_error when there is no data folder.
Args read_run_settings(const RunContext& ctx, const std::vector<std::string>& args);

/// Creates the control folder, runs read_run_settings and prints the settings report.
Args setup(const RunContext& ctx, const std::vector<std::string>& args);

/// The whole run with its closing script, inside the install folder's run
/// lock; returns the exit status: INCOMPLETE_STATUS after a failure report
/// or when a file was set aside, unless the closing script failed (1). When another run holds the lock, the run
/// does nothing (no script, no mark): it prints the BUSY line on standard
/// error and throws trend::Exit{trend::BUSY_STATUS}.
int run_picker(const RunContext& ctx, const std::vector<std::string>& args);

}  // namespace picker
