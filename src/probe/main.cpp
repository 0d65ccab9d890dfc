// mqtt_conf_probe [settings file]: tries the MQTT settings before the
// forwarder depends on them.

#include <iostream>
#include <string>
#include <vector>

#include "probe/probe.hpp"
#include "trend_common/program.hpp"
#include "util/args.hpp"
#include "util/system.hpp"
#include "version/version.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args = util::program_arguments(argc, argv);
  if (trend::answer_version(args, "mqtt_conf_probe", std::cout)) return 0;
  // A broker that drops the connection must not end the process.
  util::ignore_broken_pipe();
  return trend::run_main(std::cout, std::cerr, [&] { return probe::test(args, std::cout, std::cerr); });
}
