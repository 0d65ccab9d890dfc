// Every built program answers --version with the toolkit's one version, in
// a folder where it would otherwise read settings, take the run lock or
// write an install.

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "util/process.hpp"

namespace {

using testing_support::TempDir;

// The text the build must have stamped: the project's version and, in a git
// checkout, the commit of its HEAD.
std::string expected_version_head() {
  std::string text = TREND_PROJECT_VERSION;
  if (!std::filesystem::exists(std::filesystem::path(TREND_SOURCE_DIR) / ".git")) return text;
  const util::ProcessResult git = util::run_process("git", {"-C", TREND_SOURCE_DIR, "rev-parse", "--short=12", "HEAD"});
  EXPECT_EQ(git.status, 0) << "git is needed to check the commit: run scripts/bootstrap\n" << git.err;
  std::string commit = git.out;
  while (!commit.empty() && (commit.back() == '\n' || commit.back() == '\r')) commit.pop_back();
  return text + " (commit " + commit;
}

TEST(VersionProgram, EveryProgramAnswersAndTouchesNoFile) {
  const struct {
    const char* name;
    const char* bin;
  } programs[] = {
      {"trm_trend_picker", TRM_TREND_PICKER_BIN},   {"mqtt_forwarder", MQTT_FORWARDER_BIN},
      {"trm_trend_csv_age", TRM_TREND_CSV_AGE_BIN}, {"trm_trend_setup", TRM_TREND_SETUP_BIN},
      {"mqtt_installer", MQTT_INSTALLER_BIN},       {"mqtt_conf_probe", MQTT_CONF_PROBE_BIN},
      {"json_appender", JSON_APPENDER_BIN},         {"trm_trend_report", TRM_TREND_REPORT_BIN},
  };
  const std::string head = expected_version_head();
  TempDir dir;
  // An install folder with a site configuration whose data root is missing:
  // any program that went on past --version would complain or write.
  testing_support::write_bytes(dir / "trm_trend_linux.conf", "/nonexistent/root\n");
  for (const auto& p : programs) {
    util::RunOptions opts;
    opts.cwd = dir.path();
    const util::ProcessResult r = util::run_process(p.bin, {"--version"}, opts);
    EXPECT_EQ(r.status, 0) << p.name << ": " << r.err;
    EXPECT_EQ(r.err, "") << p.name;
    const std::string line = std::string(p.name) + " " + head;
    EXPECT_EQ(r.out.substr(0, line.size()), line)
        << p.name << " (a build before the last commit shows the old one: build again)";
    EXPECT_TRUE(r.out.size() > line.size() && r.out.back() == '\n' && r.out.find('\n') == r.out.size() - 1)
        << p.name << ": " << r.out;
  }
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"trm_trend_linux.conf"});
}

}  // namespace
