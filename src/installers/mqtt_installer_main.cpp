// mqtt_installer: adds the MQTT side to the install folder in the working folder.
#include "installers/mqtt_setup.hpp"
#include "version/version.hpp"

int main(int argc, char** argv) {
  return trend::run_program(argc, argv, "mqtt_installer", trend::answer_version, installers::mqtt_setup_program);
}
