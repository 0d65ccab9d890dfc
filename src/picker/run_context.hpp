#pragma once
// What a picker run needs from its process: the program context
// (platform, install folder, streams, clock), LOCAL_TZ and the run's own
// settings.

#include <atomic>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "picker/arrival.hpp"
#include "picker/plugin.hpp"
#include "trend_common/local_tz.hpp"
#include "trend_common/platform.hpp"
#include "trend_common/program.hpp"

namespace picker {

/// The run state: tag folders in order and the CSV time flag.
struct Args {
  std::vector<std::string> data_dir;
  bool csv_time_utc = false;
};

struct GatherStats;

/// What a run needs from its process: the program's context and the
/// picker's own.
struct RunContext : trend::ProgramContext {
  RunContext() = default;
  explicit RunContext(const trend::ProgramContext& process) : trend::ProgramContext(process) {}

  trend::LocalTz local_tz;                   ///< LOCAL_TZ, taken at program start
  const trend::RunLock* run_lock = nullptr;  ///< the run's lock, set by run_picker
  unsigned read_threads = 0;                 ///< threads that read measurement files; 0: default_read_threads()
  /// The settle time: a measurement file changed less long ago before its
  /// tag's listing may still be arriving (its tag stops before it) and is
  /// not indexed.
  double settle_seconds = SETTLE_SECONDS;
  GatherStats* gather_stats = nullptr;       ///< when set, gathering adds its counts here
  /// Scripts started so far in the run, set by run_picker; without it every
  /// mark is written after a flush of the file system.
  std::uint64_t* scripts_started = nullptr;
  /// When set, counts the files that the run set aside (set_aside).
  std::uint64_t* set_aside_count = nullptr;
  /// When set, the number of a signal that asked the run to stop (0: none):
  /// the run ends after the record in hand, with its mark, and the closing
  /// script still runs.
  const std::atomic<int>* stop_signal = nullptr;
  /// Run once the run holds the install folder, before it says anything
  /// (the job script's logs start afresh there: trend::JOB_LOGS_ENV); `early`, what
  /// the process had to say before, follows it (or the busy answer).
  std::function<void()> start_logs;
  std::string early;

  PluginEnv plugin_env() const { return {platform, work_dir, out, err, run_lock, scripts_started, stop_signal}; }
};

}  // namespace picker
