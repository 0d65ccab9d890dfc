// The picker's own appends in place of the standard Windows CSV and JSON
// scripts, held against json_appender, which those scripts start in the
// install folder with the texts in the environment: the same bytes in the
// same files, for texts that once took cmd apart. (A trend file held by
// another program needs Windows: tests/windows_system.)

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "picker/plugin.hpp"
#include "picker/plugin_standard.hpp"
#include "support/temp_dir.hpp"
#include "trend_common/platform.hpp"
#include "util/file.hpp"
#include "util/process.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::read_bytes;
using testing_support::TempDir;

const std::string JAPANESE = "\xE6\xB8\xAC\xE5\xAE\x9A";  // 測定

// json_appender as a standard script starts it: in `folder`, the tag and
// the text in TRM_ARG1 and TRM_ARG2.
util::ProcessResult appender(const fs::path& folder, const std::vector<std::string>& args, const std::string& tag,
                             const std::string& text) {
  util::RunOptions options;
  options.cwd = folder;
  options.env = {std::string(trend::PLUGIN_ARG_ENV[0]) + "=" + tag, std::string(trend::PLUGIN_ARG_ENV[1]) + "=" + text};
  return util::run_process(JSON_APPENDER_BIN, args, options);
}

// Every file under `folder`, name to bytes.
std::vector<std::pair<std::string, std::string>> files_of(const fs::path& folder) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) out.emplace_back(fs::relative(e.path(), folder).string(), read_bytes(e.path()));
  std::sort(out.begin(), out.end());
  return out;
}

struct Picker {
  explicit Picker(fs::path f) : folder(std::move(f)) {}
  fs::path folder;
  std::ostringstream err;
  std::uint64_t started = 0, appended = 0;
  picker::PluginEnv env() {
    picker::PluginEnv e;
    e.platform = &trend::WINDOWS_PLATFORM;
    e.work_dir = folder;
    e.err = &err;
    e.scripts_started = &started;
    e.standard_appends = &appended;
    return e;
  }
};

TEST(WindowsStandardAppends, GiveTheBytesOfJsonAppender) {
  TempDir by_appender, by_picker;
  for (const TempDir* d : {&by_appender, &by_picker}) fs::create_directories(*d / "trend");
  std::string printable;
  for (char c = ' '; c <= '~'; ++c) printable += c;
  const std::string header = "\xEF\xBB\xBFTag,MeasureTime,Ident";
  const std::vector<std::string> tags = {"Pump 1", "R&D %OS% !x! \"q\" (" + JAPANESE + ")"};
  const std::vector<std::string> rows = {
      "a,2024/01/01 00:00:00,9.0,id",
      "b,\"q\"\"&x%OS%!y!\",\"" + printable + "\"",
      JAPANESE + ",^&|<>(),;=%%!!",
  };
  Picker picker(by_picker.path());
  const picker::PluginEnv env = picker.env();
  std::uint64_t calls = 0;
  for (const std::string& tag : tags) {
    // The header is offered once a run: the second time the file is there.
    for (int run = 0; run < 2; ++run) {
      util::ProcessResult r = appender(by_appender.path(), {"--trend-header"}, tag, header);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(picker::windows_standard_csvhdr(env, tag, header), picker::Appended::done);
      ++calls;
    }
    for (const std::string& row : rows) {
      const std::string json = "{\"Tag\":\"" + row + "\",\"Ident\":\"" + printable + "\"}";
      util::ProcessResult r = appender(by_appender.path(), {"--queue", trend::QUEUE_FILE}, tag, json);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(picker::windows_standard_json(env, tag, json), picker::Appended::done);
      r = appender(by_appender.path(), {"--trend-row"}, tag, row);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(picker::windows_standard_csvdata(env, tag, row), picker::Appended::done);
      calls += 2;
    }
  }
  const auto expected = files_of(by_appender.path());
  ASSERT_EQ(expected.size(), 3u);  // two trend files and the work queue
  EXPECT_EQ(files_of(by_picker.path()), expected);
  EXPECT_EQ(picker.err.str(), "");
  // Each append counts as a script start, so the tag's files are flushed
  // before its mark.
  EXPECT_EQ(picker.started, calls);
  EXPECT_EQ(picker.appended, calls);
}

// Where the append cannot be made, nothing is written and nothing counted:
// the script runs and gives its own failure and message. The same for a
// call whose line would come near cmd's limit.
TEST(WindowsStandardAppends, WhatCannotBeAppendedIsLeftToTheScript) {
  TempDir dir;
  Picker picker(dir / "install");
  fs::create_directories(picker.folder);
  const picker::PluginEnv env = picker.env();
  // No trend folder.
  EXPECT_EQ(picker::windows_standard_csvhdr(env, "P", "h"), picker::Appended::run_script);
  EXPECT_EQ(picker::windows_standard_csvdata(env, "P", "r"), picker::Appended::run_script);
  // The work queue's name taken by a folder.
  fs::create_directories(picker.folder / trend::QUEUE_FILE);
  EXPECT_EQ(picker::windows_standard_json(env, "P", "{}"), picker::Appended::run_script);
  // A tag that names no file of its own.
  fs::create_directories(picker.folder / "trend");
  EXPECT_EQ(picker::windows_standard_csvdata(env, "..", "r"), picker::Appended::run_script);
  const std::string long_row(9000, 'x');
  EXPECT_EQ(picker::windows_standard_csvdata(env, "P", long_row), picker::Appended::run_script);
  EXPECT_EQ(picker::windows_standard_json(env, "P", "{\"a\":\"" + long_row + "\"}"), picker::Appended::run_script);
  EXPECT_EQ(files_of(picker.folder), (std::vector<std::pair<std::string, std::string>>{}));
  EXPECT_EQ(picker.started, 0u);
  EXPECT_EQ(picker.appended, 0u);
  EXPECT_EQ(picker.err.str(), "");
}

}  // namespace
