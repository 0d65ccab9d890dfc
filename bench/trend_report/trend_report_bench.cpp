// Times the trend report for 300 tags of 17,520 rows each (a year of
// half-hourly measurements) and prints its peak memory and the page's size,
// against two floors: reading the same files with the trend CSV reader, and
// a one-column awk pass over them. Then headless chromium opens the page:
// the time until the status table is ready (the page's scripts have run),
// until the load event, and the JS heap once the charts in view are drawn.
// Targets: made in under 5 s and within 1.5x of the awk pass; the table
// ready in under 1 s after navigation starts; JS heap under 150 MB.
// Usage: trend_report_bench [TAGS] [ROWS]   (default 300 17520)
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/measured_run.hpp"
#include "trend_common/trend_csv.hpp"
#include "util/file.hpp"
#include "util/fs.hpp"
#include "util/process.hpp"
#include "util/time_util.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int REPEATS = 3;

// A trend file as the Linux scripts write it: `rows` rows, one every half
// hour up to now, noise around a slow rise, and a few sharp peaks.
std::string make_trend_file(const std::string& tag, std::int64_t now, int rows, unsigned seed) {
  std::string text = "\xEF\xBB\xBF" + trend::csv_header() + "\n";
  char buf[512];
  unsigned state = seed * 2654435761u + 1;
  auto noise = [&] {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) / 16777216.0;
  };
  for (int i = rows; i >= 1; --i) {
    const std::int64_t t = now - static_cast<std::int64_t>(i) * 1800;
    const std::string when = util::format_at_offset(t, 9 * 3600, "%Y/%m/%d %H:%M:%S");
    std::snprintf(buf, sizeof buf, "%s,%s,9.0,A1B2C3D4,%s.trm,1,3200,%d,%.3f", tag.c_str(), when.c_str(),
                  util::format_utc(t, "%Y%m%d%H%M%S").c_str(), 4096 + i % 7, 3.3 - 0.00001 * (rows - i));
    text += buf;
    const double base = 1.0 + 1.5 * (rows - i) / rows + 0.3 * noise() + (noise() < 0.001 ? 5.0 : 0.0);
    // 25 measured values from RAccAveX on: HAccRms3D is the 17th, VelRms3D the last.
    for (int k = 0; k < 25; ++k) {
      const double v = k == 24 ? base : k == 16 ? 0.1 + 0.05 * noise() : base * (0.5 + 0.02 * k);
      std::snprintf(buf, sizeof buf, ",%.3f", v);
      text += buf;
    }
    std::snprintf(buf, sizeof buf, ",-%d,%.1f\n", 50 + static_cast<int>(noise() * 30),
                  30.0 + 5.0 * std::sin(i * 2 * M_PI / 48) + noise());
    text += buf;
  }
  return text;
}

// Appended to a copy of the page, after its own scripts: the time from the
// start of navigation until they have run, and, once the charts in view are
// drawn, the load event's end and the JS heap.
constexpr const char* PROBE = R"(<script>
document.body.setAttribute("data-ready-ms", performance.now().toFixed(0));
setTimeout(function () {
  var nav = performance.getEntriesByType("navigation")[0];
  document.body.setAttribute("data-load-ms", nav ? nav.loadEventEnd.toFixed(0) : "-1");
  document.body.setAttribute("data-heap", String(performance.memory.usedJSHeapSize));
}, 3000);
</script>
)";

struct BrowserFigures {
  double wall = -1;  ///< seconds, start of the browser included
  double ready_ms = -1, load_ms = -1, heap_mib = -1;
};

double attribute(const std::string& dom, const std::string& name) {
  const std::size_t at = dom.find(name + "=\"");
  if (at == std::string::npos) return -1;
  return std::atof(dom.c_str() + at + name.size() + 2);
}

