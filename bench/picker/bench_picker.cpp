// Picker benchmarks, figures on stdout. Each figure is measured REPEATS
// times; a picker run and its floor run are taken in turn, so that both see
// the same load, and the report gives the median and the range.
//  scan:    TAGS x FILES binary files, no plug-in scripts, warm cache and,
//           when run as root, cold cache (sync and drop_caches before every
//           timed run):
//           - a first run with every file new (no marks, no file index)
//             against a serial floor loop that lists each tag folder and
//             opens, fstats, reads 512 bytes of and closes every file;
//           - a run with nothing new (marks and file index from the run
//             before) against a serial floor loop that lists each tag folder
//             and stats every file;
//           - the peak RSS of both picker runs and the size of the index.
//  syncfs:  the flush before each mark of a tag whose plug-in scripts ran
//           (one syncfs per such tag; a run without scripts makes none),
//           after a tag's appends as its scripts make them: time per flush,
//           and what TAGS flushes would add to the warm all-new run.
//  plug-in: RECORDS new records with trivial bash scripts; time per call
//           against posix_spawn + wait of the same script.
//  one tag: ONE_TAG new binary files in one tag folder, a first run without
//           scripts against list+open+read on the picker's count of
//           threads: time and peak RSS.
//  installed scripts: a first run with the CSV header, JSON and CSV data
//           scripts as the installers write them (the picker makes their
//           appends), over INSTALLED_TAGS x FILES binary files, against a
//           serial floor that lists, opens and reads every file, makes the
//           same appends (one open, write and close each) and a syncfs per
//           tag; then over CHANGED_TAGS x FILES both ways side by side: the
//           scripts as installed, and the same scripts with a comment line
//           more (they run, a bash start a call).
// With BENCH_PICKER_BASELINE=PATH another picker build (an older commit)
// runs after each picker run, on the same state, and is shown beside it
// (in the installed-scripts part only over CHANGED_TAGS, with the scripts
// as installed: an older build runs them).
// Usage: bench_picker [TAGS FILES RECORDS REPEATS ONE_TAG INSTALLED_TAGS CHANGED_TAGS]
//        (default 100 1000 1000 3 200000 100 10; 0 skips a part)

#include <dirent.h>
#include <malloc.h>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "tools/sample_maker.hpp"
#include "util/fs.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

/// Lists every tag folder under `data` and calls `visit(folder fd, name)` for each file entry.
long for_each_file(const fs::path& data, const std::function<bool(int, const char*)>& visit) {
  long files = 0;
  DIR* top = ::opendir(data.c_str());
  while (dirent* tag = ::readdir(top)) {
    if (tag->d_name[0] == '.') continue;
    DIR* d = ::opendir((data / tag->d_name).c_str());
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.' && visit(::dirfd(d), e->d_name)) ++files;
    ::closedir(d);
  }
  ::closedir(top);
  return files;
}

long floor_open_read(const fs::path& data) {
  char buf[512];
  return for_each_file(data, [&](int dir, const char* name) {
    int fd = ::openat(dir, name, O_RDONLY | O_CLOEXEC);
    struct stat st;
    ::fstat(fd, &st);
    bool whole = ::read(fd, buf, sizeof buf) == 512;
    ::close(fd);
    return whole;
  });
}

/// floor_open_read with the files of each folder shared by `threads`
/// threads (each folder listed first, then its files opened relative to it).
long floor_open_read_threads(const fs::path& data, unsigned threads) {
  std::atomic<long> files{0};
  DIR* top = ::opendir(data.c_str());
  while (dirent* tag = ::readdir(top)) {
    if (tag->d_name[0] == '.') continue;
    DIR* d = ::opendir((data / tag->d_name).c_str());
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    const int dir = ::dirfd(d);
    std::atomic<std::size_t> next{0};
    auto work = [&] {
      char buf[512];
      constexpr std::size_t CHUNK = 64;
      long whole = 0;
      for (std::size_t from; (from = next.fetch_add(CHUNK)) < names.size();) {
        for (std::size_t i = from; i < std::min(names.size(), from + CHUNK); ++i) {
          int fd = ::openat(dir, names[i].c_str(), O_RDONLY | O_CLOEXEC);
          struct stat st;
          ::fstat(fd, &st);
          if (::read(fd, buf, sizeof buf) == 512) ++whole;
          ::close(fd);
        }
      }
      files += whole;
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();
    ::closedir(d);
  }
  ::closedir(top);
  return files;
}

/// The picker's own count of reading threads: the core count, at most 8.
unsigned picker_threads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 8u); }

