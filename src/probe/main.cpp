// mqtt_conf_probe [settings file]: tries the MQTT settings before the
// forwarder depends on them.

#include <signal.h>

#include <iostream>
#include <string>
#include <vector>

#include "probe/probe.hpp"
#include "trend_common/program.hpp"

int main(int argc, char** argv) {
  // A broker that drops the connection must not end the process by SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv + 1, argv + argc);
  return trend::run_main(std::cout, std::cerr, [&] { return probe::test(args, std::cout, std::cerr); });
}
