// Whole runs of mqtt_forwarder against a local mosquitto broker. Prints:
//  1. rows/s for 100,000 queue lines of full summary rows at QoS 0, 1 and 2,
//     beside mosquitto_pub -l sending the same payloads to the same stock
//     broker (at QoS 1 and 2 in runs of 50,000 lines: its message ids wrap
//     at 65,535);
//  2. the rate achieved with limit_kbytes_s = 2000 over 20 MB of payload;
//  3. peak memory (max RSS) for 10,000 and for 1,000,000 queue lines.
// Options: --quick (smaller counts, for a smoke run); --rows N (queue lines
// of the throughput runs); --baseline PATH (another mqtt_forwarder build,
// for example of an older commit, run alternately with this one in the
// throughput runs).

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

#include "forwarder/payload.hpp"
#include "support/broker.hpp"
#include "support/temp_dir.hpp"
#include "trend_common/schema.hpp"
#include "util/fs.hpp"
#include "util/json_text.hpp"
#include "util/number_text.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  double seconds = 0;
  long max_rss_kb = 0;
};

// Runs `argv` in `cwd` with stdin from `in` (or /dev/null) and stdout to
// `out`, and reports its wall time and peak memory.
Outcome spawn(const std::vector<std::string>& argv, const fs::path& cwd, const fs::path& in, const fs::path& out) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, in.empty() ? "/dev/null" : in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  const fs::path old = fs::current_path();
  fs::current_path(cwd);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  fs::current_path(old);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  int status = 0;
  struct rusage ru {};
  ::wait4(pid, &status, 0, &ru);
  Outcome o;
  o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  o.max_rss_kb = ru.ru_maxrss;
  return o;
}

// A summary row as the picker writes it: the 35 record keys in order.
std::string summary_row(int n) {
  std::string row = "{";
  int i = 0;
  for (const auto& [key, type] : trend::RESDICT) {
    if (i++) row += ",";
    row += "\"" + std::string(key) + "\":";
    if (key == "Tag") {
      row += "\"pump" + std::to_string(n % 7) + "\"";
    } else if (key == "MeasureTime") {
      row += "\"2024-05-01T10:" + std::to_string(10 + n % 50) + ":00+00:00\"";
    } else if (type == trend::ValueType::Text) {
      row += "\"DEV-0042_" + std::to_string(n) + "\"";
    } else if (type == trend::ValueType::Whole) {
      row += std::to_string(1000 + (n * 37 + i) % 9000);
    } else {
      // Doubles as the picker writes them: rounded measurement values in
      // their shortest round-trip text.
      row += util::json_double(util::round_places((n % 1000) * 0.0013 + i * 1.25, 4));
    }
  }
  return row + "}";
}

struct Queue {
  std::string text;                   // the work queue file
  std::vector<std::string> payloads;  // what each line becomes
};

Queue make_queue(int rows, bool want_payloads) {
  Queue q;
  for (int n = 0; n < rows; ++n) {
    std::string row = summary_row(n);
    if (want_payloads) q.payloads.push_back(forwarder::filter_items(row, std::nullopt));
    q.text += "pump" + std::to_string(n / 5000) + "\a;\a" + row + "\n";
  }
  return q;
}