long floor_stat(const fs::path& data) {
  return for_each_file(data, [](int dir, const char* name) {
    struct stat st;
    return ::fstatat(dir, name, &st, 0) == 0 && S_ISREG(st.st_mode);
  });
}

struct Run {
  double seconds = 0;
  double peak_mib = 0;
};

/// Another build of the picker to measure beside this one (the value of
/// BENCH_PICKER_BASELINE), or none.
const char* baseline_picker() { return std::getenv("BENCH_PICKER_BASELINE"); }

/// The bench's own resident size now, in MiB.
double own_rss_mib() {
  double kib = 0;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "VmRSS: %lf kB", &kib) == 1) break;
    std::fclose(f);
  }
  return kib / 1024.0;
}

/// The child of posix_spawn runs in the bench's memory until it execs, and
/// its peak RSS starts from the bench's own peak: the bench gives back what
/// it freed and resets its peak to what it holds now, so that the figure is
/// the run's own (never below the bench's resident size, own_rss_mib).
void reset_own_peak() {
  ::malloc_trim(0);
  if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

/// One picker run in `install`, its output dropped; wall time and peak RSS.
Run run_picker(const fs::path& install, std::string prog = TRM_TREND_PICKER_BIN) {
  reset_own_peak();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addchdir_np(&fa, install.c_str());
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  char* argv[] = {prog.data(), nullptr};
  Run run;
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv, environ) == 0) {
    int status = 0;
    struct rusage ru {};
    ::wait4(pid, &status, 0, &ru);
    run.seconds = seconds_since(t0);
    run.peak_mib = ru.ru_maxrss / 1024.0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "picker status %d\n", status);
  }
  posix_spawn_file_actions_destroy(&fa);
  return run;
}

/// Empties the page cache (and the dentry and inode caches); false when
/// that is not allowed.
bool drop_caches() {
  ::sync();
  FILE* f = std::fopen("/proc/sys/vm/drop_caches", "w");
  if (!f) return false;
  bool ok = std::fputs("3\n", f) >= 0;
  return std::fclose(f) == 0 && ok;
}

/// Median and range of a set of figures.
struct Spread {
  double median, low, high;
};
Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  return {median, v.front(), v.back()};
}
std::string text(const Spread& s, const char* format) {
  char buf[128];
  std::string f = std::string(format) + " [" + format + " .. " + format + "]";
  std::snprintf(buf, sizeof buf, f.c_str(), s.median, s.low, s.high);
  return buf;
}

/// A floor loop, its name and the target of the picker's time against it
/// (none: shown for comparison only).
struct Floor {
  std::string name;
  std::function<long()> run;
  double target = 0;
};

