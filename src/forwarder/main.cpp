// mqtt_forwarder: sends the queued rows of the install folder (the working
// folder) to the broker.
#include <cstdlib>
#include <iostream>

#include "forwarder/forwarder.hpp"
#include "trend_common/program.hpp"

int main() {
  forwarder::RunOptions options;
  // Started by the picker's closing script: the picker's lock.
  if (const char* lock = std::getenv(trend::RUN_LOCK_ENV)) options.inherited_lock = lock;
  return trend::run_main(std::cout, std::cerr, [&] { return forwarder::run(options, std::cout, std::cerr); });
}