// Headless chromium opening the page and running its scripts until it
// prints the DOM; wall stays negative when there is no chromium on PATH.
BrowserFigures browser_figures(const fs::path& page, const fs::path& profile) {
  std::vector<std::string> args = {"-k",
                                   "10",
                                   "300",
                                   "chromium",
                                   "--headless",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--user-data-dir=" + profile.string(),
                                   "--window-size=1280,1000",
                                   "--enable-precise-memory-info",
                                   "--virtual-time-budget=10000",
                                   "--dump-dom",
                                   "file://" + page.string()};
  if (::geteuid() == 0) args.push_back("--no-sandbox");
  util::RunOptions options;
  options.env = {"HOME=" + profile.string()};
  BrowserFigures figures;
  const auto start = Clock::now();
  util::ProcessResult r;
  try {
    r = util::run_process("timeout", args, options);
  } catch (const std::exception&) {
    return figures;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (r.status != 0 || r.out.find("<canvas") == std::string::npos) return figures;
  figures.wall = seconds;
  figures.ready_ms = attribute(r.out, "data-ready-ms");
  figures.load_ms = attribute(r.out, "data-load-ms");
  const double heap = attribute(r.out, "data-heap");
  figures.heap_mib = heap < 0 ? -1 : heap / (1 << 20);
  return figures;
}

// Wall time of one awk pass that splits every line of the files into
// fields and keeps one of them.
double awk_seconds(const fs::path& dir) {
  std::vector<std::string> args = {"-F,", "{ v = $NF } END { print NR }"};
  for (const auto& entry : fs::directory_iterator(dir / "trend")) args.push_back(entry.path().string());
  const auto start = Clock::now();
  util::ProcessResult r = util::run_process("awk", args, {});
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return r.status == 0 ? seconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int tags = argc > 1 ? std::atoi(argv[1]) : 300;
  const int rows = argc > 2 ? std::atoi(argv[2]) : 365 * 48;
  char pattern[] = "/tmp/trend-report-bench-XXXXXX";
  if (!::mkdtemp(pattern)) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path dir = pattern;
  fs::create_directories(dir / "trend");
  const auto now = static_cast<std::int64_t>(util::now_seconds());
  std::uintmax_t input = 0;
  for (int t = 0; t < tags; ++t) {
    const std::string tag = "Pump" + std::to_string(t + 1);
    const std::string text = make_trend_file(tag, now, rows, static_cast<unsigned>(t));
    util::atomic_write(dir / "trend" / (tag + ".csv"), text);
    input += text.size();
  }
  std::printf("trend report: %d tags x %d rows, %.1f MiB of trend files, %u cores\n", tags, rows,
              static_cast<double>(input) / (1 << 20), std::thread::hardware_concurrency());

  // Floor: the trend CSV reader alone on the same files, in this process.
  std::vector<double> floor_times;
  for (int r = 0; r < REPEATS; ++r) {
    const auto start = Clock::now();
    std::size_t read = 0;
    for (const auto& entry : fs::directory_iterator(dir / "trend")) read += trend::read_csv(entry.path()).data.size();
    floor_times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    if (read != static_cast<std::size_t>(tags) * rows) {
      std::fprintf(stderr, "read %zu rows, expected %zu\n", read, static_cast<std::size_t>(tags) * rows);
      return 1;
    }
  }
  std::sort(floor_times.begin(), floor_times.end());
  std::vector<double> awk_times;
  for (int r = 0; r < REPEATS; ++r) awk_times.push_back(awk_seconds(dir));
  std::sort(awk_times.begin(), awk_times.end());

  std::vector<double> times;
  long max_rss = 0;
  for (int r = 0; r < REPEATS; ++r) {
    const bench::Measured m = bench::run_measured(TRM_TREND_REPORT_BIN, {}, dir);
    if (m.status != 0) {
      std::fprintf(stderr, "trm_trend_report failed (%d): %s\n", m.status, m.err.c_str());
      return 1;
    }
    times.push_back(m.seconds);
    max_rss = std::max(max_rss, m.max_rss_kb);
  }
  std::sort(times.begin(), times.end());
  const std::uintmax_t page = fs::file_size(dir / "trend_report.html");
  std::printf("  read_csv of every file (floor)  %.2f s (median of %d)\n", floor_times[REPEATS / 2], REPEATS);
  std::printf("  awk one-column pass (floor)     %.2f s (median of %d)\n", awk_times[REPEATS / 2], REPEATS);
  std::printf("  trm_trend_report run            %.2f s (median of %d), %.0f rows/s, %.2fx the awk pass\n",
              times[REPEATS / 2], REPEATS, static_cast<double>(tags) * rows / times[REPEATS / 2],
              times[REPEATS / 2] / awk_times[REPEATS / 2]);
  std::printf("  trm_trend_report peak RSS       %s\n", bench::mib(max_rss).c_str());
  std::printf("  page size                       %.2f MiB (%.1f KiB per tag)\n", static_cast<double>(page) / (1 << 20),
              static_cast<double>(page) / 1024 / tags);
  std::string probed = util::read_file(dir / "trend_report.html");
  probed.insert(probed.rfind("</body>"), PROBE);
  util::atomic_write(dir / "probe.html", probed);
  const BrowserFigures browser = browser_figures(dir / "probe.html", dir / "profile");
  if (browser.wall >= 0) {
    std::printf("  chromium opens the page         %.2f s (headless, start of the browser included)\n", browser.wall);
    std::printf("  table ready                     %.0f ms after navigation start\n", browser.ready_ms);
    std::printf("  load event ended                %.0f ms after navigation start\n", browser.load_ms);
    std::printf("  JS heap, charts in view drawn   %.1f MiB\n", browser.heap_mib);
  } else {
    std::printf("  chromium: not run (not on PATH or it failed; scripts/bootstrap installs it)\n");
  }
  if (std::getenv("TREND_BENCH_KEEP")) {
    std::printf("  kept %s\n", dir.c_str());
  } else {
    fs::remove_all(dir);
  }
  return 0;
}