/// Runs each floor and `picker` in turn `repeats` times (cold: caches
/// dropped before each) and prints the times, the picker's ratio to each
/// floor and its peak RSS.
double compare(const char* what, int repeats, bool cold, const std::vector<Floor>& floors,
               const std::function<void()>& before_picker, const std::function<Run(const char*)>& picker,
               bool with_baseline = true) {
  std::vector<std::vector<double>> floor_s(floors.size()), ratio(floors.size()), base_ratio(floors.size());
  std::vector<double> picker_s, peak, base_s, base_peak;
  const char* baseline = with_baseline ? baseline_picker() : nullptr;
  long files = 0;
  for (int r = 0; r < repeats; ++r) {
    for (std::size_t i = 0; i < floors.size(); ++i) {
      if (cold) drop_caches();
      auto t0 = std::chrono::steady_clock::now();
      files = floors[i].run();
      floor_s[i].push_back(seconds_since(t0));
    }
    before_picker();
    if (cold) drop_caches();
    Run run = picker(nullptr);
    picker_s.push_back(run.seconds);
    peak.push_back(run.peak_mib);
    for (std::size_t i = 0; i < floors.size(); ++i) ratio[i].push_back(run.seconds / floor_s[i].back());
    if (baseline) {
      before_picker();
      if (cold) drop_caches();
      Run b = picker(baseline);
      base_s.push_back(b.seconds);
      base_peak.push_back(b.peak_mib);
      for (std::size_t i = 0; i < floors.size(); ++i) base_ratio[i].push_back(b.seconds / floor_s[i].back());
    }
  }
  Spread p = spread(picker_s), m = spread(peak);
  std::printf("  %s, %s cache (%ld files)\n", what, cold ? "cold" : "warm", files);
  for (std::size_t i = 0; i < floors.size(); ++i)
    std::printf("    %-30s %s s\n", floors[i].name.c_str(), text(spread(floor_s[i]), "%.3f").c_str());
  std::printf("    %-30s %s s\n", "picker", text(p, "%.3f").c_str());
  for (std::size_t i = 0; i < floors.size(); ++i) {
    std::string target = floors[i].target > 0 ? "   (target <= " + std::to_string(floors[i].target).substr(0, 3) + "x)" : "";
    std::printf("    %-30s %s x%s\n", ("picker / " + floors[i].name).c_str(), text(spread(ratio[i]), "%.2f").c_str(),
                target.c_str());
  }
  std::printf("    %-30s %s MiB\n", "picker peak RSS", text(m, "%.1f").c_str());
  if (baseline) {
    std::printf("    %-30s %s s\n", "baseline picker", text(spread(base_s), "%.3f").c_str());
    for (std::size_t i = 0; i < floors.size(); ++i)
      std::printf("    %-30s %s x\n", ("baseline / " + floors[i].name).c_str(),
                  text(spread(base_ratio[i]), "%.2f").c_str());
    std::printf("    %-30s %s MiB\n", "baseline peak RSS", text(spread(base_peak), "%.1f").c_str());
  }
  return p.median;
}

std::uintmax_t folder_bytes(const fs::path& folder) {
  std::uintmax_t bytes = 0;
  if (fs::is_directory(folder))
    for (const auto& e : fs::directory_iterator(folder)) bytes += e.file_size();
  return bytes;
}

void spawn_wait(const std::string& script) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  std::string arg1 = "tag", arg2 = "x";
  char* argv[] = {const_cast<char*>(script.c_str()), arg1.data(), arg2.data(), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, script.c_str(), &fa, nullptr, argv, environ) == 0) {
    int st;
    ::waitpid(pid, &st, 0);
  }
  posix_spawn_file_actions_destroy(&fa);
}

void write_conf(const fs::path& install) {
  FILE* f = std::fopen((install / "trm_trend_linux.conf").c_str(), "w");
  std::fprintf(f, "%s\n", (install / "root").c_str());
  std::fclose(f);
}

void print_load(const char* when) {
  double load[3] = {0, 0, 0};
  if (::getloadavg(load, 3) == 3) std::printf("load average %s: %.1f %.1f %.1f\n", when, load[0], load[1], load[2]);
}

/// A first run over one tag of `count` new binary files (header only),
/// against list+open+read on the picker's own count of threads.
void big_tag(const fs::path& root, int count, int repeats) {
  fs::path install = root / "one_tag";
  const fs::path data = install / "root/data";
  fs::create_directories(data);
  write_conf(install);
  tools::SampleShape shape;
  shape.n_samples = 0;
  tools::write_series(data / "tag", tools::SampleKind::Trm, shape, tools::parse_time_stamp("20240101000000"), count,
                      60);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  const unsigned threads = picker_threads();
  floor_open_read_threads(data, threads);  // warm the cache
  std::printf("one tag: %d new binary files, no plug-in scripts, %d runs: median [min .. max]\n", count, repeats);
  compare(
      "first run, every file new", repeats, false,
      {{"list+open+read, " + std::to_string(threads) + " threads", [&] { return floor_open_read_threads(data, threads); }}},
      [&] {
        fs::remove_all(install / "control");
        fs::remove_all(install / "picker_index");
      },
      [&](const char* prog) { return prog ? run_picker(install, prog) : run_picker(install); });
  std::printf("    (target: peak RSS under 64 MiB for 200000 files; the bench itself holds %.1f MiB)\n",
              own_rss_mib());
  fs::remove_all(install);
}

