#pragma once
// The texts of the scripts that the installers write: the pieces every
// script is made of (quoting for the interpreters, the change to the install
// folder, the file content with its ";;" line separators) and the whole
// standard plug-in scripts. The installers write them; the picker compares
// the scripts it finds with them to know a standard script by its bytes.

#include <string>
#include <string_view>
#include <vector>

#include "trend_common/platform.hpp"

namespace trend {

/// The launch command of `program`: the install folder, one path separator
/// (left out when the folder already ends with one) and the name. Unquoted.
std::string launch_command(const Platform& platform, std::string_view inst_dir, std::string_view program);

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
std::string script_quote(const Platform& platform, std::string_view path);

/// The line by which a script changes to the install folder. On Windows
/// it carries /d, without which cd leaves the drive unchanged when the
/// install folder is on another drive than the working folder (the
/// scheduler starts jobs in the system folder).
std::string change_folder_line(const Platform& platform, std::string_view inst_dir);

/// The first lines of every Linux plug-in script: the interpreter, `cd`
/// (change_folder_line) and the script's name and two arguments echoed.
std::vector<std::string> linux_plugin_head(const std::string& cd);

/// What the Windows plug-in scripts list to show the texts of their call:
/// "set" with it lists the entries PLUGIN_ARG_ENV as they are.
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
std::string file_bytes(const Platform& platform, std::string_view content);

/// The content (";;"-separated, see content_of) of the standard plug-in
/// script `name` (SCRIPT_SEND_CSVHDR, SCRIPT_SEND_CSVDATA, SCRIPT_SEND_JSON
/// or SCRIPT_SEND_CLOSE) of `platform` for the install folder `inst_dir`, as
/// the installers write it; empty for any other name.
std::string standard_plugin_content(const Platform& platform, std::string_view inst_dir, std::string_view name);

/// The bytes of that script as they are on disk after the installer ran:
/// file_bytes of standard_plugin_content; empty for any other name.
std::string standard_plugin_bytes(const Platform& platform, std::string_view inst_dir, std::string_view name);

}  // namespace trend
