/*
 * Copies built programs into a folder under a temporary directory and starts programs or scripts
 * there as child processes. Names become build paths through a table filled from compile-time
 * macros, and the constructor copies each requested program before a run can start. One kind of
 * run works in the install folder; the other starts bash from the root folder with an emptied
 * environment. Both hand back a util::ProcessResult, which describe turns into failure text.
 */
#include "install_folder.hpp"

#include <cstdlib>
#include <map>
#include <stdexcept>
#include <sys/stat.h>

namespace system_test {

namespace {

const std::map<std::string, std::string>& built_programs() {
  static const std::map<std::string, std::string> programs = {
      {"trm_trend_picker", TRM_TREND_PICKER_BIN},   {"mqtt_forwarder", MQTT_FORWARDER_BIN},
      {"trm_trend_csv_age", TRM_TREND_CSV_AGE_BIN}, {"trm_trend_setup", TRM_TREND_SETUP_BIN},
      {"mqtt_installer", MQTT_INSTALLER_BIN},       {"mqtt_conf_probe", MQTT_CONF_PROBE_BIN},
      {"json_appender", JSON_APPENDER_BIN},
  };
  return programs;
}

}  // namespace

// Each name must also be a key of built_programs(), because the default constructor argument looks
// them all up and an unknown one throws.
const std::vector<std::string> PROGRAMS = {"trm_trend_picker", "mqtt_forwarder", "trm_trend_csv_age",
                                           "trm_trend_setup",  "mqtt_installer", "mqtt_conf_probe",
                                           "json_appender"};

std::string program_path(const std::string& name) {
  auto it = built_programs().find(name);
  if (it == built_programs().end())
    throw std::runtime_error("the program " + name + " is not part of this build (its target is missing)");
  return it->second;
}

// path_ is computed from temp_, so temp_ must stay declared before it in the class.
InstallFolder::InstallFolder(const std::string& name, const std::vector<std::string>& programs)
    : path_(temp_.path() / name) {
  // Other users (the schedule test's throwaway user) must reach the scripts.
  ::chmod(temp_.path().c_str(), 0755);
  std::filesystem::create_directories(path_);
  ::chmod(path_.c_str(), 0755);
  // copy_file carries the permission bits over, so the copies stay executable; it throws when the
  // target exists, so a name listed twice fails here.
  for (const std::string& program : programs) std::filesystem::copy_file(program_path(program), path_ / program);
}

util::ProcessResult InstallFolder::run_here(const std::string& name, const std::vector<std::string>& args) const {
  util::RunOptions options;
  options.cwd = path_;
  options.env = {std::string("TZ=") + TEST_TZ};
  return util::run_process((path_ / name).string(), args, options);
}

util::ProcessResult InstallFolder::run_as_cron(const std::string& script, const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {
      "-i",           "PATH=/usr/bin:/bin",         "HOME=/root", "SHELL=/bin/sh",
      "LOGNAME=root", std::string("TZ=") + TEST_TZ, "/bin/bash",  (path_ / script).string()};
  const std::vector<std::string> settle = settle_setting();
  // Goes in right behind "-i": env reads NAME=value entries only up to the command, /bin/bash.
  argv.insert(argv.begin() + 1, settle.begin(), settle.end());
  argv.insert(argv.end(), args.begin(), args.end());
  util::RunOptions options;
  options.cwd = "/";
  return util::run_process("/usr/bin/env", argv, options);
}

std::vector<std::string> settle_setting() {
  const char* name = "TRM_PICKER_SETTLE_SECONDS";
  const char* value = std::getenv(name);
  if (!value) return {};
  return {std::string(name) + "=" + value};
}

util::RunOptions run_in(const std::filesystem::path& cwd, std::vector<std::string> env) {
  util::RunOptions options;
  options.cwd = cwd;
  options.env = std::move(env);
  return options;
}

std::string describe(const util::ProcessResult& r) {
  return "status " + std::to_string(r.status) + "\nstdout:\n" + r.out + "\nstderr:\n" + r.err;
}

}  // namespace system_test
