// The local time zone through the C library under the process's TZ.

#include <time.h>

#include <cstdlib>
#include <ctime>

#include "util/fs.hpp"
#include "util/hash.hpp"
#include "util/time_util.hpp"

namespace util {

long local_offset_at(std::int64_t utc_seconds) {
  time_t t = static_cast<time_t>(utc_seconds);
  struct tm tm;
  if (!localtime_r(&t, &tm)) return 0;
  return tm.tm_gmtoff;
}

std::string format_local(std::int64_t utc_seconds, const char* pattern) {
  time_t t = static_cast<time_t>(utc_seconds);
  struct tm tm;
  if (!localtime_r(&t, &tm)) return "";
  char buf[256];
  return std::string(buf, std::strftime(buf, sizeof buf, pattern, &tm));
}

std::string local_zone_name_at(std::int64_t utc_seconds) {
  time_t t = static_cast<time_t>(utc_seconds);
  struct tm tm;
  if (!localtime_r(&t, &tm) || !tm.tm_zone) return "";
  return tm.tm_zone;
}

namespace {

/// The content of a file, or a marker when it cannot be read.
std::string content_or_marker(const std::string& path) {
  try {
    return "file\n" + read_file(path);
  } catch (const std::exception&) {
    return "no file";
  }
}

}  // namespace

std::uint64_t zone_rules_fingerprint() {
  // The C library's own lookup: no TZ means /etc/localtime; a leading ":"
  // is dropped; a relative name lies under TZDIR (or the default folder);
  // a text that names no file is a rule string, which may take its daylight
  // saving rules from "posixrules".
  const char* tz = std::getenv("TZ");
  const char* tzdir = std::getenv("TZDIR");
  const std::string dir = tzdir && *tzdir ? tzdir : "/usr/share/zoneinfo";
  std::string file;
  if (!tz) {
    file = "/etc/localtime";
  } else {
    std::string_view name = tz;
    if (name.starts_with(':')) name.remove_prefix(1);
    if (!name.empty()) file = name.starts_with('/') ? std::string(name) : dir + "/" + std::string(name);
  }
  std::string facts = tz ? "TZ=" + std::string(tz) : std::string("TZ unset");
  facts += '\0';
  facts += tzdir ? "TZDIR=" + std::string(tzdir) : std::string("TZDIR unset");
  facts += '\0';
  std::string zone = file.empty() ? std::string("no file") : content_or_marker(file);
  facts += zone;
  if (zone == "no file") facts += '\0' + content_or_marker(dir + "/posixrules");
  return hash64(facts);
}

}  // namespace util
