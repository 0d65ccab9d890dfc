// mqtt_conf_probe [settings file]: tries the MQTT settings before the
// forwarder depends on them.
#include "probe/probe.hpp"
#include "version/version.hpp"

int main(int argc, char** argv) {
  return trend::run_program(argc, argv, "mqtt_conf_probe", trend::answer_version, probe::probe_program);
}
