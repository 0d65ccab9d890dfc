// Peak memory of a picker run over one text measurement file that has no
// END_Summary line, so that the reader goes through the whole file: summary
// lines, then sample lines up to the chosen size. The run's memory must not
// grow with the file; the figure to beat is 64 MiB for 400 MB.
// Usage: reader_memory_bench [MEGABYTES [PICKER]]   (default 400 and the built
//        picker; another PICKER program, for example an older build, is measured the same way)

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "support/measured_run.hpp"
#include "tools/sample_maker.hpp"
#include "util/fs.hpp"

namespace {

namespace fs = std::filesystem;

// Writes the summary of a sample file without its END_Summary line, then
// sample lines until the file holds `bytes` bytes.
void write_unended_file(const fs::path& path, std::size_t bytes) {
  tools::SampleShape shape;
  shape.file_name = "20240501120000.csv";
  shape.n_samples = 0;
  std::string head = tools::text_csv_bytes(shape);
  head = head.substr(0, head.find("END_Summary"));
  std::string block;
  for (int i = 0; block.size() < (1 << 20); ++i)
    block += std::to_string(i % 7 - 3) + "," + std::to_string(i % 5 - 2) + "," + std::to_string(1000 + i % 3) + "\r\n";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw util::IoError("cannot create", path, errno);
  std::size_t written = 0;
  auto put = [&](const std::string& s) {
    for (std::size_t off = 0; off < s.size();) {
      ssize_t n = ::write(fd, s.data() + off, s.size() - off);
      if (n < 0) throw util::IoError("cannot write", path, errno);
      off += static_cast<std::size_t>(n);
    }
    written += s.size();
  };
  put(head);
  while (written + block.size() <= bytes) put(block);
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  const long megabytes = argc > 1 ? std::atol(argv[1]) : 400;
  const std::string picker = argc > 2 ? argv[2] : TRM_TREND_PICKER_BIN;
  // The measurement files are written just before the runs: they count as
  // settled at once, or the picker would leave them for a later run.
  ::setenv("TRM_PICKER_SETTLE_SECONDS", "0", 1);
  char tmpl[] = "/tmp/bench-reader-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const fs::path install = tmpl;
  fs::create_directories(install / "root/data/pump");
  util::atomic_write(install / "trm_trend_linux.conf", (install / "root").string() + "\n");
  const fs::path file = install / "root/data/pump/20240501120000.csv";
  write_unended_file(file, static_cast<std::size_t>(megabytes) * 1000 * 1000);
  std::printf("cores %u\n", std::thread::hardware_concurrency());
  std::printf("text measurement file without END_Summary: %.1f MB\n", fs::file_size(file) / 1e6);

  int status = 0;
  for (const char* run : {"first run (file new)", "second run (file old)"}) {
    bench::Measured m = bench::run_measured(picker, {}, install);
    if (m.status != 0) {
      std::fprintf(stderr, "picker status %d\n%s", m.status, m.err.c_str());
      status = 1;
      break;
    }
    std::printf("  picker, %-22s %.2f s  peak RSS %s (target < 64 MiB)\n", run, m.seconds,
                bench::mib(m.max_rss_kb).c_str());
  }
  fs::remove_all(install);
  return status;
}