void scan(const fs::path& root, int tags, int files, int repeats, const tools::SampleShape& shape);
void plugin_calls(const fs::path& root, int records, const tools::SampleShape& shape);
void installed_scripts(const fs::path& root, int tags, int changed_tags, int files, int repeats,
                       const tools::SampleShape& shape);

}  // namespace

int main(int argc, char** argv) {
  int tags = argc > 1 ? std::atoi(argv[1]) : 100;
  int files = argc > 2 ? std::atoi(argv[2]) : 1000;
  int records = argc > 3 ? std::atoi(argv[3]) : 1000;
  int repeats = std::max(1, argc > 4 ? std::atoi(argv[4]) : 3);
  // The measurement files are written just before the runs: they count as
  // settled at once, or the picker would leave them for a later run.
  ::setenv("TRM_PICKER_SETTLE_SECONDS", "0", 1);
  int one_tag = argc > 5 ? std::atoi(argv[5]) : 200000;
  int installed_tags = argc > 6 ? std::atoi(argv[6]) : 100;
  int changed_tags = argc > 7 ? std::atoi(argv[7]) : 10;
  char tmpl[] = "/tmp/bench-picker-XXXXXX";
  fs::path root = ::mkdtemp(tmpl);
  std::printf("cores %u\n", std::thread::hardware_concurrency());
  print_load("at start");

  tools::SampleShape shape;
  shape.n_samples = 256;
  if (one_tag > 0) big_tag(root, one_tag, repeats);
  if (tags > 0 && files > 0) scan(root, tags, files, repeats, shape);
  if (records > 0) plugin_calls(root, records, shape);
  if (files > 0 && (installed_tags > 0 || changed_tags > 0))
    installed_scripts(root, installed_tags, changed_tags, files, repeats, shape);
  print_load("at end");
  fs::remove_all(root);
  return 0;
}

namespace {

void scan(const fs::path& root, int tags, int files, int repeats, const tools::SampleShape& shape) {
  fs::path install = root / "scan";
  const fs::path data = install / "root/data";
  fs::create_directories(data);
  write_conf(install);
  for (int t = 0; t < tags; ++t)
    tools::write_series(data / ("tag" + std::to_string(t)), tools::SampleKind::Trm, shape,
                        tools::parse_time_stamp("20240101000000"), files, 1800);
  // Files changed in the last seconds before a run are read but not indexed:
  // let the new ones settle as files of a real site have.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  auto forget = [&] {
    fs::remove_all(install / "control");
    fs::remove_all(install / "picker_index");
  };
  auto picker = [&](const char* prog) { return prog ? run_picker(install, prog) : run_picker(install); };
  const unsigned threads = picker_threads();
  std::printf("scan: %d tags x %d binary files, %d runs of each figure: median [min .. max]\n", tags, files, repeats);
  floor_open_read(data);  // warm the cache
  const bool cold_ok = drop_caches();
  floor_open_read(data);  // warm again after that probe: the warm figures start warm
  double first_s = 0;
  for (bool cold : {false, true}) {
    if (cold && !cold_ok) {
      std::printf("  cold cache: not measured (writing /proc/sys/vm/drop_caches needs root)\n");
      continue;
    }
    const std::vector<Floor> read_floors = {
        {"list+open+read, serial", [&] { return floor_open_read(data); }},
        {"list+open+read, " + std::to_string(threads) + " threads",
         [&] { return floor_open_read_threads(data, threads); }, cold ? 1.1 : 1.5}};
    double first = compare("first run, every file new", repeats, cold, read_floors, forget, picker);
    if (!cold) first_s = first;
    compare("run with nothing new", repeats, cold, {{"list+stat, serial", [&] { return floor_stat(data); }, 1.5}},
            [] {}, picker);
  }
  std::printf("  file index: %.2f MiB on disk for %d files (%.1f bytes a file)\n",
              folder_bytes(install / "picker_index") / 1048576.0, tags * files,
              double(folder_bytes(install / "picker_index")) / (double(tags) * files));
  // syncfs, after what the scripts of one tag append in a run: a trend row
  // and a queue line per new record (here 10 of each, about 1 KB apiece).
  {
    const int per_tag = 10;
    const std::string row(1000, 'r');
    double total_sync = 0;
    for (int t = 0; t < tags; ++t) {
      for (const char* name : {"trend.csv", "mqtt_work.json"}) {
        FILE* f = std::fopen((install / name).c_str(), "ae");
        for (int i = 0; i < per_tag; ++i) std::fprintf(f, "%s\n", row.c_str());
        std::fclose(f);
      }
      auto s0 = std::chrono::steady_clock::now();
      util::sync_file_system(install);
      total_sync += seconds_since(s0);
    }
    std::printf("syncfs before each mark of a tag whose scripts ran: %d tags, %d rows and lines each\n", tags,
                2 * per_tag);
    std::printf("  %.3f ms per tag  (%.3f s for %d tags, %.1f%% of the warm all-new run's %.3f s without scripts)\n",
                1000 * total_sync / tags, total_sync, tags, 100 * total_sync / first_s, first_s);
  }
  fs::remove_all(install);
}

