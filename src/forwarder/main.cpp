// mqtt_forwarder: sends the queued rows of the install folder (the working
// folder) to the broker.
#include "forwarder/program.hpp"
#include "version/version.hpp"

int main(int argc, char** argv) {
  return trend::run_program(argc, argv, "mqtt_forwarder", trend::answer_version, forwarder::forwarder_program);
}
