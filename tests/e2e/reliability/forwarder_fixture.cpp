/*
 * Writes an install whose queue rows are numbered from 1 straight through all tags, and later
 * reads those numbers back out of payloads or queue lines. Both directions meet in the "Seq"
 * field, which one regex search extracts, so a test can compare what it wrote with what arrived or
 * stayed queued by number alone.
 */
#include "forwarder_fixture.hpp"

#include <fstream>
#include <regex>

#include "support/temp_dir.hpp"

namespace reliability {

std::vector<int> make_forwarder_install(const std::filesystem::path& dir, int port, const std::string& topic,
                                        const std::string& client_id, const QueueContent& content) {
  std::string conf = "client_id = " + client_id + "\nborker_host = 127.0.0.1\nborker_port = " + std::to_string(port) +
                     "\ntopic = " + topic + "\nqos = " + std::to_string(content.qos) + "\n";
  if (content.limit_kbytes_s) conf += "limit_kbytes_s = " + std::to_string(content.limit_kbytes_s) + "\n";
  testing_support::write_bytes(dir / "mqtt_forwarder.conf", conf);
  std::string queue;
  std::vector<int> seqs;
  int seq = 0;
  for (std::size_t t = 0; t < content.tags.size(); ++t) {
    for (int r = 1; r <= content.rows_per_tag; ++r) {
      ++seq;
      const std::string& tag = content.tags[t];
      std::string json = "{\"Tag\":\"" + tag + "\",\"MeasureTime\":\"2024-05-01T03:04:" + std::to_string(10 + r) +
                         "Z\",\"Seq\":" + std::to_string(seq) + ",\"Pad\":\"" +
                         std::string(content.payload_bytes, 'x') + "\"}";
      // Only the last brace goes, so "Seq" stays readable and the row can still be counted in the
      // torn lines. With 3 rows per tag and broken row 1, this is row 4.
      if (t == 1 && r == content.broken_row_in_second_tag) json.pop_back();  // unbalanced: no "}"
      queue += tag + "\a;\a" + json + "\n";
      seqs.push_back(seq);
    }
  }
  testing_support::write_bytes(dir / "mqtt_work.json", queue);
  return seqs;
}

std::map<int, int> count_seqs(const std::vector<std::string>& texts) {
  // Texts without a match are skipped, and only the first match in a text counts.
  static const std::regex seq_re(R"("Seq": ?(\d+))");
  std::map<int, int> counts;
  for (const auto& t : texts) {
    std::smatch m;
    if (std::regex_search(t, m, seq_re)) ++counts[std::stoi(m[1].str())];
  }
  return counts;
}

Arrivals arrivals(const std::vector<int>& seqs, const std::vector<std::string>& payloads) {
  auto received = count_seqs(payloads);
  Arrivals a;
  for (int s : seqs) {
    // Checking first keeps received[s] at 1 or more below: three arrivals add 2 to twice.
    if (!received.count(s))
      ++a.lost;
    else
      a.twice += received[s] - 1;
  }
  return a;
}

std::map<int, int> queued_seqs(const std::filesystem::path& file) {
  // Only whole lines count: a torn one is no row that a run could send.
  std::vector<std::string> lines;
  // A missing file fails the first getline, which gives an empty map.
  std::ifstream in(file, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    // getline sets eof only when it runs out of bytes before a '\n', so a last line that is
    // complete is kept.
    if (in.eof()) break;  // no line end after it
    const std::size_t sep = line.find("\a;\a");
    if (sep == std::string::npos || line.find("\a;\a", sep + 1) != std::string::npos) continue;
    lines.push_back(line);
  }
  return count_seqs(lines);
}

Program forwarder(const std::filesystem::path& dir) {
  Program p{MQTT_FORWARDER_BIN, {}, {}, true, {}};
  p.options.cwd = dir;
  return p;
}

}  // namespace reliability
