// The work queue line and the durable append of one line.

#include "trend_common/queue_line.hpp"

#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>

#include "support/temp_dir.hpp"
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
    EXPECT_EQ(trend::queue_line(c.tag, c.row), c.want) << "tag=" << c.tag << " row=" << c.row;
  }
}

TEST(AppendLine, AppendsAfterEarlierLinesWithCrLf) {
  TempDir dir;
  auto target = dir / "mqtt_work.json";
  testing_support::write_bytes(target, "a\a;\a{}\r\nb\a;\a{}\r\n");
  trend::append_line(target, trend::queue_line("c", "{}"));
  trend::append_line(target, trend::queue_line("d", "[1]"));
  EXPECT_EQ(testing_support::read_bytes(target), "a\a;\a{}\r\nb\a;\a{}\r\nc\a;\a{}\nd\a;\a[1]\n");
}

TEST(AppendLine, CreatesAMissingFileAndFailsInAMissingFolder) {
  TempDir dir;
  auto target = dir / "new.json";
  trend::append_line(target, "x\n");
  EXPECT_EQ(testing_support::read_bytes(target), "x\n");

  try {
    trend::append_line(dir / "nope" / "q.json", "x\n");
    FAIL() << "expected an IoError";
  } catch (const util::IoError& e) {
    EXPECT_EQ(e.error_number(), ENOENT);
    EXPECT_THAT(std::string(e.what()), HasSubstr(util::path_text(std::filesystem::path("nope") / "q.json")))
        << e.what();
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "nope"));
}

}  // namespace
