// The time and peak memory of one ager run on a trend file of 1,000,000 rows
// (one a minute, so that about half of them are kept), whose memory must not
// grow with the file: the figure to beat is 64 MiB. Then one ager run on a
// trend file of 400 days of half-hourly rows against zlib compressing the
// same bytes at level 9, and read_csv's row rate.
// Then the ager on the large file again, side by side with `gzip -9` of the
// same file (and with a baseline ager, for example an older build, when
// given), alternating, the median of the repeats.
// Usage: csv_age_bench [--baseline AGER] [BIG_ROWS [AGER]]   (default 1000000 and the built ager;
//        another AGER program, for example an older build, is measured the same way)
#include <stdlib.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include "support/measured_run.hpp"
#include "trend_common/trend_csv.hpp"
#include "util/atomic_file.hpp"
#include "util/fs.hpp"
#include "util/process.hpp"
#include "util/time_util.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int ROWS = 400 * 48;
constexpr int REPEATS = 7;

// Writes a trend file as the Linux scripts write it: the header, then
// `rows` rows, one every `step` seconds, the newest `step` seconds ago, with
// the 36 fields of a record. It goes out in pieces of a megabyte, so that
// this process stays small (see big_file_run).
void write_trend_file(const fs::path& path, std::int64_t now, int rows, std::int64_t step) {
  util::AtomicFile out(path);
  std::string text = "\xEF\xBB\xBF" + trend::csv_header() + "\n";
  char buf[512];
  for (int i = rows; i >= 1; --i) {
    const std::int64_t t = now - static_cast<std::int64_t>(i) * step;
    const std::string when = util::format_at_offset(t, 9 * 3600, "%Y/%m/%d %H:%M:%S");
    const double v = std::sin(i * 0.01);
    std::snprintf(buf, sizeof buf, "Pump1,%s,9.0,A1B2C3D4,%s.trm,1,3200,%d,3.312", when.c_str(),
                  util::format_utc(t, "%Y%m%d%H%M%S").c_str(), 4096 + i % 7);
    text += buf;
    // 25 measured values, the signal strength and the device temperature.
    for (int k = 0; k < 25; ++k) {
      std::snprintf(buf, sizeof buf, ",%.6f", v * (1.0 + 0.1 * k));
      text += buf;
    }
    std::snprintf(buf, sizeof buf, ",-%d,%.2f\n", 40 + i % 30, 25.0 + v);
    text += buf;
    if (text.size() >= (1 << 20)) {
      out.write(text);
      text.clear();
    }
  }
  out.write(text);
  out.commit();
}

