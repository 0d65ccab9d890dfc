// mqtt_installer: adds the MQTT side to the install folder in the working folder.
#include <iostream>

#include "installers/mqtt_setup.hpp"
#include "trend_common/program.hpp"

int main(int, char** argv) {
  return trend::run_main(std::cout, std::cerr,
                         [&] { return installers::installer_main(argv[0], std::cout, installers::mqtt_setup); });
}
