#pragma once
// The frame shared by both installers: the environment report, launch
// commands, quoting of paths for the script interpreters, and the file
// writer that turns ";;"-separated contents into files with the platform's
// line ends.

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "trend_common/platform.hpp"

namespace installers {

/// Mode given explicitly to every script written on Linux: the owner
/// writes, everyone reads and runs. Not world-writable, since the scheduler
/// runs the scripts as the installing user.
inline constexpr unsigned SCRIPT_MODE = 0755;

/// Creation mode of an ordinary template (reduced by the file-creation mask).
inline constexpr unsigned TEMPLATE_MODE = 0666;

/// Creation mode of a template that will hold a secret (owner only).
inline constexpr unsigned SECRET_MODE = 0600;

/// Lowest C library version the programs run on: the process runner needs
/// posix_spawn_file_actions_addchdir_np, which came with glibc 2.29.
inline constexpr std::string_view MIN_RUNTIME_LINUX = "2.29";
/// Lowest Windows version (major.minor) the programs run on.
inline constexpr std::string_view MIN_RUNTIME_WINDOWS = "10.0";

/// Width of every label of the environment report, with its " =" and blanks.
inline constexpr std::size_t LABEL_WIDTH = 25;

/// One file of an installer's list: its plain name and its ";;" content.
struct InstallFile {
  std::string name;
  std::string content;
};

/// What the environment report shows about the running process.
struct Environment {
  std::string runtime_version;  ///< version of the runtime (C library / Windows)
  std::string executable;       ///< path of the running executable
  std::string inst_dir;         ///< the install folder (absolute)
};

/// "label =" padded with blanks to LABEL_WIDTH columns.
std::string report_label(std::string_view label);

/// The minimum runtime version of `platform`.
std::string_view minimum_runtime(const trend::Platform& platform);

/// True when the dotted version `version` is `minimum` or later; the parts
/// are compared as numbers ("2.36" >= "2.29", "2.100" > "2.99"). A part
/// without digits counts as 0; trailing text after a part's digits is ignored.
bool version_at_least(std::string_view version, std::string_view minimum);

/// Prints the environment report; returns false when the runtime check
/// failed (the "We need %s or above." line has then been printed).
bool environment_report(std::ostream& out, const trend::Platform& platform, const Environment& env);

/// The launch command of `program`: the install folder, one path separator
/// (left out when the folder already ends with one) and the name. Unquoted.
std::string launch_command(const trend::Platform& platform, std::string_view inst_dir, std::string_view program);

/// `text` quoted for bash: single quotes, each ' written as '\''.
std::string shell_quote(std::string_view text);

/// `text` quoted for cmd in a batch file: double quotes, each % doubled so
/// that no variable is expanded.
std::string cmd_quote(std::string_view text);

/// `text` for cmd in a batch file outside double quotes: each % doubled and
/// each of & | < > ^ ( ) preceded by ^, so that cmd passes every letter on
/// and splits, redirects or expands nothing.
std::string cmd_escape(std::string_view text);

/// `path` quoted for the script interpreter of `platform`.
std::string script_quote(const trend::Platform& platform, std::string_view path);

/// The line by which a script changes to the install folder. On Windows
/// it carries /d, without which cd leaves the drive unchanged when the
/// install folder is on another drive than the working folder (the
/// scheduler starts jobs in the system folder).
std::string change_folder_line(const trend::Platform& platform, std::string_view inst_dir);

/// The first lines of every Linux plug-in script: the interpreter, `cd`
/// (change_folder_line) and the script's name and two arguments echoed.
std::vector<std::string> linux_plugin_head(const std::string& cd);

/// What the Windows plug-in scripts list to show the texts of their call:
/// "set" with it lists the entries trend::PLUGIN_ARG_ENV as they are.
inline constexpr std::string_view WINDOWS_ARG_PREFIX = "TRM_ARG";

/// The first lines of every Windows plug-in script that takes arguments:
/// echo off, chcp 65001 (cmd reads each later line in the console's code
/// page), `cd` (change_folder_line), the script's name and two arguments
/// echoed, and the exact texts listed (set TRM_ARG). %1 and %2 hold the
/// safe form of the picker's command line (quoted, nothing that cmd acts
/// on), so echoing them runs nothing; the texts themselves are used only by
/// the program that the script starts, which reads them from the
/// environment: no line of the script expands them, since cmd would parse
/// what it expands (Wine's cmd even expands "%" and "!" in it again).
std::vector<std::string> windows_plugin_head(const std::string& cd);

/// The command of a Linux plug-in script that appends its standard input to
/// `target` (a shell word), as ">>" would but never through a symbolic link
/// and never waiting on a FIFO planted under that name: dd with O_NOFOLLOW
/// and O_NONBLOCK, all of its input in one write. With `create_new` the
/// file must not exist yet (O_EXCL), as for the header line of a new file.
std::string linux_append_command(std::string_view target, bool create_new = false);

/// `lines` as a file content: each line followed by ";;".
std::string content_of(const std::vector<std::string>& lines);

/// The bytes of a file content: the pieces between ";;" joined with the
/// platform's line end.
std::string file_bytes(const trend::Platform& platform, std::string_view content);

/// UTF-8 text as UTF-16LE with a byte-order mark (FF FE); an ill-formed
/// byte becomes U+FFFD.
std::string utf16le_file(std::string_view utf8);

/// Writes the files of one installer into one folder and prints the
/// keep/overwrite lines.
class FileWriter {
 public:
  /// `folder` is where the files are created; empty means the working
  /// folder (names are then used as they are).
  /// `err` takes the warnings (none without it).
  FileWriter(const trend::Platform& platform, std::filesystem::path folder, std::ostream& out,
             std::ostream* err = nullptr);

