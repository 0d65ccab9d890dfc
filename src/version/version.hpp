#pragma once
// The toolkit's version, as every program answers it to --version.

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace trend {

/// The version of the toolkit: the project's version ("1.0.0"), followed by
/// " (commit <12 hex digits>)" when the build came from a git checkout, with
/// ", modified" inside the brackets when tracked files differed from that
/// commit. Defined in the source file that the build generates.
std::string_view toolkit_version();

/// When `args` (the arguments after the program name) is exactly
/// "--version": prints "<program> <toolkit_version()>" and a line end on
/// `out` and returns true. Otherwise returns false and prints nothing. Reads
/// and writes no file, so a main calls it before anything else.
bool answer_version(const std::vector<std::string>& args, std::string_view program, std::ostream& out);

}  // namespace trend
