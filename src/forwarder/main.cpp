// mqtt_forwarder: sends the queued rows of the install folder (the working
// folder) to the broker.
#include <iostream>

#include "forwarder/forwarder.hpp"
#include "trend_common/program.hpp"

int main() {
  return trend::run_main(std::cout, std::cerr, [] { return forwarder::run(forwarder::RunOptions{}, std::cout, std::cerr); });
}
