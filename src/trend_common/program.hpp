#pragma once
// The frame that every program's main runs in: the program context, the
// early exit, the one top-level catch, the checked site configuration read
// and the command line.

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "trend_common/platform.hpp"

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

/// The file or folder `path` (UTF-8) of the install folder `folder`: below
/// it when it is set (not empty). An empty path stays empty (it names
/// nothing) and a path from a root stands for itself. The one rule by which
/// every program finds the files of its install folder.
std::filesystem::path path_in(const std::filesystem::path& folder, std::string_view path);

/// What a program's run takes from its process: the install folder, its
/// site configuration file, the platform, the clock and the streams. The
/// frame (run_program) builds it once; a test builds its own with a
/// temporary install folder, a fixed clock and string streams.
struct ProgramContext {
  std::filesystem::path work_dir;                ///< the install folder; empty for the working folder
  const Platform* platform = &CURRENT_PLATFORM;  ///< the texts and file names of the system
  std::function<double()> clock;                 ///< wall clock, seconds since the epoch; now_seconds when empty
  std::ostream* out = nullptr;                   ///< standard output
  std::ostream* err = nullptr;                   ///< standard error
  std::string started_as;                        ///< the program's path as it was started (argv[0])

  /// The file or folder `path` (UTF-8) of the install folder:
  /// path_in(work_dir, path).
  std::filesystem::path at(std::string_view path) const { return path_in(work_dir, path); }
  /// The site configuration file of the install folder (the platform's
  /// CONF_FILE).
  std::filesystem::path site_conf_file() const;
  /// The clock's time.
  double now() const;
};

/// The context of this process: the working folder, this system's
/// platform, the system clock, std::cout and std::cerr.
ProgramContext process_context(const char* argv0);

/// The one top-level catch: runs `body` and returns its status as the
/// process sees it (masked to 0..255, so -1 gives 255). An Exit gives its
/// status. Any other failure flushes `out`, prints its message and a line end
/// on `err` and gives 1. Before the body, a Windows console that shows
/// std::cout or std::cerr gets their text as UTF-16
/// (util::write_text_to_consoles).
int run_main(std::ostream& out, std::ostream& err, const std::function<int()>& body);

/// run_main's catch alone, for a program that acts once its failure is
/// said (the picker ends as the stop signal that it was sent).
int run_caught(std::ostream& out, std::ostream& err, const std::function<int()>& body);

/// Answers --version: true when it did (version/version.hpp).
using VersionAnswer = bool (*)(const std::vector<std::string>& args, std::string_view program, std::ostream& out);

/// A program's run: the context and the arguments after the program name
/// in, the exit status out.
using ProgramBody = int (*)(const ProgramContext& ctx, const std::vector<std::string>& args);

/// The whole main of a program named `name`: its arguments in UTF-8
/// (util::program_arguments), `answer_version` before anything else, then
/// `body` with process_context() inside run_main; standard output is
/// flushed before the status is returned.
int run_program(int argc, char** argv, std::string_view name, VersionAnswer answer_version, ProgramBody body);

/// The lines of the site configuration file at `file` (read_site_conf).
/// A missing file prints "CONFIG WARNING: config file("<name>") not found"
/// and an empty line on `err` and gives nothing. Throws util::IoError when
/// the file exists but cannot be read.
std::optional<std::vector<std::string>> read_site_conf_or_warn(const std::filesystem::path& file, std::string_view name,
                                                               std::ostream& err);

/// read_site_conf_or_warn of the context's site configuration file
/// (site_conf_file), named by the platform's CONF_FILE, warning on ctx.err.
std::optional<std::vector<std::string>> read_site_conf_or_warn(const ProgramContext& ctx);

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
