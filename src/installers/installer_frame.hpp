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
#include "trend_common/plugin_scripts.hpp"
#include "trend_common/program.hpp"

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

// The script texts are shared with the picker, which knows the standard
// plug-in scripts by them (trend_common/plugin_scripts.hpp).
using trend::change_folder_line;
using trend::cmd_escape;
using trend::cmd_quote;
using trend::content_of;
using trend::file_bytes;
using trend::launch_command;
using trend::linux_append_command;
using trend::linux_plugin_head;
using trend::script_quote;
using trend::shell_quote;
using trend::WINDOWS_ARG_PREFIX;
using trend::windows_plugin_head;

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

/// The whole program around `pass`: run_installer in the program's install
/// folder (the working folder) with its platform and streams. Failures are
/// thrown, for trend::run_main to report.
int installer_main(const trend::ProgramContext& process, const InstallerPass& pass);

}  // namespace installers
