/*
 * Hands over the POSIX argument vector and environment strings byte for byte, with neither a
 * conversion to UTF-8 nor a check.
 */
#include "util/args.hpp"

#include <cstdlib>

namespace util {

std::vector<std::string> program_arguments(int argc, char** argv) {
  if (argc < 1) return {};
  return std::vector<std::string>(argv + 1, argv + argc);
}

std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace util
