// Times the trend report for 100 tags of 19,200 rows each (400 days of
// half-hourly measurements) and prints its peak memory and the page's size,
// against the floor of reading the same files with the trend CSV reader.
// Usage: trend_report_bench [TAGS] [ROWS]   (default 100 19200)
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

// Wall time of headless chromium opening the page and running its scripts
// (every chart drawn) until it prints the DOM; negative when there is no
// chromium on PATH.
double browser_seconds(const fs::path& page, const fs::path& profile) {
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
                                   "--dump-dom",
                                   "file://" + page.string()};
  if (::geteuid() == 0) args.push_back("--no-sandbox");
  util::RunOptions options;
  options.env = {"HOME=" + profile.string()};
  const auto start = Clock::now();
  util::ProcessResult r;
  try {
    r = util::run_process("timeout", args, options);
  } catch (const std::exception&) {
    return -1;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (r.status != 0 || r.out.find("<canvas") == std::string::npos) return -1;
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int tags = argc > 1 ? std::atoi(argv[1]) : 100;
  const int rows = argc > 2 ? std::atoi(argv[2]) : 400 * 48;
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
  std::printf("  trm_trend_report run            %.2f s (median of %d), %.0f rows/s\n", times[REPEATS / 2], REPEATS,
              static_cast<double>(tags) * rows / times[REPEATS / 2]);
  std::printf("  trm_trend_report peak RSS       %s\n", bench::mib(max_rss).c_str());
  std::printf("  page size                       %.2f MiB (%.1f KiB per tag)\n", static_cast<double>(page) / (1 << 20),
              static_cast<double>(page) / 1024 / tags);
  const double browser = browser_seconds(dir / "trend_report.html", dir / "profile");
  if (browser >= 0) {
    std::printf("  chromium opens and draws it     %.2f s (headless, start of the browser included)\n", browser);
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
