#pragma once
// Small measurement file fixtures and a scoped time zone for the picker tests.

#include <stdlib.h>
#include <time.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "trend_common/schema.hpp"

namespace picker_test {

/// Sets TZ for the scope of a test and restores the previous value.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    if (const char* old = ::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTz() {
    if (old_)
      ::setenv("TZ", old_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  ScopedTz(const ScopedTz&) = delete;
  ScopedTz& operator=(const ScopedTz&) = delete;

 private:
  std::optional<std::string> old_;
};

/// A binary header: Ident and FileName fields, every named double set to
/// `fill` unless given in `doubles`, then `extra` sample bytes.
inline std::string trm_file(const std::string& ident, const std::string& file_name,
                            const std::map<std::string, double>& doubles, std::size_t extra = 0, double fill = 1.0) {
  std::string out(512 + extra, '\0');
  std::memcpy(out.data(), ident.data(), std::min<std::size_t>(ident.size(), 10));
  std::memcpy(out.data() + 10, file_name.data(), std::min<std::size_t>(file_name.size(), 21));
  for (std::size_t i = 0; i < trend::DBL_DATAKEY.size(); ++i) {
    auto it = doubles.find(std::string(trend::DBL_DATAKEY[i]));
    double d = it == doubles.end() ? fill : it->second;
    std::uint64_t bits;
    std::memcpy(&bits, &d, 8);
    for (int b = 0; b < 8; ++b) out[64 + 8 * i + b] = static_cast<char>(bits >> (8 * b));
  }
  return out;
}

/// A text summary: Ident DEV, no FileName line, every numeric source key
/// 1, except those given (a value of "" leaves the key out); then
/// END_Summary and a sample line.
inline std::string csv_summary(const std::map<std::string, std::string>& values, const std::string& head = "") {
  std::string out = head;
  for (const auto& row : trend::CSV_DICT) {
    std::string key(row.source);
    if (key == "Ident" || key == "FileName") {
      auto it = values.find(key);
      if (it != values.end() && !it->second.empty())
        out += key + "," + it->second + "\n";
      else if (it == values.end() && key == "Ident")
        out += "Ident,DEV\n";
      continue;
    }
    auto it = values.find(key);
    if (it == values.end())
      out += key + ",1\n";
    else if (!it->second.empty())
      out += key + "," + it->second + "\n";
  }
  return out + "END_Summary\n1,2,3\n";
}

/// The value of `key` in `record`, or nullptr.
inline const trend::Value* find_value(const trend::Record& record, std::string_view key) {
  for (const auto& [k, v] : record) {
    if (k == key) return &v;
  }
  return nullptr;
}

template <typename T>
T value_of(const trend::Record& record, std::string_view key) {
  const trend::Value* v = find_value(record, key);
  if (!v) throw std::out_of_range("no key " + std::string(key));
  return std::get<T>(*v);
}

}  // namespace picker_test
