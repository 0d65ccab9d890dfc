#pragma once
// A TCP relay on 127.0.0.1 between an MQTT client and a broker that cuts the
// connection at chosen moments: after the n-th packet of a kind in one
// direction, or on request. While cut it refuses new connections (its
// listener is closed), as a relay that was killed and restarted would.
//
// It forwards whole MQTT packets, so that a cut falls between two packets:
// "after the 40th PUBREC reached the client" then means that the client got
// that PUBREC and the broker never sees the PUBREL that answers it.

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace testing_support {

/// MQTT control packet types (the high nibble of the first header byte).
enum class PacketType : int { PUBLISH = 3, PUBACK = 4, PUBREC = 5, PUBREL = 6, PUBCOMP = 7 };

/// Which way a packet goes.
enum class Direction : int { ToBroker = 0, ToClient = 1 };

/// When to cut: once `count` packets of `type` went `direction` (counted
/// from the relay's start, over all connections), right after the last of
/// them was passed on. The connection is closed and the listener stays
/// closed for `down`.
struct CutRule {
  Direction direction = Direction::ToBroker;
  PacketType type = PacketType::PUBLISH;
  int count = 0;
  std::chrono::milliseconds down{2000};
};

class Relay {
 public:
  /// Listens on a free loopback port and relays each connection to
  /// 127.0.0.1:`target_port`.
  explicit Relay(int target_port);
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  int port() const { return port_; }

  /// Adds a cut; rules fire once each, in any order.
  void cut_when(const CutRule& rule);
  /// Cuts every connection now and refuses new ones for `down`.
  void cut_now(std::chrono::milliseconds down);

  /// Packets of `type` passed on in `direction` so far.
  int packets(Direction direction, PacketType type) const;
  /// Cuts made so far.
  int cuts() const { return cuts_.load(); }
  /// Client connections accepted so far.
  int connections() const { return connections_.load(); }

 private:
  struct Pipe;
  void serve();
  void open_listener();
  void close_all();
  // Passes whole packets from `from` to `to`; false when the pair ends.
  bool pump(Pipe& pipe, Direction direction);

  int target_port_;
  int port_ = 0;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  std::atomic<int> cuts_{0};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<CutRule> rules_;
  std::chrono::steady_clock::time_point down_until_{};
  bool cut_requested_ = false;
  std::chrono::milliseconds requested_down_{0};
  int counts_[2][16] = {};
  std::vector<Pipe*> pipes_;
  std::thread thread_;
};

}  // namespace testing_support
