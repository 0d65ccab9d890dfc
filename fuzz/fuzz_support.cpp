/*
 * Gives the fuzz targets scratch files, a fatal property check and a fixed time zone. The scratch
 * folder and the zone are set up on first use through function-local statics, then shared by later
 * inputs. scratch_file builds its paths on scratch_dir.
 */
#include "fuzz_support.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>

namespace fuzz_support {
namespace {

void remove_scratch() {
  std::error_code ec;
  std::filesystem::remove_all(scratch_dir(), ec);
}

}  // namespace

const std::filesystem::path& scratch_dir() {
  static const std::filesystem::path dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "trend-fuzz-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so tmpl holds the real folder name
    // afterwards.
    if (!mkdtemp(tmpl.data())) {
      std::perror("mkdtemp");
      std::abort();
    }
    std::atexit(remove_scratch);
    return std::filesystem::path(tmpl);
  }();
  return dir;
}

std::filesystem::path scratch_file(std::string_view relative, const std::uint8_t* data, std::size_t size) {
  std::filesystem::path path = scratch_dir() / relative;
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  // Plain system calls: this runs once per input, millions of times.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::perror(path.c_str());
    std::abort();
  }
  std::size_t done = 0;
  // write may take fewer bytes than asked: after 4 of 10, the next call sends 6 from data + 4. An
  // empty input skips the loop and leaves an empty file.
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) {
      std::perror(path.c_str());
      std::abort();
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return path;
}

void require(bool ok, std::string_view what) {
  if (ok) return;
  std::fprintf(stderr, "property failed: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

void use_dst_zone() {
  static const bool done = [] {
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    return true;
  }();
  (void)done;
}

}  // namespace fuzz_support
