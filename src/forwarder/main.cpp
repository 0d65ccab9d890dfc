// mqtt_forwarder: sends the queued rows of the install folder (the working
// folder) to the broker.
#include <cstdlib>
#include <iostream>

#include "forwarder/forwarder.hpp"
#include "util/system.hpp"
#include "trend_common/program.hpp"

int main() {
  forwarder::RunOptions options;
  // SIGTERM and SIGINT stop the sending in order; before it starts nothing
  // is written yet, and the process ends as the signal would end it.
  // The watcher thread outlives main: the request is never freed.
  auto* stop = new forwarder::StopRequest;
  options.stop = stop;
  util::handle_stop_signals([stop](int signal) {
    if (stop->request(signal) == forwarder::StopRequest::Phase::before_sending) util::die_of_signal(signal);
  });
  // Started by the picker's closing script: the picker's lock.
  if (const char* lock = std::getenv(trend::RUN_LOCK_ENV)) options.inherited_lock = lock;
  return trend::run_main(std::cout, std::cerr, [&] { return forwarder::run(options, std::cout, std::cerr); });
}
