#pragma once
// The frame that every program's main runs in: the early exit, the one
// top-level catch, the checked site configuration read and the command line.

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace CLI {
class App;
}

namespace trend {

/// Ends the program with `status` once its message is out: help (0), usage
/// errors (2), configuration and argument errors (-1). Not a std::exception,
/// so that no catch of std::exception on the way takes it for a failure.
struct Exit {
  int status;
};

/// The one top-level catch: runs `body` and returns its status as the
/// process sees it (masked to 0..255, so -1 gives 255). An Exit gives its
/// status. Any other failure flushes `out`, prints its message and a line end
/// on `err` and gives 1.
int run_main(std::ostream& out, std::ostream& err, const std::function<int()>& body);

/// The lines of the site configuration file at `file` (read_site_conf).
/// A missing file prints "CONFIG WARNING: config file("<name>") not found"
/// and an empty line on `err` and gives nothing. Throws util::IoError when
/// the file exists but cannot be read.
std::optional<std::vector<std::string>> read_site_conf_or_warn(const std::filesystem::path& file, std::string_view name,
                                                               std::ostream& err);

/// Returns when `folder` is a folder. Otherwise prints
/// "CONFIG ERROR: data_root("<shown>") is not a directory" and an empty line
/// on `err` and throws Exit{-1}.
void require_data_root(const std::filesystem::path& folder, const std::string& shown, std::ostream& err);

/// Parses `args` (the arguments after the program name) into `app`, then
/// runs `check` (which may throw CLI::ParseError for values the parser lets
/// through). Help: app.help() on `out`, then Exit{0}. A parse error: the
/// usage line, `error_prefix`, the parser's message and a line end on `err`,
/// then Exit{2}.
void parse_command_line(CLI::App& app, const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                        std::string_view error_prefix, const std::function<void()>& check = {});

}  // namespace trend
