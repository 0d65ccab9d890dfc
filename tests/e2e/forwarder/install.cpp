/*
 * Builds the input of a forwarder run and starts the program on it. The row and queue-line
 * builders make the bytes, Install puts them into its temporary folder, and run() starts the
 * binary with that folder as working directory, so settings and queue must be written before it.
 */
#include "install.hpp"

#include <mosquitto.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "util/text.hpp"

namespace forwarder_e2e {

std::string json_row(int n, const std::string& tag) {
  return "{\"Tag\":\"" + tag +
         "\",\"MeasureTime\":\"2024-05-01T10:00:00+00:00\",\"Ident\":\"dev\\u00e9\",\"Seq\":" + std::to_string(n) +
         ",\"AccRMS_X\":0.0125,\"VelPeak_Z\":1.10,\"Temp\":25.0}";
}

std::string queue_line(const std::string& tag, const std::string& row) { return tag + "\a;\a" + row + "\n"; }

void Install::settings(int port, const std::string& more) const {
  write("mqtt_forwarder.conf", "client_id = fwd_e2e_" + std::to_string(::getpid()) +
                                   "\nborker_host = 127.0.0.1\nborker_port = " + std::to_string(port) +
                                   "\ntopic = " + TOPIC + "\nconection_user =\nconection_pw =\ncert_file =\n" + more);
}

void Install::write(const std::string& name, const std::string& bytes) const {
  testing_support::write_bytes(dir / name, bytes);
}

std::string Install::read(const std::string& name) const { return testing_support::read_bytes(dir / name); }

bool Install::exists(const std::string& name) const { return std::filesystem::exists(dir / name); }

util::ProcessResult Install::run() const {
  util::RunOptions opts;
  opts.cwd = dir.path();
  return util::run_process(MQTT_FORWARDER_BIN, {}, opts);
}

std::string connected_line(int port) {
  return "## Connecting to \"127.0.0.1:" + std::to_string(port) + "\"  <Connection Accepted.>";
}

}  // namespace forwarder_e2e
