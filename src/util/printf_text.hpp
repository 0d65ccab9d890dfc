#pragma once
// printf-style formatting into a std::string of exactly the needed size.

#include <cstdio>
#include <string>

namespace util {

/// The text that std::snprintf writes for `format` and `args`, however long
/// it is; empty when the format cannot be written.
template <typename... Args>
std::string printf_text(const char* format, Args... args) {
  const int n = std::snprintf(nullptr, 0, format, args...);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  std::snprintf(out.data(), out.size() + 1, format, args...);
  return out;
}

}  // namespace util
