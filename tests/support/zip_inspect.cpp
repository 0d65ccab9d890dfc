/*
 * Gives archive tests an independent view of a ZIP file. inspect_zip runs an embedded Python
 * script, splits its output into lines and rebuilds one ZipMember from each five lines.
 * zip_time_of computes the time text that a file's member should carry, in the same format as the
 * script's, so the two can be compared as strings.
 */
#include "support/zip_inspect.hpp"

#include <time.h>

#include <cstdio>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>

#include "util/process.hpp"

namespace testing_support {

namespace {

// Prints, per member: name, method, flags, date and time, content length,
// then the content as hex, one field a line.
constexpr const char* SCRIPT = R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    bad = z.testzip()
    if bad is not None:
        sys.exit("bad CRC in " + bad)
    for i in z.infolist():
        print(i.filename)
        print(i.compress_type)
        print(i.flag_bits)
        print("%04d-%02d-%02d %02d:%02d:%02d" % i.date_time)
        print(z.read(i).hex())
)PY";

// Expects lower-case digits, as Python's hex() prints them: 'f' gives 15.
int hex_digit(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

}  // namespace

std::vector<ZipMember> inspect_zip(const std::filesystem::path& path) {
  util::ProcessResult r;
  try {
    r = util::run_process("python3", {"-c", SCRIPT, path.string()});
  } catch (const std::system_error& e) {
    throw std::runtime_error(std::string("cannot run python3 (install it with scripts/bootstrap): ") + e.what());
  }
  if (r.status == 127) throw std::runtime_error("python3 not found: run scripts/bootstrap");
  if (r.status != 0) throw std::runtime_error("zipfile rejects " + path.string() + ": " + r.err);
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Empty lines are kept, because a member without content prints an empty hex line and dropping
  // it would shift the fields of the members after it.
  for (std::size_t i = 0; i < r.out.size(); ++i) {
    if (r.out[i] == '\n') {
      lines.push_back(r.out.substr(start, i - start));
      start = i + 1;
    }
  }
  std::vector<ZipMember> members;
  for (std::size_t i = 0; i + 5 <= lines.size(); i += 5) {
    ZipMember m;
    m.name = lines[i];
    m.method = std::stoi(lines[i + 1]);
    m.flag_bits = std::stoi(lines[i + 2]);
    m.date_time = lines[i + 3];
    const std::string& hex = lines[i + 4];
    for (std::size_t k = 0; k + 1 < hex.size(); k += 2) {
      // Two digits make one byte: "4f" becomes 4 * 16 + 15 = 79, the letter O.
      m.content += static_cast<char>(hex_digit(hex[k]) * 16 + hex_digit(hex[k + 1]));
    }
    members.push_back(std::move(m));
  }
  return members;
}

std::string zip_time_of(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path.string());
  struct tm t;
  localtime_r(&st.st_mtime, &t);
  char buf[96];
  // Integer division drops the odd second, so 59 becomes 58.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                t.tm_min, t.tm_sec / 2 * 2);
  return buf;
}

}  // namespace testing_support
