/*
 * Composes the scripts, the configuration template and the Windows task definitions of a trend
 * install folder as lists of text lines, and hands them to a FileWriter. Here trend_setup alone
 * writes; the other builders return names and contents. The job scripts are named in places that
 * must agree: trend_scripts creates them, cmd_picker and cmd_csvage give the paths for the
 * schedules, and the grep patterns in the crontab scripts find old lines by the same names. On
 * Windows the schedule is registered from XML files, on Linux it is piped into the user's crontab,
 * and both give the same times.
 */
#include "installers/trend_setup.hpp"

#include "trend_common/run_lock.hpp"

namespace installers {

namespace {

// The schedules don't use this function: they append a literal ".sh" or ".cmd" to cmd_picker and
// cmd_csvage, so platform.script_ext has to equal those for the scheduled paths to exist.
std::string script_name(const trend::Platform& platform, std::string_view base) {
  return std::string(base) + std::string(platform.script_ext);
}

}  // namespace

InstallFile site_conf_template(const trend::Platform& platform) {
  // An example path chosen by platform alone; it is not derived from the install folder. Only this
  // first line of the template holds a value, the other three begin with the tab and so leave
  // theirs empty.
  std::string root = platform.windows ? "C:\\tremola\\Auto\\trm_base\\TREM_ROOT" : "/home/user/trm_base/TREM_ROOT";
  return {
      std::string(platform.conf_file),
      content_of({root + "\t# data root path", "\t# csv time utc -- put UTC here to use UTC time for trend CSV",
                  "\t# csv oldest age in days (default=400)", "\t# number of trend_csv backups to keep (default=3)"})};
}

// The result has no extension. The caller appends the one its scheduler needs, ".sh" in the
// crontab line and ".cmd" in the task file.
std::string cmd_picker(const trend::Platform& platform, std::string_view inst_dir) {
  return launch_command(platform, inst_dir, "job_picker");
}

std::string cmd_csvage(const trend::Platform& platform, std::string_view inst_dir) {
  return launch_command(platform, inst_dir, "job_csv_age");
}

// The text is unwrapped by three readers in turn, bash running the echo, cron, and the shell cron
// starts, so the escapes are applied in the reverse order: shell quoting first, the echo's last. A
// "%" in the path becomes \% for cron and then \\% for the echo; bash prints \%, and cron passes
// on a plain "%".
std::string crontab_job_in_echo(std::string_view path) {
  std::string for_cron;
  for (char c : shell_quote(path)) {
    // Cron takes an unescaped "%" as the end of the command and feeds the rest to it as input,
    // even inside shell quotes.
    if (c == '%') for_cron += '\\';
    for_cron += c;
  }
  std::string out;
  for (char c : for_cron) {
    // These four characters stay special between double quotes in bash. The loop has to run after
    // the one for cron, because the backslashes added there need doubling too.
    if (c == '\\' || c == '$' || c == '`' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

std::vector<InstallFile> trend_scripts(const trend::Platform& platform, std::string_view inst_dir) {
  // The folder change precedes the commands in the scripts below, so that log names without a
  // path, such as picker_msg.log, land in the install folder.
  const std::string cd = change_folder_line(platform, inst_dir);
  // Already quoted for the platform's script language, so the lines below append arguments and
  // redirections to it without quoting again.
  const std::string picker = script_quote(platform, launch_command(platform, inst_dir, "trm_trend_picker"));
  const std::string csvage = script_quote(platform, launch_command(platform, inst_dir, "trm_trend_csv_age"));
  auto name = [&](std::string_view base) { return script_name(platform, base); };
  std::vector<InstallFile> files;

  if (platform.windows) {
    // cmd reads a batch file line by line in the console's code page, so
    // every script that names the install folder switches to UTF-8 first.
    files.push_back({name("run_picker"), content_of({"@echo off", "chcp 65001", cd, picker + " %1"})});
    // The form the schedule starts. It sets the job log variable for the program and appends both
    // output streams, so the messages of earlier half-hourly runs are kept.
    files.push_back({name("job_picker"),
                     content_of({"@echo off", "chcp 65001", cd, "set " + std::string(trend::JOB_LOGS_ENV) + "=1",
                                 picker + " %1 1>>picker_msg.log 2>>picker_err.log"})});
    // %* hands on every argument as typed, as "$@" does in bash.
    files.push_back({name("run_csv_age"), content_of({"@echo off", "chcp 65001", cd, csvage + " %*"})});
    // A single ">" starts both logs afresh, so they hold the latest run only, unlike the picker's.
    // The task file gives no arguments, in which case %1 to %3 expand to nothing.
    files.push_back({name("job_csv_age"), content_of({"@echo off", "chcp 65001", cd,
                                                      csvage + " %1 %2 %3 1>csvage_msg.log 2>csvage_err.log"})});
    // schtasks has no options for a task that runs whether the user is
    // logged on or not, catches up a missed start and ignores the battery:
    // the tasks come from the task files (schedule_task_files), and /ru
    // with /rp * makes schtasks ask for the user's password, which the
    // scheduler keeps to start the jobs without a logon.
    auto create = [&](const char* task, const char* file) {
      // USERDOMAIN and USERNAME are left for cmd to expand when the script runs, so the tasks
      // belong to whoever runs it and not to the user who ran the installer.
      return std::string("schtasks /create /tn \"") + task + "\" /xml " +
             cmd_quote(launch_command(platform, inst_dir, file)) + " /ru \"%USERDOMAIN%\\%USERNAME%\" /rp *";
    };
    // The task names passed to create are the only handle on the tasks later: the queries below
    // and run_del_schedule repeat them literally, so a name must be changed in all three places.
    files.push_back(
        {name("run_add_schedule"),
         content_of({"@echo off", "chcp 65001", "setlocal",
                     "rem The tasks run whether you are logged on or not, as the user who runs this script:",
                     "rem schtasks asks for your password once for each task. Their schedules and settings",
                     std::string("rem are in ") + TASK_FILE_PICKER + " and " + TASK_FILE_CSV_AGE + ".",
                     create("tremola trend picker", TASK_FILE_PICKER), create("tremola csv age", TASK_FILE_CSV_AGE),
                     "schtasks /query /fo list /tn \"tremola trend picker\" /v",
                     "schtasks /query /fo list /tn \"tremola csv age\" /v"})});
    // Names only tasks and no folder, hence neither the code page switch nor the folder change.
    // Without /f, schtasks asks for confirmation before it deletes each task.
    files.push_back({name("run_del_schedule"), content_of({"@echo off", "schtasks /delete /tn \"tremola trend picker\"",
                                                           "schtasks /delete /tn \"tremola csv age\""})});
    for (std::string_view plugin : {trend::SCRIPT_SEND_CSVDATA, trend::SCRIPT_SEND_CSVHDR})
      files.push_back({name(plugin), trend::standard_plugin_content(platform, inst_dir, plugin)});
    // Both branches return the same eight base names in the same order; a script added to one
    // needs its counterpart in the other.
    return files;
  }

  // "$@" passes each argument as one word, unglobbed, and absent ones as absent.
  files.push_back({name("run_picker"), content_of({"#!/bin/bash", cd, picker + " \"$@\""})});
  // The assignment in front of the command puts the variable into the environment of that one
  // process, where the batch file needs a separate set line.
  files.push_back(
      {name("job_picker"), content_of({"#!/bin/bash", cd,
                                       std::string(trend::JOB_LOGS_ENV) + "=1 " + picker +
                                           " \"$@\" 1>>picker_msg.log 2>>picker_err.log"})});
  files.push_back({name("run_csv_age"), content_of({"#!/bin/bash", cd, csvage + " \"$@\""})});
  files.push_back(
      {name("job_csv_age"), content_of({"#!/bin/bash", cd, csvage + " \"$@\" 1>csvage_msg.log 2>csvage_err.log"})});
  // Each pipeline lists the crontab, drops lines that name the job script, adds the new line and
  // loads the result as the whole table, so running the script again replaces the entry instead of
  // doubling it. With no crontab yet, the error text is discarded and the echo alone makes the
  // table. The minute field 17-59/30 means minutes 17 and 47 of every hour, and "16 0" means
  // 00:16, the same times as in schedule_task_files.
  files.push_back({name("run_add_schedule"),
                   content_of({"#!/bin/bash", "picker_interval_mn=30", "picker_start_mn=17", "csv_age_sched_hr=0",
                               "csv_age_sched_mn=16",
                               "(crontab -l 2>/dev/null | grep -v job_picker.sh ;  echo \"${picker_start_mn}-59/"
                               "${picker_interval_mn} * * * * " +
                                   crontab_job_in_echo(cmd_picker(platform, inst_dir) + ".sh") + "\") | crontab -",
                               "(crontab -l 2>/dev/null | grep -v job_csv_age.sh ; echo \"${csv_age_sched_mn} "
                               "${csv_age_sched_hr} * * * " +
                                   crontab_job_in_echo(cmd_csvage(platform, inst_dir) + ".sh") + "\") | crontab -",
                               "crontab -l"})});
  // Filters out both jobs in one pass and loads what remains, so the user's other crontab lines
  // survive.
  files.push_back(
      {name("run_del_schedule"),
       content_of({"#!/bin/bash", "crontab -l 2>/dev/null | grep -v job_picker.sh | grep -v job_csv_age.sh | crontab -",
                   "crontab -l"})});
  for (std::string_view plugin : {trend::SCRIPT_SEND_CSVDATA, trend::SCRIPT_SEND_CSVHDR})
    files.push_back({name(plugin), trend::standard_plugin_content(platform, inst_dir, plugin)});
  return files;
}

namespace {

// `text` for the content of an XML element.
std::string xml_text(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Characters are replaced one at a time, so the ampersand of an inserted entity is not escaped
    // again. Quotes may stay as they are, since the result goes between tags and not into an
    // attribute.
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// A task definition of the Windows scheduler: `trigger`'s lines, and the
// job script `job` started in the install folder.
std::vector<std::string> task_lines(std::string_view inst_dir, const std::vector<std::string>& trigger,
                                    const std::string& job) {
  // The declaration promises UTF-16, so these lines have to be written with write_utf16_file, as
  // trend_setup does; written as bytes of another encoding, the file would contradict its own
  // first line.
  std::vector<std::string> lines = {
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?>",
      "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">",
      "  <Triggers>"};
  lines.insert(lines.end(), trigger.begin(), trigger.end());
  // The Actions element refers to the principal by its id, so the two "Author" texts must stay
  // equal. IgnoreNew skips a start while the previous run is still going, and the time limit is
  // built from the constant, 24 giving PT24H. The command is a bare path that needs XML escaping
  // but no shell quotes.
  const std::vector<std::string> rest = {
      "  </Triggers>",
      "  <Principals>",
      "    <Principal id=\"Author\">",
      // Started without a logon, with the password that schtasks asked
      // for: no console window, nothing that closing one could stop.
      "      <LogonType>Password</LogonType>",
      "      <RunLevel>LeastPrivilege</RunLevel>",
      "    </Principal>",
      "  </Principals>",
      "  <Settings>",
      "    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>",
      "    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>",
      "    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>",
      "    <AllowHardTerminate>true</AllowHardTerminate>",
      "    <StartWhenAvailable>true</StartWhenAvailable>",
      "    <RunOnlyIfNetworkAvailable>false</RunOnlyIfNetworkAvailable>",
      "    <IdleSettings>",
      "      <StopOnIdleEnd>false</StopOnIdleEnd>",
      "      <RestartOnIdle>false</RestartOnIdle>",
      "    </IdleSettings>",
      "    <AllowStartOnDemand>true</AllowStartOnDemand>",
      "    <Enabled>true</Enabled>",
      "    <Hidden>false</Hidden>",
      "    <RunOnlyIfIdle>false</RunOnlyIfIdle>",
      "    <WakeToRun>false</WakeToRun>",
      "    <ExecutionTimeLimit>PT" + std::to_string(TASK_TIME_LIMIT_HOURS) + "H</ExecutionTimeLimit>",
      "    <Priority>7</Priority>",
      "  </Settings>",
      "  <Actions Context=\"Author\">",
      "    <Exec>",
      "      <Command>" + xml_text(job) + "</Command>",
      "      <WorkingDirectory>" + xml_text(inst_dir) + "</WorkingDirectory>",
      "    </Exec>",
      "  </Actions>",
      "</Task>"};
  lines.insert(lines.end(), rest.begin(), rest.end());
  return lines;
}

}  // namespace

std::vector<InstallFile> schedule_task_files(std::string_view inst_dir) {
  // Fixed to Windows instead of taking a platform, because only that scheduler reads these files;
  // the job paths therefore take the Windows form wherever the function runs.
  const trend::Platform& windows = trend::WINDOWS_PLATFORM;
  // Every 30 minutes from 00:17, without end; daily at 00:16.
  const std::vector<std::string> picker_trigger = {"    <TimeTrigger>",
                                                   "      <Repetition>",
                                                   "        <Interval>PT30M</Interval>",
                                                   "        <StopAtDurationEnd>false</StopAtDurationEnd>",
                                                   "      </Repetition>",
                                                   "      <StartBoundary>2000-01-01T00:17:00</StartBoundary>",
                                                   "      <Enabled>true</Enabled>",
                                                   "    </TimeTrigger>"};
  // The start date lies in the past, so the trigger is in force as soon as it is registered and
  // the boundary fixes only the time of day. The picker's works likewise: from 00:17 its
  // repetition falls on 00:47, 01:17 and so on.
  const std::vector<std::string> csv_age_trigger = {"    <CalendarTrigger>",
                                                    "      <StartBoundary>2000-01-01T00:16:00</StartBoundary>",
                                                    "      <Enabled>true</Enabled>",
                                                    "      <ScheduleByDay>",
                                                    "        <DaysInterval>1</DaysInterval>",
                                                    "      </ScheduleByDay>",
                                                    "    </CalendarTrigger>"};
  return {{TASK_FILE_PICKER, content_of(task_lines(inst_dir, picker_trigger, cmd_picker(windows, inst_dir) + ".cmd"))},
          {TASK_FILE_CSV_AGE,
           content_of(task_lines(inst_dir, csv_age_trigger, cmd_csvage(windows, inst_dir) + ".cmd"))}};
}

void trend_setup(FileWriter& writer, const std::string& inst_dir) {
  // The array order matters, because a parent folder is listed before its subfolder.
  for (std::string_view folder : TREND_FOLDERS) writer.make_folder(folder);
  InstallFile conf = site_conf_template(writer.platform());
  writer.file_writer(conf.content, conf.name, false);
  for (const InstallFile& script : trend_scripts(writer.platform(), inst_dir)) writer.write_script(script);
  // Only the Windows add-schedule script refers to the task files, so Linux gets none.
  if (writer.platform().windows)
    for (const InstallFile& task : schedule_task_files(inst_dir)) writer.write_utf16_file(task);
}

// The argument list is left unnamed because it is ignored; installer_main receives trend_setup as
// the pass to run.
int trend_setup_program(const trend::ProgramContext& process, const std::vector<std::string>&) {
  return installer_main(process, trend_setup);
}

}  // namespace installers
