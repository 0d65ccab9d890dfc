/*
 * Checks how a tag's progress mark is parsed from text and kept on disk. A table of strings pins
 * down the accepted forms; a round trip through a temporary install then covers the exact bytes
 * written, the value read back, and what absent or unreadable marks give.
 */
#include "picker/marks.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>

#include "run_fixture.hpp"
#include "support/temp_dir.hpp"

namespace {

using picker_test::Install;
using testing_support::read_bytes;
using testing_support::write_bytes;

TEST(ParseMark, FormsThatReadAndThatDoNot) {
  struct Case {
    const char* text;
    // UTC microseconds with the offset taken off: 03:04:56+02:00 is 1714532696 - 7200 = 1714525496
    // s. Without an offset the time counts as if UTC; nullopt means the text must be refused.
    std::optional<std::int64_t> micros;
    // Not checked for refused texts, since the loop moves on before reaching it.
    bool has_offset;
  } cases[] = {
      {"2024-05-01T03:04:56+00:00", 1714532696000000, true},
      {"2024-05-01 03:04:56+02:00", 1714525496000000, true},
      {"2024-05-01x03:04:56.250-01:30", 1714538096250000, true},
      {"2024-05-01T03:04:56.000001+00:00", 1714532696000001, true},
      {"2024-05-01T03+00:00", 1714532400000000, true},
      {"2024-05-01T03:04+00:00", 1714532640000000, true},
      {"2024-05-01", 1714521600000000, false},
      {"2024-05-01T03:04:56", 1714532696000000, false},
      {"2024-05-01T03:04:56Z", std::nullopt, false},
      {"2024-05-01T03:04:56.25+00:00", std::nullopt, false},
      {"2024-05-01T", std::nullopt, false},
      {"2024-13-01T00:00:00+00:00", std::nullopt, false},
      {"2024-02-30T00:00:00+00:00", std::nullopt, false},
      {"2024-05-01T24:00:00+00:00", std::nullopt, false},
      {"2024-05-01T00:00:00+24:00", std::nullopt, false},
      {"", std::nullopt, false},
      {"yesterday", std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto mark = picker::parse_mark(c.text);
    ASSERT_EQ(mark.has_value(), c.micros.has_value()) << c.text;
    if (!mark) continue;
    EXPECT_EQ(mark->micros, *c.micros) << c.text;
    EXPECT_EQ(mark->offset_seconds.has_value(), c.has_offset) << c.text;
  }
}

TEST(Marks, WrittenAtomicallyAndReadBack) {
  Install in;
  std::filesystem::create_directories(in.dir / "control");
  // No mark has been written yet, so the tag starts from 1970.
  EXPECT_EQ(picker::read_mark(in.ctx, "t").micros, 0);
  // Written in whole seconds, read back in microseconds.
  picker::write_mark(in.ctx, "t", 1714532696);
  EXPECT_EQ(read_bytes(in.dir / "control/t"), "2024-05-01T03:04:56+00:00\n");
  EXPECT_EQ(picker::read_mark(in.ctx, "t").micros, 1714532696000000);
  // The platform decides the line ending: the same call now ends in CR LF.
  in.ctx.platform = &trend::WINDOWS_PLATFORM;
  picker::write_mark(in.ctx, "t", 0);
  EXPECT_EQ(read_bytes(in.dir / "control/t"), "1970-01-01T00:00:00+00:00\r\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(in.dir / "control"), {}), 1);  // no temp file left

  // Unparsable content counts as 0, whereas a directory in the mark's place throws.
  write_bytes(in.dir / "control/u", "\xEF\xBB\xBF garbage \n");
  EXPECT_EQ(picker::read_mark(in.ctx, "u").micros, 0);
  std::filesystem::create_directories(in.dir / "control/dir");
  EXPECT_THROW(picker::read_mark(in.ctx, "dir"), std::exception);
}

}  // namespace
