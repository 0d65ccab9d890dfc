#pragma once
// Expected file texts for the installer tests.

#include <initializer_list>
#include <string>

#include "trend_common/platform.hpp"

namespace installers {

/// Each line followed by the platform's line end.
inline std::string joined(const trend::Platform& p, std::initializer_list<const char*> lines) {
  std::string out;
  for (const char* l : lines) out += std::string(l) + std::string(p.line_end);
  return out;
}

}  // namespace installers
