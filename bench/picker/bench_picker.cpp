// Picker benchmarks, figures on stdout:
//  scan:    TAGS x FILES binary files, no plug-in scripts, warm cache; files/s
//           of a picker run against a floor loop (list, open, fstat, read 512
//           bytes, close) over the same files, and the picker's peak RSS.
//  plug-in: RECORDS new records with trivial bash scripts; time per call
//           against posix_spawn + wait of the same script.
//  syncfs:  the flush before each mark (one syncfs per tag with new
//           records), after a tag's appends as its plug-in scripts make them:
//           time per flush, and the share of the scan's all-new run that
//           TAGS flushes take.
// Usage: bench_picker [TAGS FILES RECORDS]   (default 100 1000 1000)

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "tools/sample_maker.hpp"
#include "util/fs.hpp"
#include "util/process.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

long floor_loop(const fs::path& data) {
  long files = 0;
  char buf[512];
  DIR* top = ::opendir(data.c_str());
  while (dirent* tag = ::readdir(top)) {
    if (tag->d_name[0] == '.') continue;
    std::string folder = (data / tag->d_name).string();
    DIR* d = ::opendir(folder.c_str());
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::string path = folder + "/" + e->d_name;
      int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      struct stat st;
      ::fstat(fd, &st);
      if (::read(fd, buf, sizeof buf) == 512) ++files;
      ::close(fd);
    }
    ::closedir(d);
  }
  ::closedir(top);
  return files;
}

double run_picker(const fs::path& install) {
  util::RunOptions o;
  o.cwd = install;
  auto t0 = std::chrono::steady_clock::now();
  auto r = util::run_process(TRM_TREND_PICKER_BIN, {}, o);
  double s = seconds_since(t0);
  if (r.status != 0) std::fprintf(stderr, "picker status %d\n%s", r.status, r.err.c_str());
  return s;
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

}  // namespace

int main(int argc, char** argv) {
  int tags = argc > 1 ? std::atoi(argv[1]) : 100;
  int files = argc > 2 ? std::atoi(argv[2]) : 1000;
  int records = argc > 3 ? std::atoi(argv[3]) : 1000;
  char tmpl[] = "/tmp/bench-picker-XXXXXX";
  fs::path root = ::mkdtemp(tmpl);
  std::printf("cores %u\n", std::thread::hardware_concurrency());

  // scan
  fs::path install = root / "scan";
  fs::create_directories(install / "root/data");
  {
    FILE* f = std::fopen((install / "trm_trend_linux.conf").c_str(), "w");
    std::fprintf(f, "%s\n", (install / "root").c_str());
    std::fclose(f);
  }
  tools::SampleSpec spec;
  spec.n_samples = 256;
  for (int t = 0; t < tags; ++t) {
    fs::path folder = install / "root/data" / ("tag" + std::to_string(t));
    fs::create_directories(folder);
    tools::write_series(folder, tools::SampleKind::Trm, spec, tools::parse_time_stamp("20240101000000"), files, 1800);
  }
  const double total = double(tags) * files;
  floor_loop(install / "root/data");  // warm the cache
  auto t0 = std::chrono::steady_clock::now();
  long n = floor_loop(install / "root/data");
  double floor_s = seconds_since(t0);
  double first_s = run_picker(install);   // every file new: records built, marks written
  double repeat_s = run_picker(install);  // nothing new: the steady state of a scheduled run
  struct rusage ru;
  ::getrusage(RUSAGE_CHILDREN, &ru);
  std::printf("scan: %d tags x %d files (%ld read by the floor loop)\n", tags, files, n);
  std::printf("  floor loop       %10.0f files/s  (%.3f s)\n", total / floor_s, floor_s);
  std::printf("  picker, all new  %10.0f files/s  (%.3f s)  %.2fx floor\n", total / first_s, first_s, first_s / floor_s);
  std::printf("  picker, none new %10.0f files/s  (%.3f s)  %.2fx floor\n", total / repeat_s, repeat_s, repeat_s / floor_s);
  std::printf("  picker peak RSS  %.1f MiB\n", ru.ru_maxrss / 1024.0);

  // plug-in calls
  fs::path pin = root / "plugin";
  fs::create_directories(pin / "root/data/t");
  {
    FILE* f = std::fopen((pin / "trm_trend_linux.conf").c_str(), "w");
    std::fprintf(f, "%s\n", (pin / "root").c_str());
    std::fclose(f);
  }
  tools::write_series(pin / "root/data/t", tools::SampleKind::Trm, spec, tools::parse_time_stamp("20240101000000"),
                      records, 60);
  for (const char* s : {"ttrend_pgin_csvhdr.sh", "ttrend_pgin_json.sh", "ttrend_pgin_csvdata.sh"}) {
    fs::path p = pin / s;
    FILE* f = std::fopen(p.c_str(), "w");
    std::fprintf(f, "#!/bin/bash\nexit 0\n");
    std::fclose(f);
    ::chmod(p.c_str(), 0755);
  }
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
    std::printf("syncfs before each mark: %d tags, %d rows and lines each\n", tags, 2 * per_tag);
    std::printf("  %.3f ms per tag  (%.3f s for %d tags, %.1f%% of the all-new run's %.3f s)\n",
                1000 * total_sync / tags, total_sync, tags, 100 * total_sync / first_s, first_s);
  }

  double picker_s = run_picker(pin);
  const int calls = 2 * records + 1;
  std::string script = (pin / "ttrend_pgin_json.sh").string();
  t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) spawn_wait(script);
  double spawn_s = seconds_since(t0);
  std::printf("plug-in calls: %d records, %d calls\n", records, calls);
  std::printf("  picker             %.3f ms/call  (%.3f s, whole run)\n", 1000 * picker_s / calls, picker_s);
  std::printf("  posix_spawn + wait %.3f ms/call  (%.3f s)  picker %.2fx\n", 1000 * spawn_s / calls, spawn_s,
              picker_s / spawn_s);
  fs::remove_all(root);
  return 0;
}
