/*
 * Covers the path of a queue line: reading it with its byte offset, splitting it into tag and
 * JSON, cutting apart lines that ran together, and writing lines out. The last tests deal with a
 * final line that has no line end, which is either moved to another file or ended in place.
 * Offsets count raw file bytes throughout, even where the text handed out is longer because of
 * escapes.
 */
#include "forwarder/queue_files.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"
#include "util/fs.hpp"

namespace {

using forwarder::LineReader;
using testing_support::TempDir;

// Every line with the offset just past it.
std::vector<std::pair<std::string, std::uint64_t>> read_all(const std::filesystem::path& path,
                                                            std::uint64_t start = 0) {
  // The offset is taken after next has filled the line, so it already includes the line end and
  // can serve as the start of a later read.
  LineReader reader(path, start);
  std::vector<std::pair<std::string, std::uint64_t>> out;
  std::string line;
  while (reader.next(line)) out.emplace_back(line, reader.offset());
  return out;
}

TEST(LineReader, SplitsAtEveryLineEndAndKeepsOffsets) {
  TempDir dir;
  using Lines = std::vector<std::pair<std::string, std::uint64_t>>;
  struct Case {
    std::string bytes;
    Lines want;
  };
  // CR LF is one line end, lone CR and LF one each: in the fourth text a ends at 3, b at 5, c at
  // 7, the empty line at 8, and d at 9 without any line end. In the last, \xFF is handed out as
  // four characters but counts as one byte, which gives 8.
  const Case cases[] = {
      {"", {}},
      {"a", {{"a", 1}}},
      {"a\n", {{"a", 2}}},
      {"a\r\nb\rc\n\nd", {{"a", 3}, {"b", 5}, {"c", 7}, {"", 8}, {"d", 9}}},
      {"\r\r\n\n", {{"", 1}, {"", 3}, {"", 4}}},
      // Other separators of Unicode are no line ends here.
      {"a\vb\fc\x1c"
       "d\xC2\x85"
       "e\xE2\x80\xA8"
       "f\n",
       {{"a\vb\fc\x1c"
         "d\xC2\x85"
         "e\xE2\x80\xA8"
         "f",
         15}}},
      // Bytes that are not UTF-8 become escapes; offsets count the bytes.
      {"t\xFF\a;\a{}\n\xC3\n", {{"t\\xff\a;\a{}", 8}, {"\\xc3", 10}}},
  };
  for (const auto& c : cases) {
    testing_support::write_bytes(dir / "q", c.bytes);
    EXPECT_EQ(read_all(dir / "q"), c.want) << c.bytes;
  }
}

TEST(LineReader, HandlesLinesAcrossBufferBoundsAndStartOffsets) {
  TempDir dir;
  // A CR LF pair split by the 64 KiB read boundary, and a line longer than
  // the buffer.
  const std::string first(65535, 'x');
  const std::string longline(200000, 'y');
  // The CR is byte 65535, the last of the first 64 KiB, and the LF opens the next block. Taking
  // them as two line ends would add an empty line and break the count of three.
  const std::string bytes = first + "\r\n" + longline + "\rlast";
  testing_support::write_bytes(dir / "q", bytes);
  auto lines = read_all(dir / "q");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], std::make_pair(first, std::uint64_t{65537}));
  EXPECT_EQ(lines[1], std::make_pair(longline, std::uint64_t{65537 + 200001}));
  EXPECT_EQ(lines[2], std::make_pair(std::string("last"), std::uint64_t{bytes.size()}));

  // Reading from an offset yields the rest with offsets in file terms.
  auto rest = read_all(dir / "q", 65537);
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[0].second, 65537u + 200001u);

  EXPECT_THROW(LineReader(dir / "missing"), util::IoError);
}

TEST(SplitQueueLine, NeedsExactlyOneSeparator) {
  struct Case {
    std::string line;
    bool ok;
    std::string tag, json, stripped;
  };
  // White space goes from both ends of the line, including the ideographic and no-break spaces,
  // but stays next to the separator: hence the tag "t " and the JSON with its leading space. The
  // stripped text is also given for lines that do not split.
  const Case cases[] = {
      {"t\a;\a{}", true, "t", "{}", "t\a;\a{}"},
      {" \t t \a;\a {\"a\": 1} \xE3\x80\x80\xC2\xA0", true, "t ", " {\"a\": 1}", "t \a;\a {\"a\": 1}"},
      {"\a;\a", true, "", "", "\a;\a"},
      // BEL is no white space.
      {"\at\a;\ax\a", true, "\at", "x\a", "\at\a;\ax\a"},
      {"t;{}", false, "", "", "t;{}"},
      {"t\a;{}", false, "", "", "t\a;{}"},
      {"a\a;\ab\a;\ac", false, "", "", "a\a;\ab\a;\ac"},
      {"   ", false, "", "", ""},
  };
  for (const auto& c : cases) {
    std::string_view stripped;
    auto e = forwarder::split_queue_line(c.line, &stripped);
    EXPECT_EQ(e.has_value(), c.ok) << c.line;
    EXPECT_EQ(stripped, c.stripped) << c.line;
    if (e && c.ok) {
      EXPECT_EQ(e->tag, c.tag);
      EXPECT_EQ(e->json, c.json);
    }
  }
}

