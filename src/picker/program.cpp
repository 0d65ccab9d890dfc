#include "picker/program.hpp"

#include <atomic>
#include <cstdlib>
#include <sstream>

#include "picker/arrival.hpp"
#include "picker/picker_run.hpp"
#include "trend_common/run_lock.hpp"
#include "util/private_file.hpp"
#include "util/system.hpp"

namespace picker {

namespace {

// The first SIGTERM or SIGINT asks the run to end after the record in hand
// (its plug-in calls, its mark, then the closing script); a second one ends
// the process at once. A signal handler can reach only what lives for the
// whole process.
std::atomic<int> stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler sets it");

void on_stop_signal(int signal) {
  int none = 0;
  if (!stop_signal.compare_exchange_strong(none, signal)) util::end_as_signal(signal);
}

}  // namespace

int picker_program(const trend::ProgramContext& process, const std::vector<std::string>& args) {
  RunContext ctx(process);
  ctx.local_tz = trend::local_tz_now();
  if (const char* settle = std::getenv(SETTLE_ENV)) {
    if (std::optional<double> seconds = parse_settle_seconds(settle))
      ctx.settle_seconds = *seconds;
    else {
      // Said once the run holds the folder, in the logs of this run.
      std::ostringstream warning;
      warning << "CONFIG WARNING: " << SETTLE_ENV << "(\"" << settle
              << "\") is no number of seconds; the settle time stays " << SETTLE_SECONDS << " s\n\n";
      ctx.early = warning.str();
    }
  }
  if (const char* job = std::getenv(trend::JOB_LOGS_ENV); job && std::string(job) == "1") {
    std::ostream* out = process.out;
    std::ostream* err = process.err;
    ctx.start_logs = [out, err] {
      out->flush();
      err->flush();
      util::empty_output_files();
    };
  }
  ctx.stop_signal = &stop_signal;
  util::on_stop_signals(on_stop_signal);
  // Trend rows, marks, queue lines and backups get no more access than the
  // install folder gives.
  util::narrow_new_file_modes(process.at("."));
  const int status = trend::run_caught(*process.out, *process.err, [&] { return run_picker(ctx, args); });
  // A stopped run ends as the signal ends a process, once its work is in order.
  if (const int signal = stop_signal.load()) {
    process.out->flush();
    process.err->flush();
    util::end_as_signal(signal);
  }
  return status;
}

}  // namespace picker