struct Install {
  testing_support::TempDir dir;
  void settings(int port, const std::string& more) const {
    testing_support::write_bytes(dir / "mqtt_forwarder.conf",
                                 "client_id = fwd_bench\nborker_host = 127.0.0.1\nborker_port = " +
                                     std::to_string(port) + "\ntopic = bench/fwd\n" + more);
  }
  Outcome run(const std::string& queue, const std::string& program = MQTT_FORWARDER_PATH) const {
    testing_support::write_bytes(dir / "mqtt_work.json", queue);
    fs::remove(dir / "mqtt_last_sent");
    // Peak memory through /usr/bin/time: a child started by posix_spawn
    // (vfork) would count this process's memory as its own.
    const fs::path rss = dir / "rss.txt";
    Outcome o = spawn({testing_support::require_tool("time"), "-f", "%M", "-o", rss.string(), program}, dir.path(),
                      {}, dir / "report.txt");
    if (o.status != 0) throw std::runtime_error("mqtt_forwarder failed:\n" + util::read_file(dir / "report.txt"));
    o.max_rss_kb = std::stol(util::read_file(rss));
    return o;
  }
  std::string report() const { return util::read_file(dir / "report.txt"); }
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void throughput(const testing_support::Broker& broker, int rows, int repeats, const std::string& baseline) {
  std::printf("== throughput: %d queue lines of full summary rows, no rate limit\n", rows);
  const Queue q = make_queue(rows, true);
  std::size_t bytes = 0;
  for (const auto& p : q.payloads) bytes += p.size();
  std::printf("   payload: %.1f MB, %.0f bytes per row\n", bytes / 1e6, static_cast<double>(bytes) / rows);
  Install in;
  const std::string pub = testing_support::require_tool("mosquitto_pub");
  const std::string time_tool = testing_support::require_tool("time");
  std::printf(
      "   each side: wall time from process start to exit, both started through /usr/bin/time;\n"
      "   mqtt_forwarder: connect, read, rewrite and publish every row, wait for the acknowledgements\n"
      "     (QoS 1 and 2), disconnect, rotate the queue files (with their fsyncs);\n"
      "   mosquitto_pub -l: connect, publish every line of a file of the same payloads, disconnect;\n"
      "     at QoS 1 and 2 one process per run of at most 50,000 lines, their times added up;\n"
      "   same stock broker (no TCP_NODELAY), runs of the sides alternate, the median of the repeats counts\n");
  if (!baseline.empty()) std::printf("   baseline: %s\n", baseline.c_str());
  for (int qos : {0, 1, 2}) {
    in.settings(broker.port(), "qos = " + std::to_string(qos) + "\n");
    // mosquitto_pub at QoS 1 and 2 loses rows once its message ids wrap
    // (65,535): feed it chunks of at most 50,000 lines.
    const int chunk = qos == 0 ? rows : std::min(rows, 50000);
    std::vector<fs::path> inputs;
    for (int from = 0; from < rows; from += chunk) {
      fs::path p = in.dir / ("pub" + std::to_string(from) + ".txt");
      std::ofstream f(p, std::ios::binary);
      for (int i = from; i < std::min(rows, from + chunk); ++i) f << q.payloads[i] << '\n';
      inputs.push_back(p);
    }
    std::vector<double> fwd, mp, base;
    for (int k = 0; k < repeats; ++k) {
      fwd.push_back(in.run(q.text).seconds);
      if (!baseline.empty()) base.push_back(in.run(q.text, baseline).seconds);
      double total = 0;
      for (const auto& p : inputs) {
        // Through /usr/bin/time as well, so that both sides pay the same
        // start-up.
        Outcome o = spawn({time_tool, "-f", "%M", "-o", (in.dir / "pub_rss.txt").string(), pub, "-h", "127.0.0.1", "-p",
                           std::to_string(broker.port()), "-t", "bench/pub", "-q", std::to_string(qos), "-l"},
                          in.dir.path(), p, in.dir / "pub.out");
        if (o.status != 0) throw std::runtime_error("mosquitto_pub failed: " + util::read_file(in.dir / "pub.out"));
        total += o.seconds;
      }
      mp.push_back(total);
    }
    const double f = rows / median(fwd), m = rows / median(mp);
    std::printf(
        "   QoS %d: mqtt_forwarder %9.0f rows/s (%7.2f s)   mosquitto_pub -l %9.0f rows/s (%7.2f s)   "
        "time ratio %.2fx  (median of %d)\n",
        qos, f, median(fwd), m, median(mp), m / f, repeats);
    if (!baseline.empty()) {
      const double b = rows / median(base);
      std::printf("          baseline       %9.0f rows/s (%7.2f s)   time ratio to mosquitto_pub -l %.2fx\n", b,
                  median(base), m / b);
    }
  }
}

void pacing(const testing_support::Broker& broker, double megabytes) {
  const int limit = 2000;
  std::printf("== pacing: limit_kbytes_s = %d over %.1f MB of payload\n", limit, megabytes);
  // Rows whose payload is exactly 1000 bytes.
  const std::string probe = "{\"Tag\": \"t\", \"MeasureTime\": \"m\", \"Seq\": 100000, \"Pad\": \"\"}";
  const int rows = static_cast<int>(megabytes * 1000);
  std::string queue;
  for (int n = 100000; n < 100000 + rows; ++n) {
    queue += "t\a;\a{\"Tag\":\"t\",\"MeasureTime\":\"m\",\"Seq\":" + std::to_string(n) + ",\"Pad\":\"" +
             std::string(1000 - probe.size(), 'p') + "\"}\n";
  }
  Install in;
  in.settings(broker.port(), "qos = 1\nlimit_kbytes_s = " + std::to_string(limit) + "\n");
  Outcome o = in.run(queue);
  std::smatch m;
  const std::string report = in.report();
  if (!std::regex_search(report, m, std::regex(R"(([0-9.]+) kbytes in ([0-9.]+) seconds = ([0-9.]+) kbytes/s)"))) {
    throw std::runtime_error("no throughput line in:\n" + report);
  }
  const double rate = std::stod(m[3]);
  std::printf("   report: %s kbytes in %s s = %.3f kbytes/s (%+.2f%% of the limit); whole run %.2f s\n",
              m[1].str().c_str(), m[2].str().c_str(), rate, (rate / limit - 1) * 100, o.seconds);
}

void memory(const testing_support::Broker& broker, int small_rows, int big_rows) {
  std::printf("== peak memory (max RSS), QoS 0, no rate limit\n");
  Install in;
  in.settings(broker.port(), "");
  long rss[2];
  int counts[2] = {small_rows, big_rows};
  for (int i = 0; i < 2; ++i) {
    Outcome o = in.run(make_queue(counts[i], false).text);
    rss[i] = o.max_rss_kb;
    std::printf("   %8d queue lines: %6ld kB  (%.2f s)\n", counts[i], rss[i], o.seconds);
  }
  std::printf("   ratio %.3f (target at most 1.2)\n", static_cast<double>(rss[1]) / rss[0]);
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  int rows = 0;
  std::string baseline;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--quick") {
      quick = true;
    } else if (a == "--rows" && i + 1 < argc) {
      rows = std::stoi(argv[++i]);
    } else if (a == "--baseline" && i + 1 < argc) {
      baseline = argv[++i];
    } else {
      std::fprintf(stderr, "usage: forwarder_bench [--quick] [--rows N] [--baseline PATH]\n");
      return 2;
    }
  }
  try {
    testing_support::Broker broker;
    throughput(broker, rows > 0 ? rows : quick ? 20000 : 100000, quick ? 1 : 3, baseline);
    pacing(broker, quick ? 2.0 : 20.5);
    memory(broker, 10000, quick ? 100000 : 1000000);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "forwarder_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