void plugin_calls(const fs::path& root, int records, const tools::SampleShape& shape) {
  fs::path pin = root / "plugin";
  fs::create_directories(pin / "root/data/t");
  write_conf(pin);
  tools::write_series(pin / "root/data/t", tools::SampleKind::Trm, shape, tools::parse_time_stamp("20240101000000"),
                      records, 60);
  for (const char* s : {"ttrend_pgin_csvhdr.sh", "ttrend_pgin_json.sh", "ttrend_pgin_csvdata.sh"}) {
    fs::path p = pin / s;
    FILE* f = std::fopen(p.c_str(), "w");
    std::fprintf(f, "#!/bin/bash\nexit 0\n");
    std::fclose(f);
    ::chmod(p.c_str(), 0755);
  }
  double picker_s = run_picker(pin).seconds;
  const int calls = 2 * records + 1;
  std::string script = (pin / "ttrend_pgin_json.sh").string();
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) spawn_wait(script);
  double spawn_s = seconds_since(t0);
  std::printf("plug-in calls: %d records, %d calls\n", records, calls);
  std::printf("  picker             %.3f ms/call  (%.3f s, whole run)\n", 1000 * picker_s / calls, picker_s);
  std::printf("  posix_spawn + wait %.3f ms/call  (%.3f s)  picker %.2fx\n", 1000 * spawn_s / calls, spawn_s,
              picker_s / spawn_s);
}

/// An install folder made by the two installers (without the closing
/// script, which would start the forwarder) over `tags` x `files` binary
/// files; `changed` adds a comment line to the CSV and JSON scripts.
fs::path make_installed(const fs::path& install, int tags, int files, bool changed, const tools::SampleShape& shape) {
  fs::create_directories(install / "root/data");
  for (const char* installer : {TRM_TREND_SETUP_BIN, MQTT_INSTALLER_BIN}) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addchdir_np(&fa, install.c_str());
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(installer), nullptr};
    pid_t pid;
    int st = -1;
    if (posix_spawn(&pid, installer, &fa, nullptr, argv, environ) == 0) ::waitpid(pid, &st, 0);
    posix_spawn_file_actions_destroy(&fa);
    if (st != 0) std::fprintf(stderr, "%s failed: %d\n", installer, st);
  }
  fs::remove(install / "ttrend_pgin_close.sh");
  if (changed)
    for (const char* s : {"ttrend_pgin_csvhdr.sh", "ttrend_pgin_json.sh", "ttrend_pgin_csvdata.sh"}) {
      FILE* f = std::fopen((install / s).c_str(), "a");
      std::fputs("# the same work, run as a script\n", f);
      std::fclose(f);
    }
  write_conf(install);
  for (int t = 0; t < tags; ++t)
    tools::write_series(install / "root/data" / ("tag" + std::to_string(t)), tools::SampleKind::Trm, shape,
                        tools::parse_time_stamp("20240101000000"), files, 1800);
  return install / "root/data";
}

