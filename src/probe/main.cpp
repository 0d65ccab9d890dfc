// mqtt_conf_probe [settings file]: tries the MQTT settings before the
// forwarder depends on them.

#include <iostream>
#include <string>
#include <vector>

#include "probe/probe.hpp"
#include "trend_common/program.hpp"
#include "util/args.hpp"
#include "util/system.hpp"

int main(int argc, char** argv) {
  // A broker that drops the connection must not end the process.
  util::ignore_broken_pipe();
  const std::vector<std::string> args = util::program_arguments(argc, argv);
  return trend::run_main(std::cout, std::cerr, [&] { return probe::test(args, std::cout, std::cerr); });
}
