// Runs the built json_appender as the Windows JSON plug-in script does.

#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "util/process.hpp"
#include "util/text.hpp"

namespace {

using testing::HasSubstr;

using testing_support::TempDir;

// Relative file arguments resolve against cwd, which keeps the program's output inside the test's
// own folder.
util::ProcessResult appender(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
  util::RunOptions opts;
  opts.cwd = cwd;
  return util::run_process(JSON_APPENDER_BIN, args, opts);
}

TEST(JsonAppenderProgram, AppendsLinesAndRestoresSpaces) {
  TempDir dir;
  testing_support::write_bytes(dir / "mqtt_work.json", "old\a;\a{}\r\n");
  // The byte 0x11 stands for a space in the tag and the payload. The literals are split because a
  // \x escape takes in the hex digits that follow: "\x111" would be one escape.
  auto r = appender({"pump\x11"
                     "1",
                     "{\"Ident\":\"a\x11"
                     "b\",\x11\"v\":1.5}",
                     "mqtt_work.json"},
                    dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  // Empty tag and payload are valid and give a line of just the separator.
  r = appender({"", "", "mqtt_work.json"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  // The old line keeps its "\r\n", while appended lines end in "\n" alone.
  EXPECT_EQ(testing_support::read_bytes(dir / "mqtt_work.json"),
            "old\a;\a{}\r\npump 1\a;\a{\"Ident\":\"a b\", \"v\":1.5}\n\a;\a\n");
}

TEST(JsonAppenderProgram, FailuresExitWithOneAndCreateNothing) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::filesystem::path must_not_exist;
  };
  // Exactly three arguments are accepted, so 0, 1, 2 and 4 must fail. The last case has the right
  // count but names a missing folder, which must not be created.
  const Case cases[] = {
      {{}, dir / "q.json"},
      {{"q.json"}, dir / "q.json"},
      {{"t", "q.json"}, dir / "q.json"},
      {{"t", "{}", "x", "q.json"}, dir / "q.json"},
      {{"t", "{}", "q.json", "x"}, dir / "q.json"},
      {{"t", "{}", "missing/q.json"}, dir / "missing"},
  };
  for (const auto& c : cases) {
    auto r = appender(c.args, dir.path());
    EXPECT_EQ(r.status, 1) << c.args.size() << " arguments";
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err, "") << c.args.size() << " arguments";
    EXPECT_FALSE(std::filesystem::exists(c.must_not_exist)) << c.must_not_exist;
    // No argument may be taken for the file name by mistake, so each is looked for as a file.
    for (const auto& a : c.args) EXPECT_FALSE(std::filesystem::exists(dir / a)) << a;
  }
}

TEST(JsonAppenderProgram, WritesTheLineWithOneAppendWrite) {
  TempDir dir;
  const std::string row(5000, 'x');
  // LeakSanitizer cannot run under ptrace (sanitizer builds).
  util::RunOptions traced;
  traced.env.push_back("ASAN_OPTIONS=detect_leaks=0");
  // "-o" sends the trace to a file, which keeps it apart from the program's own error output.
  auto r = util::run_process("strace",
                             {"-f", "-e", "trace=open,openat,write", "-o", (dir / "trace").string(), JSON_APPENDER_BIN,
                              "tag", row, (dir / "q.json").string()},
                             traced);
  ASSERT_NE(r.status, 127) << "strace is missing: run scripts/bootstrap";
  ASSERT_EQ(r.status, 0) << r.err;
  std::string trace = testing_support::read_bytes(dir / "trace");
  int opens = 0, writes = 0;
  for (const auto& line : util::split_lines_basic(trace)) {
    if (line.find("q.json") != std::string::npos && line.find("open") != std::string::npos) {
      ++opens;
      EXPECT_THAT(line, HasSubstr("O_APPEND")) << line;
      EXPECT_THAT(line, HasSubstr("O_CREAT")) << line;
    }
    // Writes to other descriptors count too, so the program may print nothing either.
    if (line.find("write(") != std::string::npos) {
      ++writes;
      // 3 bytes of tag, 3 of separator, 5000 of payload and 1 newline make 5007. A short write
      // would return less.
      EXPECT_THAT(line, HasSubstr("= 5007")) << line;
    }
  }
  EXPECT_EQ(opens, 1) << trace;
  // With O_APPEND a single write puts the line at the current end of the file in one step; split
  // writes could mix with those of another appender.
  EXPECT_EQ(writes, 1) << trace;
  EXPECT_EQ(testing_support::read_bytes(dir / "q.json"), "tag\a;\a" + row + "\n");
}

}  // namespace