long own_peak_kb() {
  struct rusage ru {};
  ::getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// One ager run in `dir` on a trend file of `rows` rows a minute apart, about
// half of them older than the 400 days kept. Linux counts the peak memory of
// the process a child starts from into the child's peak, so this runs
// before the benchmark holds anything large, and the benchmark's own peak is
// shown as the floor of the figure.
int big_file_run(const fs::path& dir, std::int64_t now, int rows, const std::string& ager) {
  const fs::path file = dir / "trend" / "Pump1.csv";
  write_trend_file(file, now, rows, 60);
  std::printf("large trend file: %d rows, %.1f MB\n", rows, fs::file_size(file) / 1e6);
  const long floor_kb = own_peak_kb();
  bench::Measured m = bench::run_measured(ager, {}, dir);
  if (m.status != 0) {
    std::fprintf(stderr, "ager run failed (%d): %s\n", m.status, m.err.c_str());
    return 1;
  }
  std::printf(
      "ager run on it: %.2f s, peak RSS %s (target < 64 MiB; this benchmark's own %s included), "
      "%.1f MB kept\n",
      m.seconds, bench::mib(m.max_rss_kb).c_str(), bench::mib(floor_kb).c_str(), fs::file_size(file) / 1e6);
  fs::remove(file);
  return 0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

constexpr int SIDE_BY_SIDE_REPEATS = 3;

// The large file again: the ager (and `baseline`, when given) each on a
// fresh copy of it with an empty backup folder, and `gzip -9` of the same
// bytes, alternating; the medians.
int side_by_side(const fs::path& dir, std::int64_t now, int rows, const std::string& ager,
                 const std::string& baseline) {
  const fs::path pristine = dir / "large.csv";
  write_trend_file(pristine, now, rows, 60);
  const std::string gzip = "/usr/bin/gzip";
  std::printf("== side by side on the large trend file (%d rows, %.1f MB), median of %d:\n", rows,
              fs::file_size(pristine) / 1e6, SIDE_BY_SIDE_REPEATS);
  std::vector<double> own, base, packed;
  auto age = [&](const std::string& program, std::vector<double>& times) {
    fs::remove_all(dir / "trend");
    fs::create_directories(dir / "trend");
    fs::copy_file(pristine, dir / "trend" / "Pump1.csv");
    bench::Measured m = bench::run_measured(program, {}, dir);
    if (m.status != 0) throw std::runtime_error("ager run failed: " + m.err);
    times.push_back(m.seconds);
  };
  try {
    for (int k = 0; k < SIDE_BY_SIDE_REPEATS; ++k) {
      age(ager, own);
      if (!baseline.empty()) age(baseline, base);
      bench::Measured m = bench::run_measured(gzip, {"-9", "-c", pristine.string()}, dir);
      if (m.status != 0) throw std::runtime_error("gzip -9 failed: " + m.err);
      packed.push_back(m.seconds);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::printf("   ager                 %7.2f s   gzip -9 %7.2f s   ratio %.2fx\n", median(own), median(packed),
              median(own) / median(packed));
  if (!baseline.empty()) {
    std::printf("   baseline ager        %7.2f s   ratio to gzip -9 %.2fx   (%s)\n", median(base),
                median(base) / median(packed), baseline.c_str());
  }
  fs::remove_all(dir / "trend");
  fs::create_directories(dir / "trend");
  fs::remove(pristine);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string baseline;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--baseline" && i + 1 < argc) {
      baseline = argv[++i];
    } else {
      positional.emplace_back(argv[i]);
    }
  }
  const int big_rows = !positional.empty() ? std::atoi(positional[0].c_str()) : 1000000;
  const std::string ager = positional.size() > 1 ? positional[1] : TRM_TREND_CSV_AGE_BIN;
  char tmpl[] = "/tmp/csv-age-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const fs::path dir = tmpl;
  fs::create_directories(dir / "trend");
  fs::create_directories(dir / "root");
  util::atomic_write(dir / "trm_trend_linux.conf", "root\nlocal\n400\n3\n");
  const auto now = static_cast<std::int64_t>(util::now_seconds());
  std::printf("cores %u\n", std::thread::hardware_concurrency());
  if (big_file_run(dir, now, big_rows, ager) != 0) return 1;

  const fs::path file = dir / "trend" / "Pump1.csv";
  write_trend_file(file, now, ROWS, 1800);
  const std::string content = util::read_file(file);
  std::printf("trend file: %d rows, %zu bytes\n", ROWS, content.size());

  // The ager rewrites the file; every run starts from the same content.
  std::vector<double> run_times;
  for (int i = 0; i < REPEATS; ++i) {
    util::atomic_write(file, content);
    util::RunOptions options;
    options.cwd = dir;
    const auto start = Clock::now();
    util::ProcessResult r = util::run_process(TRM_TREND_CSV_AGE_BIN, {}, options);
    run_times.push_back(seconds_since(start));
    if (r.status != 0) {
      std::fprintf(stderr, "ager run failed (%d): %s\n", r.status, r.err.c_str());
      return 1;
    }
  }

  std::vector<double> zlib_times;
  std::vector<unsigned char> out(compressBound(content.size()));
  uLongf compressed = 0;
  for (int i = 0; i < REPEATS; ++i) {
    compressed = out.size();
    const auto start = Clock::now();
    compress2(out.data(), &compressed, reinterpret_cast<const Bytef*>(content.data()), content.size(), 9);
    zlib_times.push_back(seconds_since(start));
  }

  util::atomic_write(file, content);
  std::vector<double> read_times;
  std::size_t rows = 0;
  for (int i = 0; i < REPEATS; ++i) {
    const auto start = Clock::now();
    rows = trend::read_csv(file).data.size();
    read_times.push_back(seconds_since(start));
  }

  const double run = median(run_times), zip = median(zlib_times), read = median(read_times);
  std::printf("ager run (binary, backup + read + trim + rewrite): %.1f ms (median of %d)\n", run * 1e3, REPEATS);
  std::printf("zlib compress2 level 9 of the same bytes:          %.1f ms (%lu bytes out)\n", zip * 1e3,
              static_cast<unsigned long>(compressed));
  std::printf("ratio ager / zlib:                                 %.2fx (target <= 1.30x)\n", run / zip);
  std::printf("read_csv: %zu rows in %.1f ms = %.0f rows/s\n", rows, read * 1e3, rows / read);
  if (side_by_side(dir, now, big_rows, ager, baseline) != 0) return 1;
  fs::remove_all(dir);
  return 0;
}
