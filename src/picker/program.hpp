#pragma once
// The picker in its process: the settings that come from the environment,
// the stop signals and the job script's logs around run_picker.

#include <string>
#include <vector>

#include "trend_common/program.hpp"

namespace picker {

/// The program: the settle time from SETTLE_ENV (a value that is no number
/// of seconds is said once the run holds the folder, and the default
/// stays), the job logs started afresh when trend::JOB_LOGS_ENV is "1",
/// new files no wider than the install folder, LOCAL_TZ, then run_picker.
/// The first SIGTERM or SIGINT asks the run to end after the record in
/// hand; the process then ends as that signal ends it, once the run's
/// failure, if any, is said. A second one ends the process at once.
int picker_program(const trend::ProgramContext& process, const std::vector<std::string>& args);

}  // namespace picker
