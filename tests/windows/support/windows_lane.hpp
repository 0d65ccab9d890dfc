#pragma once
// Helpers of the tests that run the Windows programs under Wine: build paths
// as the programs see them, console output, the lane's broker settings and a
// subscriber that collects what the broker delivers.

#include <mosquitto.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "util/process.hpp"

namespace windows_lane {

/// A path of the build (a path of the Linux side) as Wine shows it: on drive
/// Z:, with backslashes.
std::string windows_path(std::string unix_path);

/// Runs a built program (a path of the Linux side) in `dir`.
util::ProcessResult run(const char* program, const std::vector<std::string>& args, const testing_support::TempDir& dir);

/// Console output of a Windows program, its CR LF line ends read as LF.
std::string lf(std::string text);

/// The value of an environment entry that scripts/test-windows sets (the
/// broker's ports, its CA file); adds a test failure when it is missing.
std::string env_or_fail(const char* name);

/// The lines of a settings file of the forwarder and the probe.
std::string settings(int port, const std::string& topic, const std::string& cert_file, const std::string& id);

/// A client subscribed to `topic` on the broker at 127.0.0.1:`port`; it
/// keeps every payload delivered, in order.
class Subscriber {
 public:
  /// Returns once the broker has acknowledged the subscription (or after
  /// 30 s, with a test failure).
  Subscriber(int port, const std::string& topic);
  ~Subscriber();
  Subscriber(const Subscriber&) = delete;
  Subscriber& operator=(const Subscriber&) = delete;

  /// The payloads so far, once there are at least `count` of them or when
  /// `timeout` has passed.
  std::vector<std::string> wait_for(std::size_t count, std::chrono::seconds timeout = std::chrono::seconds(30));

 private:
  mosquitto* m_ = nullptr;
  std::mutex mutex_;
  bool subscribed_ = false;
  std::vector<std::string> payloads_;
};

}  // namespace windows_lane
