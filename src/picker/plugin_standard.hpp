#pragma once
// The work of the standard CSV header, CSV data and JSON plug-in scripts,
// done by the picker itself when the scripts in the install folder are byte
// for byte the ones the installers wrote for it: the same bytes in the same
// files in the same order, through the same checks (no symbolic link or
// FIFO as target, the header only into a new file), without a script start
// per record. Any other script, and every case whose outcome the picker
// cannot be sure to reproduce exactly, runs the script as before.

#include <string>
#include <string_view>

#include "picker/plugin.hpp"
#include "trend_common/platform.hpp"
#include "trend_common/program.hpp"

namespace picker {

/// Which of the three scripts of a tag's calls are the standard ones.
struct StandardScripts {
  bool csvhdr = false;
  bool json = false;
  bool csvdata = false;
  bool any() const { return csvhdr || json || csvdata; }
};

/// True when `bytes` are those of the standard plug-in script `name` of
/// `platform` as the installers write it for the install folder `inst_dir`.
bool is_standard_script(const trend::Platform& platform, std::string_view inst_dir, std::string_view name,
                        std::string_view bytes);

/// The install folder that the scripts of env.work_dir must name: the work
/// folder as an absolute path (the current folder when empty).
std::string install_folder_of(const PluginEnv& env);

/// Whether the picker does the appends of a standard script on
/// `platform` (for the platform it runs on only; the Windows appends come
/// from plugin_standard_windows.cpp).
bool standard_appends_built(const trend::Platform& platform);

/// Which scripts of env.work_dir the picker may do itself: the standard
/// ones (is_standard_script), when standard_appends_built for the platform.
/// On Linux a script must also be executable by everyone, as the installer
/// leaves it, /bin/bash must be there, "dd" in PATH must be the system's
/// (/usr/bin/dd or /bin/dd), and the environment must hold nothing that
/// changes what bash does with a script (BASH_ENV, ENV, BASHOPTS,
/// SHELLOPTS, POSIXLY_CORRECT, an exported function); else the scripts run.
/// Throws nothing: what cannot be read is not standard.
StandardScripts find_standard_scripts(const PluginEnv& env);

/// The settings report's line for `found` (with its line end), empty when
/// no script is done by the picker: "plug-ins  done by the picker (as
/// installed):" and the names of those scripts, each after a blank.
std::string standard_scripts_line(const trend::Platform& platform, const StandardScripts& found);

/// The file of the install folder that says which way the run's plug-in
/// calls go: standard_scripts_line, or PLUGINS_ALL_RUN when every script
/// runs. The settings report stays as it is.
inline constexpr std::string_view PLUGINS_FILE = "picker_plugins.txt";
inline constexpr std::string_view PLUGINS_ALL_RUN = "plug-ins  every script runs\n";

/// Writes PLUGINS_FILE for `found` (replacing it whole). A file that cannot
/// be written is left as it is: it only informs, and the run goes on.
void write_plugins_file(const trend::ProgramContext& ctx, const StandardScripts& found);

/// How an append in place of a script ended.
enum class Appended {
  done,        ///< the bytes are where the script would have put them
  run_script,  ///< nothing was written: run the script, whose outcome is the one to have
};

/// What the standard scripts do, with the exact texts of the call (the CSV
/// header, the CSV row, the JSON row; not their command-line forms). Each
/// returns Appended::run_script, having written nothing, where the script
/// might do anything else than append those bytes: a symbolic link, FIFO or
/// folder under the name, no trend folder, a full disk, a text that the
/// script's echo would change. Each append counts in *env.scripts_started
/// (when set), so that the picker flushes the files before the tag's mark.
Appended standard_csvhdr(const PluginEnv& env, const std::string& tag, std::string_view header);
Appended standard_csvdata(const PluginEnv& env, const std::string& tag, std::string_view row);
Appended standard_json(const PluginEnv& env, const std::string& tag, std::string_view row);

/// The Windows variants of the three (plugin_standard_windows.cpp).
bool windows_standard_appends_built();
Appended windows_standard_csvhdr(const PluginEnv& env, const std::string& tag, std::string_view header);
Appended windows_standard_csvdata(const PluginEnv& env, const std::string& tag, std::string_view row);
Appended windows_standard_json(const PluginEnv& env, const std::string& tag, std::string_view row);

}  // namespace picker
