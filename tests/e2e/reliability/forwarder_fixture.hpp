#pragma once
// An install folder for the forwarder with a work queue of numbered rows,
// and the bookkeeping that tells, after runs, which rows reached the broker
// how often and which are still queued.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "trace.hpp"

namespace reliability {

struct QueueContent {
  int rows_per_tag = 6;
  std::vector<std::string> tags = {"Pump1", "Pump2"};
  /// A row of the second tag (1-based) whose JSON text is broken: it moves
  /// to the torn lines and the rows after it go out; 0 for none.
  int broken_row_in_second_tag = 0;
  int qos = 1;
  /// limit_kbytes_s; 0 for none.
  int limit_kbytes_s = 0;
  /// Pads each row to about this many bytes of payload.
  std::size_t payload_bytes = 0;
};

/// Writes mqtt_forwarder.conf (client ID `client_id`, topic `topic`) and the
/// work queue into `dir`. Returns the numbers of the rows written (every
/// row carries its number as "Seq").
std::vector<int> make_forwarder_install(const std::filesystem::path& dir, int port, const std::string& topic,
                                        const std::string& client_id, const QueueContent& content);

/// The row numbers ("Seq") of each text, by number: how often each occurs.
std::map<int, int> count_seqs(const std::vector<std::string>& texts);

/// How the rows numbered `seqs` arrived among `payloads`.
struct Arrivals {
  int lost = 0;   ///< rows that never arrived
  int twice = 0;  ///< arrivals beyond the first of each row
};
Arrivals arrivals(const std::vector<int>& seqs, const std::vector<std::string>& payloads);

/// The row numbers of the whole queue lines of the file (one separator, a
/// line end after it); none when it is missing.
std::map<int, int> queued_seqs(const std::filesystem::path& file);

/// The forwarder run in `dir`.
Program forwarder(const std::filesystem::path& dir);

}  // namespace reliability
