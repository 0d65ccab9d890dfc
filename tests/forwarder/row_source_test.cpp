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
  bool operator==(const Row&) const = default;
};

// The rows of `path` read in place, one line at a time.
std::vector<Row> read_in_place(const std::filesystem::path& path, const std::optional<std::vector<std::string>>& keys) {
  forwarder::LineReader reader(path);
  PayloadFilter filter(keys);
  std::vector<Row> rows;
  std::string line;
  while (reader.next(line)) {
    std::string_view stripped;
    auto entry = forwarder::split_queue_line(line, &stripped);
    if (!entry) continue;
    rows.push_back({std::string(entry->tag), std::string(stripped), filter(entry->json), reader.offset()});
  }
  return rows;
}

std::vector<Row> read_through_source(const std::filesystem::path& path, PayloadFilter& filter) {
  RowSource source(path, filter);
  std::vector<Row> rows;
  ReadyRow r;
  while (source.next(r)) {
    EXPECT_FALSE(r.error) << "row " << rows.size();
    rows.push_back({std::string(r.tag), std::string(r.stripped), std::string(r.payload), r.queue_offset});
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
      {"no entries", "a\nb\a;\ac\a;\ad\n\n", std::nullopt},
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

TEST(RowSource, BadRowEndsTheRowsAtItsPlace) {
  TempDir dir;
  std::string queue;
  for (int i = 0; i < 1000; ++i) queue += "t\a;\a{\"Seq\":" + std::to_string(i) + "}\n";
  queue += "no separator: skipped\n";
  queue += "bad\a;\a{\"Seq\":\n";
  for (int i = 0; i < 1000; ++i) queue += "t\a;\a{\"Seq\":" + std::to_string(i) + "}\n";
  testing_support::write_bytes(dir / "q.json", queue);

  PayloadFilter filter(std::nullopt);
  RowSource source(dir / "q.json", filter);
  ReadyRow r;
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(source.next(r)) << i;
    ASSERT_FALSE(r.error) << i;
    ASSERT_EQ(r.payload, "{\"Seq\": " + std::to_string(i) + "}");
  }
  ASSERT_TRUE(source.next(r));
  EXPECT_EQ(r.tag, "bad");
  ASSERT_TRUE(r.error);
  try {
    std::rethrow_exception(r.error);
    ADD_FAILURE() << "no failure";
  } catch (const forwarder::RowError& e) {
    // The line number counts the skipped line too.
    EXPECT_EQ(std::string(e.what()),
              "line 1002 of \"" + (dir / "q.json").string() + "\": invalid JSON row at offset 7: Invalid value.");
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
