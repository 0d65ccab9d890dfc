#pragma once
// Program output as lines.

#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

/// The lines of `text`, split at LF and without it; a last line without LF
/// counts too ("a\nb" and "a\nb\n" both give "a", "b"; "" gives none).
inline std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace testing_support
