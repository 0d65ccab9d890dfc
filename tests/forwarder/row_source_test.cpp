// The rows as the sending loop receives them from the reading thread: the
// same tags, lines, payloads and offsets as reading the queue in place, in
// order across many batches, with failures at the place where they occur.

#include "forwarder/row_source.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "util/fs.hpp"

namespace {

using forwarder::PayloadFilter;
using forwarder::ReadyRow;
using forwarder::RowSource;
using testing_support::TempDir;

struct Row {
  std::string tag, stripped, payload;
  std::uint64_t queue_offset;
  bool set_aside = false;
  std::string why;
  std::uint64_t line_number = 0;
  bool operator==(const Row&) const = default;
};

// The rows of `path` read in place, one line at a time: every piece of a
// non-blank line (split_joined_line), sent or set aside.
std::vector<Row> read_in_place(const std::filesystem::path& path, const std::optional<std::vector<std::string>>& keys) {
  forwarder::LineReader reader(path);
  PayloadFilter filter(keys);
  std::vector<Row> rows;
  std::string line;
  std::uint64_t start = 0;
  while (reader.next(line)) {
    std::string_view stripped;
    forwarder::split_queue_line(line, &stripped);
    const std::vector<std::string> pieces =
        stripped.empty() ? std::vector<std::string>() : forwarder::split_joined_line(stripped);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      const std::uint64_t offset = i + 1 == pieces.size() ? reader.offset() : start;
      auto entry = forwarder::split_queue_line(pieces[i]);
      if (!entry) {
        rows.push_back({"", pieces[i], "", offset, true, "", reader.line_number()});
        continue;
      }
      try {
        rows.push_back({std::string(entry->tag), pieces[i], filter(entry->json), offset, false, "", 0});
      } catch (const forwarder::RowError& e) {
        rows.push_back({"", pieces[i], "", offset, true, e.what(), reader.line_number()});
      }
    }
    start = reader.offset();
  }
  return rows;
}

std::vector<Row> read_through_source(const std::filesystem::path& path, PayloadFilter& filter) {
  RowSource source(path, filter);
  std::vector<Row> rows;
  ReadyRow r;
  while (source.next(r)) {
    EXPECT_FALSE(r.error) << "row " << rows.size();
    if (r.set_aside) {
      // The reason of a line without exactly one separator is the source's
      // own; the reference leaves it empty.
      const bool own = std::string(r.why).rfind("it holds", 0) == 0;
      rows.push_back({"", std::string(r.stripped), "", r.queue_offset, true, own ? "" : std::string(r.why),
                      r.line_number});
    } else {
      rows.push_back({std::string(r.tag), std::string(r.stripped), std::string(r.payload), r.queue_offset, false, "", 0});
    }
  }
  return rows;
}

// Many batches' worth of rows of varying length and line ends, with lines
// that are no queue entry in between.
std::string long_queue(int rows) {
  std::string q;
  for (int i = 0; i < rows; ++i) {
    if (i % 97 == 5) q += "no separator here\n";
    if (i % 131 == 7) q += "\n";
    q += "  tag" + std::to_string(i / 300) + "\a;\a{\"Seq\":" + std::to_string(i) +
         ",\"V\":" + std::to_string(i * 0.25) + ",\"Pad\":\"" + std::string(static_cast<std::size_t>(i % 2000), 'p') +
         "\"} ";
    q += i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\n" : "\r";
  }
  return q;
}

