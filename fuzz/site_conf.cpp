// The site configuration reader on arbitrary file content: it never fails
// on content (only on I/O), keeps at most four values, and every value is
// cut at "#" and stripped.

#include "trend_common/site_conf.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "util/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto path = fuzz_support::scratch_file("trm_trend_linux.conf", data, size);
  auto values = trend::read_site_conf(path);
  fuzz_support::require(values.has_value(), "an existing file gives a value list");
  fuzz_support::require(values->size() <= 4, "at most four configuration lines");
  for (const std::string& v : *values) {
    fuzz_support::require(v.find('#') == std::string::npos, "a value holds no comment");
    fuzz_support::require(util::strip_unicode(v) == v, "a value is stripped");
    fuzz_support::require(util::is_valid_utf8(v), "a value is valid UTF-8");
  }
  return 0;
}
