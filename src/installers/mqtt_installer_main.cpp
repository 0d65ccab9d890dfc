// mqtt_installer: adds the MQTT side to the install folder in the working folder.
#include <iostream>

#include "installers/mqtt_setup.hpp"

int main(int, char** argv) { return installers::installer_main(argv[0], std::cout, std::cerr, installers::mqtt_setup); }
