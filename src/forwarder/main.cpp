// mqtt_forwarder: sends the queued rows of the install folder (the working
// folder) to the broker.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "forwarder/forwarder.hpp"
#include "trend_common/program.hpp"
#include "util/args.hpp"
#include "util/private_file.hpp"
#include "util/system.hpp"
#include "version/version.hpp"

namespace {

// SIGTERM and SIGINT stop the sending in order. Before it starts nothing is
// written yet, and the process ends as the signal would end it. A signal
// handler can reach only what lives for the whole process.
forwarder::StopRequest stop_request;

void on_stop_signal(int signal) {
  if (stop_request.request(signal) == forwarder::StopRequest::Phase::before_sending) util::end_as_signal(signal);
}

}  // namespace

int main(int argc, char** argv) {
  if (trend::answer_version(util::program_arguments(argc, argv), "mqtt_forwarder", std::cout)) return 0;
  forwarder::RunOptions options;
  options.stop = &stop_request;
  util::on_stop_signals(on_stop_signal);
  // Started by the picker's closing script: the picker's lock.
  if (const char* lock = std::getenv(trend::RUN_LOCK_ENV)) options.inherited_lock = lock;
  // Trend rows, marks, queue lines and backups get no more access than the
  // install folder gives.
  util::narrow_new_file_modes(".");
  return trend::run_main(std::cout, std::cerr, [&] { return forwarder::run(options, std::cout, std::cerr); });
}
