// mqtt_installer: adds the MQTT side to the install folder in the working folder.
#include <iostream>

#include "installers/mqtt_setup.hpp"
#include "trend_common/program.hpp"
#include "util/args.hpp"
#include "version/version.hpp"

int main(int argc, char** argv) {
  if (trend::answer_version(util::program_arguments(argc, argv), "mqtt_installer", std::cout)) return 0;
  return trend::run_main(std::cout, std::cerr,
                         [&] { return installers::installer_main(argv[0], std::cout, installers::mqtt_setup); });
}
