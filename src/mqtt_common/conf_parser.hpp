#pragma once
// The MQTT settings file "mqtt_forwarder.conf": a key = value text file that
// names the broker, the client, its credentials and TLS file, the topic,
// the QoS and the rate limit. conf_parser reads it into an ordered record.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "trend_common/platform.hpp"

namespace mqtt_common {

/// Path of the settings file in the working folder (the install folder).
inline constexpr const char* DEFAULT_CONF = trend::MQTT_CONF;

/// A value of the settings record: absent (std::monostate), a text, or an
/// integer (only for borker_port, qos and limit_kbytes_s).
using ConfValue = std::variant<std::monostate, std::string, std::int64_t>;

/// One entry of the settings record.
struct ConfEntry {
  std::string key;
  ConfValue value;
};

/// The settings record: ordered entries. The seven keys client_id,
/// borker_host, borker_port, topic, conection_user, conection_pw and
/// cert_file always come first, in that order (absent until set); qos, clean
/// and limit_kbytes_s follow only when the file sets them, in the order of
/// their first occurrence.
class Conf {
 public:
  /// A record holding the seven fixed keys, each absent.
  Conf();

  /// Every entry in record order.
  const std::vector<ConfEntry>& entries() const { return entries_; }

  /// The value of `key`, or nullptr when the key is not in the record.
  const ConfValue* find(std::string_view key) const;

  /// Sets `key` to `value`: in place when the key is in the record already,
  /// otherwise as a new entry at the end.
  void set(std::string_view key, ConfValue value);

  /// The text value of `key`; empty when the key is missing, absent or not
  /// a text.
  std::optional<std::string> text(std::string_view key) const;

  /// The integer value of `key`; empty when the key is missing, absent or
  /// not an integer.
  std::optional<std::int64_t> integer(std::string_view key) const;

  // Typed views of the keys as their users read them. The required keys are
  // guaranteed present by conf_parser; on a hand-made record a missing one
  // reads as "" (texts) or 0 (the port).
  std::string client_id() const;
  std::string host() const;
  int port() const;
  std::string topic() const;
  /// qos, 0 when the file does not set it.
  int qos() const;
  /// clean: true unless set and, in lower case, not "true".
  bool clean() const;
  /// limit_kbytes_s, empty (no limit) when the file does not set it.
  std::optional<int> limit_kbytes_s() const;

  /// What the reader found doubtful, one text a line (without a prefix):
  /// lines that name a setting but set none, a user name without a password
  /// or a password without a user name.
  const std::vector<std::string>& warnings() const { return warnings_; }
  void warn(std::string text) { warnings_.push_back(std::move(text)); }

 private:
  std::vector<ConfEntry> entries_;
  std::vector<std::string> warnings_;
};

/// A bad or missing setting. what() is the exact message, e.g.
/// bad value "0" for borker_port   or   mqtt_conf["topic"] missing
class ConfValueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Reads the settings file `input_file` and returns the settings record.
/// Throws util::IoError (its message names the file) when the file cannot be
/// opened or read, and ConfValueError for the first bad integer value (the
/// reading stops at that line) or, after the last line, for the first of
/// client_id, borker_host, borker_port, topic that is absent or empty.
/// Prints nothing.
Conf conf_parser(const std::filesystem::path& input_file = DEFAULT_CONF);

/// The reading rules of conf_parser applied to the raw bytes of a file:
/// a byte-order mark at the start is skipped; invalid UTF-8 becomes U+FFFD
/// (one per maximal bad subsequence); lines end at LF, CR LF, CR, VT, FF,
/// 0x1C-0x1E, NEL, U+2028, U+2029; "#" starts a comment; a line splits at
/// its first "=" (a value may hold "="); key and value lose surrounding
/// Unicode white space; keys match exactly; the last line of a key wins.
/// Lines that name a key but set none, and a user name without a password
/// (or the reverse), are in Conf::warnings().
Conf conf_parse_bytes(std::string_view bytes);

}  // namespace mqtt_common
