#pragma once
// An install folder for forwarder runs: settings for a test broker, the work
// queue, and the built program run in it.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/broker.hpp"
#include "support/temp_dir.hpp"
#include "util/process.hpp"

namespace forwarder_e2e {

inline constexpr const char* TOPIC = "trend/e2e";

/// A JSON row of the picker's form with a running number.
std::string json_row(int n, const std::string& tag = "pump1");

/// A work queue line of `tag` and `row`, LF-terminated.
std::string queue_line(const std::string& tag, const std::string& row);

struct Install {
  testing_support::TempDir dir;

  /// Writes mqtt_forwarder.conf for 127.0.0.1:`port` with `more` lines.
  void settings(int port, const std::string& more = "") const;
  void write(const std::string& name, const std::string& bytes) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;

  /// Runs mqtt_forwarder in the folder.
  util::ProcessResult run() const;
};

/// The connecting line of a successful connection to `port`.
std::string connected_line(int port);

}  // namespace forwarder_e2e
