#include "appender/appender.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

#include "support/temp_dir.hpp"
#include "trend_common/program.hpp"
#include "util/file.hpp"
#include "util/fs.hpp"

namespace {

using testing::HasSubstr;

using testing_support::TempDir;

TEST(QueueLine, BuildsTheLineAndRestoresSpaces) {
  struct Case {
    std::string tag, row, want;
  };
  const Case cases[] = {
      {"pump1", "{\"a\":1}", "pump1\a;\a{\"a\":1}\n"},
      {"", "", "\a;\a\n"},
      // Every DC1 of the whole line becomes a space, the tag's included.
      {"tag\x11one",
       "{\"Ident\":\"a\x11"
       "b\",\x11\"x\":1}",
       "tag one\a;\a{\"Ident\":\"a b\", \"x\":1}\n"},
      // Non-ASCII stays UTF-8.
      {"\xE3\x83\x9D\xE3\x83\xB3\xE3\x83\x97", "{}", "\xE3\x83\x9D\xE3\x83\xB3\xE3\x83\x97\a;\a{}\n"},
      {"\xF0\x9F\x98\x80", "x", "\xF0\x9F\x98\x80\a;\ax\n"},
      // The separator inside a field is written unchanged.
      {"a\a;\ab", "c", "a\a;\ab\a;\ac\n"},
      // An encoded surrogate cannot be UTF-8: written as its \u escape.
      {"s\xED\xA0\x80", "t\xED\xBF\xBF", "s\\ud800\a;\at\\udfff\n"},
      // A stray byte is written as the escape of its surrogate-escaped form.
      {"b\xFF", "\xC3(", "b\\udcff\a;\a\\udcc3(\n"},
      // Control characters other than DC1 are kept as they are.
      {"t\tx", "\x12", "t\tx\a;\a\x12\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(appender::queue_line(c.tag, c.row), c.want) << "tag=" << c.tag << " row=" << c.row;
  }
}

TEST(AppendLine, AppendsAfterEarlierLinesWithCrLf) {
  TempDir dir;
  auto target = dir / "mqtt_work.json";
  testing_support::write_bytes(target, "a\a;\a{}\r\nb\a;\a{}\r\n");
  appender::append_line(target, appender::queue_line("c", "{}"));
  appender::append_line(target, appender::queue_line("d", "[1]"));
  EXPECT_EQ(testing_support::read_bytes(target), "a\a;\a{}\r\nb\a;\a{}\r\nc\a;\a{}\nd\a;\a[1]\n");
}

TEST(AppendLine, CreatesAMissingFileAndFailsInAMissingFolder) {
  TempDir dir;
  auto target = dir / "new.json";
  appender::append_line(target, "x\n");
  EXPECT_EQ(testing_support::read_bytes(target), "x\n");

  try {
    appender::append_line(dir / "nope" / "q.json", "x\n");
    FAIL() << "expected an IoError";
  } catch (const util::IoError& e) {
    EXPECT_EQ(e.error_number(), ENOENT);
    EXPECT_THAT(std::string(e.what()), HasSubstr(util::path_text(std::filesystem::path("nope") / "q.json")))
        << e.what();
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "nope"));
}

TEST(AppendLine, WriteFailureIsReported) {
  // /dev/full accepts the open and fails every write with ENOSPC.
  std::ostringstream out, err;
  const char* args[] = {"t", "{}", "/dev/full"};
  EXPECT_EQ(trend::run_main(out, err, [&] { return appender::run(3, args, err); }), 1);
  EXPECT_THAT(err.str(), HasSubstr("cannot write \"/dev/full\"")) << err.str();
}

TEST(AppenderRun, WrongArgumentCountTouchesNothing) {
  TempDir dir;
  std::string target = (dir / "q.json").string();
  struct Case {
    std::vector<const char*> args;
  };
  const Case cases[] = {
      {{}},
      {{target.c_str()}},
      {{"t", target.c_str()}},
      {{"t", "{}", "x", target.c_str()}},
      {{"t", "{}", target.c_str(), "extra"}},
  };
  for (const auto& c : cases) {
    std::ostringstream err;
    EXPECT_EQ(appender::run(static_cast<int>(c.args.size()), c.args.data(), err), 1);
    EXPECT_NE(err.str(), "") << c.args.size() << " arguments";
    EXPECT_FALSE(std::filesystem::exists(target)) << c.args.size() << " arguments";
  }
  std::ostringstream err;
  const char* good[] = {"t", "{}", target.c_str()};
  EXPECT_EQ(appender::run(3, good, err), 0);
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(testing_support::read_bytes(target), "t\a;\a{}\n");
}

}  // namespace