  /// Writes `content` (see file_bytes) to `filename`. When anything of that
  /// name exists it prints "# Overwrite existing file: %s" and writes (with
  /// `overwrite`) or "# Keep existing file: %s" and returns. A new file is
  /// created with `create_mode` less the file-creation mask. Throws
  /// util::IoError when the file cannot be created or written (a folder in
  /// its place included).
  void file_writer(std::string_view content, std::string_view filename, bool overwrite = false,
                   unsigned create_mode = TEMPLATE_MODE);

  /// Writes a script (overwrite on) and, on Linux, sets its mode to SCRIPT_MODE
  /// explicitly. Throws util::IoError when the mode cannot be set.
  void write_script(const InstallFile& file);

  /// Writes `file` (overwrite on) as UTF-16LE with a byte-order mark
  /// (utf16le_file) of its bytes (file_bytes).
  void write_utf16_file(const InstallFile& file);

  /// When users other than its owner may read the file `filename` (on
  /// Linux), prints one line on the warning stream that names it, its mode
  /// and how to narrow it: "WARNING: \"%s\" holds the broker password and
  /// can be read by other users (mode %04o); it is kept as it is: narrow it
  /// with chmod 600". The mode itself is left alone.
  void warn_if_readable_by_others(std::string_view filename);

  /// Creates `name` with any missing parents; nothing when it is a folder.
  /// Throws util::IoError when it cannot be created (a file in its place).
  void make_folder(std::string_view name);

  const trend::Platform& platform() const { return platform_; }

 private:
  std::filesystem::path path_of(std::string_view name) const;
  // file_writer for the bytes as they go to the file.
  void write_bytes(std::string_view bytes, std::string_view filename, bool overwrite, unsigned create_mode);

  const trend::Platform& platform_;
  std::filesystem::path folder_;
  std::ostream& out_;
  std::ostream* err_;
};

/// The work of one installer: writes its folders and files through the
/// writer; `inst_dir` is the install folder that goes into the scripts.
using InstallerPass = std::function<void(FileWriter& writer, const std::string& inst_dir)>;

/// Throws std::invalid_argument when `inst_dir` cannot go into the written
/// files: a ";;" in it would split a line of a file content, and a line
/// break would split the line of a crontab entry, so that parts of the path
/// would run as commands or schedule entries of their own.
void check_install_folder(std::string_view inst_dir);

/// Exit status of a failed runtime check (-1, seen as 255 on Linux).
inline constexpr int RUNTIME_FAIL_STATUS = -1;

/// One installer run: the environment report, then `pass` with a writer for
/// `folder`. Returns 0, or RUNTIME_FAIL_STATUS when the runtime check fails
/// (nothing is written then). An install folder that check_install_folder
/// refuses and the failures of `pass` propagate to the caller.
int run_installer(std::ostream& out, const trend::Platform& platform, const Environment& env,
                  const std::filesystem::path& folder, const InstallerPass& pass, std::ostream* err = nullptr);

/// Facts about this process: the C library version, /proc/self/exe (or
/// `argv0` when it cannot be read) and the working folder.
Environment current_environment(const char* argv0);

/// The whole program around `pass`: run_installer in the working folder with
/// the current platform. Failures are thrown, for trend::run_main to report.
int installer_main(const char* argv0, std::ostream& out, const InstallerPass& pass);

}  // namespace installers
