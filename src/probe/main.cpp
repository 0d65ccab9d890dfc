// mqtt_conf_probe [settings file]: tries the MQTT settings before the
// forwarder depends on them.

#include <signal.h>

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "probe/probe.hpp"

int main(int argc, char** argv) {
  // A broker that drops the connection must not end the process by SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    return probe::test(args, std::cout, std::cerr);
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << e.what() << "\n";
    return 1;
  }
}