/// What the appends of a first run cost without the picker: for each file
/// of each tag (listed, opened, read) one trend row and one queue line of
/// the sizes that the picker writes, each appended by its own open, write
/// and close, a header line per tag, and a syncfs per tag before its mark.
long floor_read_and_append(const fs::path& install, const fs::path& data) {
  const std::string header(302, 'h'), row(222, 'r'), line(574, 'j');
  char buf[512];
  long files = 0;
  auto append = [](const fs::path& path, const std::string& text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (::write(fd, text.data(), text.size()) < 0) std::perror("append");
    ::close(fd);
  };
  const fs::path queue = install / "floor_queue";
  DIR* top = ::opendir(data.c_str());
  while (dirent* tag = ::readdir(top)) {
    if (tag->d_name[0] == '.') continue;
    const fs::path trend = install / ("floor_" + std::string(tag->d_name) + ".csv");
    append(trend, header);
    DIR* d = ::opendir((data / tag->d_name).c_str());
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      int fd = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_CLOEXEC);
      struct stat st;
      ::fstat(fd, &st);
      files += ::read(fd, buf, sizeof buf) == 512;
      ::close(fd);
      append(queue, line);
      append(trend, row);
    }
    ::closedir(d);
    util::sync_file_system(install);
  }
  ::closedir(top);
  for (const auto& e : fs::directory_iterator(install))
    if (e.path().filename().string().starts_with("floor_")) fs::remove(e.path());
  return files;
}

void installed_scripts(const fs::path& root, int tags, int changed_tags, int files, int repeats,
                       const tools::SampleShape& shape) {
  auto forget = [](const fs::path& install) {
    return [install] {
      fs::remove_all(install / "control");
      fs::remove_all(install / "picker_index");
      fs::remove(install / "mqtt_work.json");
      for (const auto& e : fs::directory_iterator(install / "trend"))
        if (e.is_regular_file()) fs::remove(e.path());
    };
  };
  auto picker = [](const fs::path& install) {
    return [install](const char* prog) { return prog ? run_picker(install, prog) : run_picker(install); };
  };
  // The target holds for the scripts as installed; with the changed
  // scripts the floor is shown for comparison only.
  auto floor = [](const fs::path& install, const fs::path& data, double target = 2.0) {
    return Floor{"list+open+read+append+syncfs", [install, data] { return floor_read_and_append(install, data); },
                 target};
  };
  std::printf("installed scripts: first runs with the CSV header, JSON and CSV data scripts, %d runs: median "
              "[min .. max]\n",
              repeats);
  if (tags > 0) {
    const fs::path install = root / "installed";
    const fs::path data = make_installed(install, tags, files, false, shape);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    floor_open_read(data);  // warm the cache
    char what[160];
    std::snprintf(what, sizeof what, "%d tags x %d files, scripts as installed (the picker appends)", tags, files);
    compare(what, repeats, false, {floor(install, data)}, forget(install), picker(install), false);
    fs::remove_all(install);
  }
  if (changed_tags > 0) {
    const fs::path standard = root / "installed_few", changed = root / "changed_few";
    const fs::path data = make_installed(standard, changed_tags, files, false, shape);
    const fs::path changed_data = make_installed(changed, changed_tags, files, true, shape);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    floor_open_read(data);
    floor_open_read(changed_data);
    char what[160];
    std::snprintf(what, sizeof what, "%d tags x %d files, scripts as installed (the picker appends)", changed_tags,
                  files);
    compare(what, repeats, false, {floor(standard, data)}, forget(standard), picker(standard));
    std::snprintf(what, sizeof what, "%d tags x %d files, a comment line more in each script (the scripts run)",
                  changed_tags, files);
    compare(what, repeats, false, {floor(changed, changed_data, 0)}, forget(changed), picker(changed), false);
    fs::remove_all(standard);
    fs::remove_all(changed);
  }
}

}  // namespace