TEST(RowSource, GivesTheRowsOfReadingInPlace) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string queue;
    std::optional<std::vector<std::string>> keys;
  } cases[] = {
      {"empty", "", std::nullopt},
      {"no entries", "a\n\nb\a;\ac\a;\ad\n", std::nullopt},
      {"a line joined to a torn one", "A\a;\a{\"Tag\":\"A\",\"V\":1.2B\a;\a{\"Tag\":\"B\",\"V\":2}\nA\a;\a{\"Tag\":\"A\"}\n",
       std::nullopt},
      {"one row, no line end", "t\a;\a{\"a\": [1, 2.50]}", std::nullopt},
      {"many batches", long_queue(3000), std::nullopt},
      {"many batches, key list", long_queue(1500), std::vector<std::string>{"Tag", "MeasureTime", "Seq", "Pad"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::write_bytes(dir / "q.json", c.queue);
    const auto want = read_in_place(dir / "q.json", c.keys);
    PayloadFilter filter(c.keys);
    const auto got = read_through_source(dir / "q.json", filter);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got[i], want[i]) << "row " << i;
    if (!want.empty()) {
      EXPECT_EQ(got.back().queue_offset, c.queue.size());
    }
  }
}

TEST(RowSource, LinesThatCannotBeSentComeInTheirPlaceAndTheRowsAfterThemGoOn) {
  TempDir dir;
  std::string queue;
  for (int i = 0; i < 1000; ++i) queue += "t\a;\a{\"Seq\":" + std::to_string(i) + "}\n";
  queue += "no separator\n";
  queue += "bad\a;\a{\"Seq\":\n";
  queue += "  \n";
  queue += "two\a;\aseparators\a;\a{}\n";
  for (int i = 0; i < 1000; ++i) queue += "t\a;\a{\"Seq\":" + std::to_string(i) + "}\n";
  testing_support::write_bytes(dir / "q.json", queue);

  PayloadFilter filter(std::nullopt);
  RowSource source(dir / "q.json", filter);
  ReadyRow r;
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(source.next(r)) << i;
    ASSERT_FALSE(r.error || r.set_aside) << i;
    ASSERT_EQ(r.payload, "{\"Seq\": " + std::to_string(i) + "}");
  }
  struct Aside {
    std::string stripped, why;
    std::uint64_t line;
  };
  for (const Aside& a : {Aside{"no separator", "it holds no tag separator", 1001},
                         Aside{"bad\a;\a{\"Seq\":", "invalid JSON row at offset 7: Invalid value.", 1002},
                         Aside{"two\a;\aseparators\a;\a{}", "it holds the tag separator more than once", 1004}}) {
    ASSERT_TRUE(source.next(r));
    EXPECT_FALSE(r.error);
    EXPECT_TRUE(r.set_aside);
    EXPECT_EQ(r.stripped, a.stripped);
    EXPECT_EQ(r.why, a.why);
    EXPECT_EQ(r.line_number, a.line);
  }
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(source.next(r)) << i;
    ASSERT_FALSE(r.error || r.set_aside) << i;
    ASSERT_EQ(r.payload, "{\"Seq\": " + std::to_string(i) + "}");
  }
  EXPECT_FALSE(source.next(r));
}

TEST(RowSource, QueueFileFailuresAreRethrown) {
  TempDir dir;
  PayloadFilter filter(std::nullopt);
  EXPECT_THROW(RowSource(dir / "missing.json", filter), util::IoError);
  // A folder: Linux opens it and fails the read, Windows fails the open.
  std::filesystem::create_directory(dir / "folder");
  EXPECT_THROW(
      {
        RowSource source(dir / "folder", filter);
        ReadyRow r;
        source.next(r);
      },
      util::IoError);
}

TEST(RowSource, StopsHalfwayWhenTheSenderDoes) {
  TempDir dir;
  const std::string queue = long_queue(20000);
  testing_support::write_bytes(dir / "q.json", queue);
  const auto want = read_in_place(dir / "q.json", std::nullopt);
  PayloadFilter filter(std::nullopt);
  for (int taken : {0, 1, 300, 5000}) {
    SCOPED_TRACE(taken);
    RowSource source(dir / "q.json", filter);
    ReadyRow r;
    for (int i = 0; i < taken; ++i) {
      ASSERT_TRUE(source.next(r));
      ASSERT_EQ(r.payload, want[static_cast<std::size_t>(i)].payload);
    }
    // Leaving the scope stops the reader, which is blocked on a full set
    // of batches by now.
  }
}

}  // namespace
