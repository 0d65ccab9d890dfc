#include "installers/trend_setup.hpp"

namespace installers {

namespace {

std::string script_name(const trend::Platform& platform, std::string_view base) {
  return std::string(base) + std::string(platform.script_ext);
}

std::vector<std::string> with(std::vector<std::string> lines, std::initializer_list<std::string> more) {
  lines.insert(lines.end(), more);
  return lines;
}

}  // namespace

InstallFile site_conf_template(const trend::Platform& platform) {
  std::string root = platform.windows ? "C:\\tremola\\Auto\\trm_base\\TREM_ROOT" : "/home/user/trm_base/TREM_ROOT";
  return {
      std::string(platform.conf_file),
      content_of({root + "\t# data root path", "\t# csv time utc -- put UTC here to use UTC time for trend CSV",
                  "\t# csv oldest age in days (default=400)", "\t# number of trend_csv backups to keep (default=3)"})};
}

std::string cmd_picker(const trend::Platform& platform, std::string_view inst_dir) {
  return launch_command(platform, inst_dir, "job_picker");
}

std::string cmd_csvage(const trend::Platform& platform, std::string_view inst_dir) {
  return launch_command(platform, inst_dir, "job_csv_age");
}

std::string crontab_job_in_echo(std::string_view path) {
  std::string for_cron;
  for (char c : shell_quote(path)) {
    if (c == '%') for_cron += '\\';
    for_cron += c;
  }
  std::string out;
  for (char c : for_cron) {
    if (c == '\\' || c == '$' || c == '`' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

std::vector<InstallFile> trend_scripts(const trend::Platform& platform, std::string_view inst_dir) {
  const std::string cd = change_folder_line(platform, inst_dir);
  const std::string picker = script_quote(platform, launch_command(platform, inst_dir, "trm_trend_picker"));
  const std::string csvage = script_quote(platform, launch_command(platform, inst_dir, "trm_trend_csv_age"));
  auto name = [&](std::string_view base) { return script_name(platform, base); };
  std::vector<InstallFile> files;

  if (platform.windows) {
    // schtasks reads /tr as one argument; the inner \" keep a path with
    // blanks together as the task's program. cmd takes each \" for a quote
    // of its own, so the path itself stands outside its quotes and is
    // escaped for that.
    auto task_run = [&](const std::string& job) { return "\"\\\"" + cmd_escape(job + ".cmd") + "\\\"\""; };
    // cmd reads a batch file line by line in the console's code page, so
    // every script that names the install folder switches to UTF-8 first.
    files.push_back({name("run_picker"), content_of({"@echo off", "chcp 65001", cd, picker + " %1"})});
    files.push_back({name("job_picker"),
                     content_of({"@echo off", "chcp 65001", cd, picker + " %1 1>picker_msg.log 2>picker_err.log"})});
    // %* hands on every argument as typed, as "$@" does in bash.
    files.push_back({name("run_csv_age"), content_of({"@echo off", "chcp 65001", cd, csvage + " %*"})});
    files.push_back({name("job_csv_age"), content_of({"@echo off", "chcp 65001", cd,
                                                      csvage + " %1 %2 %3 1>csvage_msg.log 2>csvage_err.log"})});
    files.push_back(
        {name("run_add_schedule"),
         content_of({"@echo off", "chcp 65001", "setlocal",
                     "rem Edit the following 3 lines if you want to change the schedule", "set picker_interval_mn=30",
                     "set picker_start_mn=17", "set csv_age_sched_hr_mn=00:16",
                     "schtasks /create /sc minute /mo %picker_interval_mn% /st 00:%picker_start_mn% "
                     "/tn \"tremola trend picker\" /tr " +
                         task_run(cmd_picker(platform, inst_dir)),
                     "schtasks /create /sc daily /mo 1 /st %csv_age_sched_hr_mn% /tn \"tremola csv age\" /tr " +
                         task_run(cmd_csvage(platform, inst_dir)),
                     "schtasks /query /fo list /tn \"tremola trend picker\" /v",
                     "schtasks /query /fo list /tn \"tremola csv age\" /v"})});
    files.push_back({name("run_del_schedule"), content_of({"@echo off", "schtasks /delete /tn \"tremola trend picker\"",
                                                           "schtasks /delete /tn \"tremola csv age\""})});
    // The trend lines go through the queue appender, which takes the tag
    // and the text from the environment (cmd never parses them) and keeps a
    // row waiting while another program holds its trend file.
    const std::string appender = script_quote(platform, launch_command(platform, inst_dir, "json_appender"));
    files.push_back({name("ttrend_pgin_csvdata"), content_of(with(windows_plugin_head(cd), {appender + " --trend-row"}))});
    files.push_back(
        {name("ttrend_pgin_csvhdr"), content_of(with(windows_plugin_head(cd), {appender + " --trend-header"}))});
    return files;
  }

  // "$@" passes each argument as one word, unglobbed, and absent ones as absent.
  files.push_back({name("run_picker"), content_of({"#!/bin/bash", cd, picker + " \"$@\""})});
  files.push_back(
      {name("job_picker"), content_of({"#!/bin/bash", cd, picker + " \"$@\" 1>picker_msg.log 2>picker_err.log"})});
  files.push_back({name("run_csv_age"), content_of({"#!/bin/bash", cd, csvage + " \"$@\""})});
  files.push_back(
      {name("job_csv_age"), content_of({"#!/bin/bash", cd, csvage + " \"$@\" 1>csvage_msg.log 2>csvage_err.log"})});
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
  files.push_back(
      {name("run_del_schedule"),
       content_of({"#!/bin/bash", "crontab -l 2>/dev/null | grep -v job_picker.sh | grep -v job_csv_age.sh | crontab -",
                   "crontab -l"})});
  files.push_back(
      {name("ttrend_pgin_csvdata"), content_of(with(linux_plugin_head(cd), {"echo \"$2\" >> \"trend/$1.csv\""}))});
  files.push_back({name("ttrend_pgin_csvhdr"),
                   content_of(with(linux_plugin_head(cd),
                                   {"if [ ! -f \"trend/$1.csv\" ]; then", "    echo $2 > \"trend/$1.csv\"", "fi"}))});
  return files;
}

void trend_setup(FileWriter& writer, const std::string& inst_dir) {
  for (std::string_view folder : TREND_FOLDERS) writer.make_folder(folder);
  InstallFile conf = site_conf_template(writer.platform());
  writer.file_writer(conf.content, conf.name, false);
  for (const InstallFile& script : trend_scripts(writer.platform(), inst_dir)) writer.write_script(script);
}

}  // namespace installers
