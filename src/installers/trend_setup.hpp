#pragma once
// The trend installer: folders, the site configuration template and the
// scripts that start the picker and the ager, schedule them and build the
// trend CSV files.

#include <string>
#include <string_view>
#include <vector>

#include "installers/installer_frame.hpp"
#include "trend_common/platform.hpp"

namespace installers {

/// Folders the trend installer creates, in order ("trend/backup" after "trend").
inline constexpr std::string_view TREND_FOLDERS[] = {"control", "trend", "trend/backup"};

/// The site configuration template (name CONF_FILE of `platform`).
InstallFile site_conf_template(const trend::Platform& platform);

/// `cmd_picker`: the install folder joined with "job_picker".
std::string cmd_picker(const trend::Platform& platform, std::string_view inst_dir);
/// `cmd_csvage`: the install folder joined with "job_csv_age".
std::string cmd_csvage(const trend::Platform& platform, std::string_view inst_dir);

/// `path` as a cron command inside the double-quoted echo text of the Linux
/// add-schedule script: quoted for the shell that cron starts, "%" escaped
/// for cron, then \ $ ` " escaped for the double quotes of the echo.
std::string crontab_job_in_echo(std::string_view path);

/// The eight scripts of the trend installer, in the order of writing: the
/// picker's launch and job scripts, the ager's, the add-schedule and
/// delete-schedule scripts, the CSV data and the CSV header plug-in scripts.
std::vector<InstallFile> trend_scripts(const trend::Platform& platform, std::string_view inst_dir);

/// The task files of the Windows schedule, which the add-schedule script
/// registers: the picker's job every 30 minutes from 00:17, the ager's daily
/// at 00:16, both started whether the user is logged on or not (the
/// scheduler keeps the password), without a window, as soon as possible
/// after a start that was missed (the computer was off or asleep), on
/// battery too, and stopped only after TASK_TIME_LIMIT_HOURS. Written as
/// UTF-16 with a byte-order mark (FileWriter::write_utf16_file), the form
/// in which the scheduler itself exports tasks.
std::vector<InstallFile> schedule_task_files(std::string_view inst_dir);

/// File names of the task files, in the install folder.
inline constexpr const char* TASK_FILE_PICKER = "task_picker.xml";
inline constexpr const char* TASK_FILE_CSV_AGE = "task_csv_age.xml";

/// The longest a scheduled job may run before the scheduler stops it: far
/// beyond the ager's longest wait for the run lock (RUN_LOCK_WAIT, 3 hours)
/// and a long run after it, and short enough that a hung run does not hold
/// the next day's start.
inline constexpr int TASK_TIME_LIMIT_HOURS = 24;

/// The trend installer's pass after the environment report.
void trend_setup(FileWriter& writer, const std::string& inst_dir);

/// The program trm_trend_setup: installer_main around trend_setup (it takes no arguments).
int trend_setup_program(const trend::ProgramContext& process, const std::vector<std::string>& args);

}  // namespace installers