TEST(SplitJoinedLine, CutsBeforeTheTagThatEachJsonRowNames) {
  const std::string sep = "\a;\a";
  // Takes the tag before the separator and the one inside the JSON apart, so that a case can make
  // them differ or spell one with escapes.
  auto row = [&](const std::string& tag, const std::string& json_tag, const std::string& rest) {
    return tag + sep + "{\"Tag\":\"" + json_tag + "\"" + rest + "}";
  };
  struct Case {
    const char* label;
    std::string line;
    std::vector<std::string> pieces;
  };
  const std::string a = row("Pump 1", "Pump 1", ",\"V\":1.5"), b = row("Fan", "Fan", ",\"V\":2");
  // Drops the last five characters, :1.5}, so the row breaks off after "V" with neither a value
  // nor a closing brace.
  const std::string torn = a.substr(0, a.size() - 5);
  // The literal is split before "fter" because f is a hex digit and would otherwise be read as
  // part of \xBC. The JSON side holds escapes, the emoji as a surrogate pair, so the tags match
  // only once decoded.
  const std::string u = row("L\xC3\xBC""fter", "L\\u00fcfter", ""), emoji = row("\xF0\x9F\x98\x80", "\\ud83d\\ude00", "");
  // In "PumpFan" followed by the separator and a JSON Tag of Fan, the text before the separator
  // ends in Fan, so the cut falls before it and leaves "Pump". An empty JSON tag would match the
  // end of any text and therefore must not cut.
  const std::vector<Case> cases = {
      {"a whole line", a, {a}},
      {"a torn line joined by the next", torn + b, {torn, b}},
      {"a whole row without its line end", a + b, {a, b}},
      {"torn before its separator", "Pump" + b, {"Pump", b}},
      {"two torn appends", torn + torn + b, {torn, torn, b}},
      {"escaped tags", torn + u + emoji, {torn, u, emoji}},
      {"a JSON tag that differs stays whole", row("A", "B", ""), {row("A", "B", "")}},
      {"no Tag first: whole", "x" + sep + "{\"V\":1}", {"x" + sep + "{\"V\":1}"}},
      {"an empty JSON tag splits nothing", "xy" + sep + "{\"Tag\":\"\"}", {"xy" + sep + "{\"Tag\":\"\"}"}},
      {"no separator", "no separator", {"no separator"}},
      {"an unterminated tag", "ab" + sep + "{\"Tag\":\"b", {"ab" + sep + "{\"Tag\":\"b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(forwarder::split_joined_line(c.line), c.pieces) << c.label;
}

TEST(LineWriter, WritesLinesAndCountsBytes) {
  TempDir dir;
  // The old content must be gone at the end: the writer starts the file anew instead of appending.
  testing_support::write_bytes(dir / "t", "old content\n");
  forwarder::LineWriter w(dir / "t");
  std::string big(100000, 'z');
  w.write_line("a", "\r\n");
  w.write_line(big, "\n");
  w.write_line("", "\n");
  EXPECT_EQ(w.size(), 3u + 100001u + 1u);
  w.close_synced();
  EXPECT_EQ(testing_support::read_bytes(dir / "t"), "a\r\n" + big + "\n\n");
  EXPECT_THROW(forwarder::LineWriter(dir / "no" / "t"), util::IoError);
}

}  // namespace

namespace {

TEST(UnfinishedLine, FoundOnlyWhenNoLineEndFollowsTheLastLine) {
  TempDir dir;
  const std::string long_tail(200000, 'x');  // longer than one read
  // want holds the offset where the unfinished line starts and its bytes, or nothing when the file
  // is empty or ends in a line end. For "a\nb\r\nPump1..." the start is 2 + 3 = 5.
  struct Case {
    std::string bytes;
    std::optional<std::pair<std::uint64_t, std::string>> want;
  } cases[] = {
      {"", std::nullopt},
      {"a\n", std::nullopt},
      {"a\r\n", std::nullopt},
      {"a\r", std::nullopt},
      {"half", {{0, "half"}}},
      {"a\nb\r\nPump1\a;\a{\"x\":", {{5, "Pump1\a;\a{\"x\":"}}},
      {"a\r" + long_tail, {{2, long_tail}}},
      {long_tail, {{0, long_tail}}},
  };
  for (const Case& c : cases) {
    testing_support::write_bytes(dir / "q", c.bytes);
    auto got = forwarder::unfinished_last_line(dir / "q");
    // Stops at a mismatch before want is dereferenced below, and cuts the message to 40 bytes
    // because some cases hold 200000.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.bytes.substr(0, 40);
    if (got) {
      EXPECT_EQ(got->start, c.want->first);
      EXPECT_EQ(got->bytes, c.want->second);
    }
  }
  // A missing queue file has no unfinished line; it is no error here, unlike for LineReader.
  EXPECT_FALSE(forwarder::unfinished_last_line(dir / "missing").has_value());
}

TEST(UnfinishedLine, EndedOrMovedOutSoThatTheNextAppendStartsALine) {
  TempDir dir;
  testing_support::write_bytes(dir / "q", "a\nbroken");
  testing_support::write_bytes(dir / "torn", "older\n");
  auto line = forwarder::unfinished_last_line(dir / "q");
  ASSERT_TRUE(line);
  // The move cuts the queue back to the line's start and appends the line to the other file, after
  // what is already there, with the line end given.
  forwarder::move_unfinished_line(dir / "q", *line, dir / "torn", "\r\n");
  EXPECT_EQ(testing_support::read_bytes(dir / "q"), "a\n");
  EXPECT_EQ(testing_support::read_bytes(dir / "torn"), "older\nbroken\r\n");

  testing_support::write_bytes(dir / "q", "a\nwhole");
  // Here the bytes stay in the queue and only the missing line end is added, so the next append
  // cannot run into them.
  forwarder::end_unfinished_line(dir / "q", "\n");
  EXPECT_EQ(testing_support::read_bytes(dir / "q"), "a\nwhole\n");
}

}  // namespace
