// The appender's command line: the queue line form, and the forms of the
// Windows plug-in scripts that take the tag and the text from the
// environment.

#include "appender/appender.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#ifndef _WIN32
#include "support/file_size_limit.hpp"
#endif
#include "trend_common/platform.hpp"
#include "trend_common/program.hpp"
#include "util/file.hpp"
#include "util/fs.hpp"
#include "util/win32_text.hpp"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing_support::read_bytes;
using testing_support::TempDir;

// Sets (or, with nullopt, removes) an environment entry for the scope.
class EnvEntry {
 public:
  EnvEntry(const char* name, std::optional<std::string> value) : name_(name) { set(value); }
  ~EnvEntry() { set(std::nullopt); }
  EnvEntry(const EnvEntry&) = delete;
  EnvEntry& operator=(const EnvEntry&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
#ifdef _WIN32
    SetEnvironmentVariableW(util::win32::widen(name_).c_str(), value ? util::win32::widen(*value).c_str() : nullptr);
#else
    if (value)
      ::setenv(name_.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
#endif
  }
  std::string name_;
};

// The working folder changed for the scope: the appender's forms write
// relative to it, as the scripts run it in the install folder.
class InFolder {
 public:
  explicit InFolder(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~InFolder() { fs::current_path(old_); }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  fs::path old_;
};

const std::string JAPANESE = "\xE6\xB8\xAC\xE5\xAE\x9A";  // 測定

TEST(AppendLine, WriteFailureIsReported) {
  std::ostringstream out, err;
#ifdef _WIN32
  // Under Wine /dev/full (Z:\dev\full) accepts the open and fails every
  // write with ENOSPC.
  const std::vector<std::string> args = {"t", "{}", "/dev/full"};
  EXPECT_EQ(trend::run_main(out, err, [&] { return appender::run(args, err); }), 1);
  EXPECT_THAT(err.str(), HasSubstr("cannot write \"/dev/full\"")) << err.str();
#else
  // A file size limit fails the write as a full disk does, and the part
  // written is taken back. (A device such as /dev/full is no queue file:
  // it is refused at the open.)
  TempDir dir;
  const fs::path target = dir / "q.json";
  testing_support::write_bytes(target, "old\n");
  const std::vector<std::string> args = {"t", "{}", target.string()};
  int status = 0;
  {
    const testing_support::FileSizeLimit limit(8);
    status = trend::run_main(out, err, [&] { return appender::run(args, err); });
  }
  EXPECT_EQ(status, 1);
  EXPECT_THAT(err.str(), HasSubstr("cannot write \"" + target.string() + "\"")) << err.str();
  EXPECT_EQ(testing_support::read_bytes(target), "old\n");
#endif
}

TEST(AppenderRun, WrongArgumentCountTouchesNothing) {
  TempDir dir;
  std::string target = (dir / "q.json").string();
  struct Case {
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {{}},
      {{target}},
      {{"t", target}},
      {{"t", "{}", "x", target}},
      {{"t", "{}", target, "extra"}},
  };
  for (const auto& c : cases) {
    std::ostringstream err;
    EXPECT_EQ(appender::run(c.args, err), 1);
    EXPECT_NE(err.str(), "") << c.args.size() << " arguments";
    EXPECT_FALSE(std::filesystem::exists(target)) << c.args.size() << " arguments";
  }
  std::ostringstream err;
  const std::vector<std::string> good = {"t", "{}", target};
  EXPECT_EQ(appender::run(good, err), 0);
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(testing_support::read_bytes(target), "t\a;\a{}\n");
}

// The forms of the Windows plug-in scripts: the texts come from the
// environment byte for byte, whatever they hold.
TEST(AppenderRun, EnvironmentFormsTakeTheTextsAsTheyAre) {
  TempDir dir;
  fs::create_directories(dir / "trend");
  InFolder in(dir.path());
  std::string printable;
  for (char c = ' '; c <= '~'; ++c) printable += c;
  const std::string tag = "R&D %OS% !x! (" + JAPANESE + ")";
  EnvEntry arg1(trend::PLUGIN_ARG_ENV[0], tag);
  {
    EnvEntry arg2(trend::PLUGIN_ARG_ENV[1], "\xEF\xBB\xBFTag,Ident");
    const std::vector<std::string> args = {"--trend-header"};
    std::ostringstream err;
    EXPECT_EQ(appender::run(args, err), 0) << err.str();
  }
  {
    EnvEntry arg2(trend::PLUGIN_ARG_ENV[1], "x," + printable);
    const std::vector<std::string> args = {"--trend-row"};
    std::ostringstream err;
    EXPECT_EQ(appender::run(args, err), 0) << err.str();
  }
  {
    EnvEntry arg2(trend::PLUGIN_ARG_ENV[1], "{\"Ident\":\"" + printable + "\"}");
    const std::vector<std::string> args = {"--queue", "mqtt_work.json"};
    std::ostringstream err;
    EXPECT_EQ(appender::run(args, err), 0) << err.str();
  }
  EXPECT_EQ(read_bytes(dir / "trend" / util::path_of(tag + ".csv")),
            "\xEF\xBB\xBFTag,Ident \r\nx," + printable + " \r\n");
  EXPECT_EQ(read_bytes(dir / "mqtt_work.json"), tag + "\a;\a{\"Ident\":\"" + printable + "\"}\n");
}

TEST(AppenderRun, EnvironmentFormsFailWithoutTheirEntriesOrWithOtherArguments) {
  TempDir dir;
  fs::create_directories(dir / "trend");
  InFolder in(dir.path());
  EnvEntry arg1(trend::PLUGIN_ARG_ENV[0], std::nullopt), arg2(trend::PLUGIN_ARG_ENV[1], std::nullopt);
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--trend-row"}, {"--trend-header"}, {"--queue", "q.json"}}) {
    std::ostringstream out, err;
    EXPECT_EQ(trend::run_main(out, err, [&] { return appender::run(args, err); }),
              1);
    EXPECT_THAT(err.str(), HasSubstr("the environment entry TRM_ARG1 is missing")) << err.str();
  }
  EnvEntry set1(trend::PLUGIN_ARG_ENV[0], "P"), set2(trend::PLUGIN_ARG_ENV[1], "r");
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--trend-row", "x"}, {"--queue"}, {"--trend"}, {"--trend-header", "x"}}) {
    std::ostringstream err;
    EXPECT_EQ(appender::run(args, err), 1);
    EXPECT_THAT(err.str(), HasSubstr("usage: json_appender")) << err.str();
  }
  EXPECT_TRUE(util::list_folder(dir / "trend").empty());
  EXPECT_FALSE(fs::exists(dir / "q.json"));
  EXPECT_FALSE(fs::exists(dir / "x"));
}

}  // namespace
