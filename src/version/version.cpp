/*
 * Answers a lone --version argument with program name and version, flushed before true is
 * returned.
 */
#include "version/version.hpp"

namespace trend {

bool answer_version(const std::vector<std::string>& args, std::string_view program, std::ostream& out) {
  if (args.size() != 1 || args[0] != "--version") return false;
  out << program << ' ' << toolkit_version() << '\n';
  out.flush();
  return true;
}

}  // namespace trend
