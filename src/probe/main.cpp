// mqtt_conf_probe [settings file]: tries the MQTT settings before the
// forwarder depends on them.

#include <iostream>
#include <string>
#include <vector>

#include "probe/probe.hpp"
#include "trend_common/program.hpp"
#include "util/system.hpp"

int main(int argc, char** argv) {
  // A broker that drops the connection must not end the process.
  util::ignore_broken_pipe();
  const std::vector<std::string> args(argv + 1, argv + argc);
  return trend::run_main(std::cout, std::cerr, [&] { return probe::test(args, std::cout, std::cerr); });
}
