#include "forwarder/program.hpp"

#include <cstdlib>

#include "forwarder/forwarder.hpp"
#include "trend_common/run_lock.hpp"
#include "util/private_file.hpp"
#include "util/system.hpp"

namespace forwarder {

namespace {

// SIGTERM and SIGINT stop the sending in order. Before it starts nothing is
// written yet, and the process ends as the signal would end it. A signal
// handler can reach only what lives for the whole process.
StopRequest stop_request;

void on_stop_signal(int signal) {
  if (stop_request.request(signal) == StopRequest::Phase::before_sending) util::end_as_signal(signal);
}

}  // namespace

int forwarder_program(const trend::ProgramContext& process, const std::vector<std::string>&) {
  RunOptions options;
  options.stop = &stop_request;
  util::on_stop_signals(on_stop_signal);
  // Started by the picker's closing script: the picker's lock.
  if (const char* lock = std::getenv(trend::RUN_LOCK_ENV)) options.inherited_lock = lock;
  // Trend rows, marks, queue lines and backups get no more access than the
  // install folder gives.
  util::narrow_new_file_modes(process.at("."));
  return run(options, *process.out, *process.err);
}

}  // namespace forwarder
