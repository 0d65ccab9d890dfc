#include "forwarder/rotation.hpp"

#include <algorithm>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>

#include "forwarder/queue_files.hpp"
#include "support/temp_dir.hpp"
#include "util/fs.hpp"

namespace {

using testing::HasSubstr;
using testing::Not;

using testing_support::read_bytes;
using testing_support::TempDir;
using testing_support::write_bytes;

// Positions as a run records them: after reading and publishing the first
// `rows` lines that the reader returns (skipped ones counted by position).
forwarder::Confirmed after_lines(const std::filesystem::path& queue, int lines, std::uint64_t rows,
                                 std::uint64_t temp_bytes) {
  forwarder::LineReader r(queue);
  std::string line;
  for (int i = 0; i < lines; ++i) EXPECT_TRUE(r.next(line));
  return {rows, r.offset(), temp_bytes};
}

// The confirmed rows move to the last-sent file (over what an older run left
// there), every later line stays in the work queue, stripped and with the
// platform's line end, and the temp file is gone.
TEST(Rotation, MovesTheConfirmedRowsAndKeepsTheRest) {
  struct Case {
    const char* name;
    const char* queue;
    const char* temp;
    std::optional<std::string> last_sent;  // none: no last-sent file yet
    int lines;                             // queue lines read by the run
    std::uint64_t rows;                    // rows confirmed among them
    std::uint64_t temp_bytes;
    const trend::Platform* platform;
    const char* rest;  // the work queue afterwards
    const char* sent;  // the last-sent file afterwards
  };
  const Case cases[] = {
      // A skipped line before the sent rows, the rest with assorted line
      // ends; three rows were published, two confirmed: the third goes back.
      {"a skipped line and an unconfirmed row", "junk\nA\a;\a1\r\nA\a;\a2\rB\a;\a3\n  B\a;\a4  \r\n\nC\a;\a5",
       "A\a;\a1\nA\a;\a2\nB\a;\a3\n", "older run\n", 3, 2, 12, &trend::LINUX_PLATFORM, "B\a;\a3\nB\a;\a4\n\nC\a;\a5\n",
       "A\a;\a1\nA\a;\a2\n"},
      {"the line end of Windows", "A\a;\a1\nB\a;\a2\nC\a;\a3\n", "A\a;\a1\r\n", std::nullopt, 1, 1, 7,
       &trend::WINDOWS_PLATFORM, "B\a;\a2\r\nC\a;\a3\r\n", "A\a;\a1\r\n"},
      {"all sent leaves an empty queue", "A\a;\a1\nA\a;\a2\n", "A\a;\a1\nA\a;\a2\n", std::nullopt, 2, 2, 12,
       &trend::LINUX_PLATFORM, "", "A\a;\a1\nA\a;\a2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_bytes(dir / "mqtt_work.json", c.queue);
    write_bytes(dir / "mqtt_temp.json", c.temp);
    if (c.last_sent) write_bytes(dir / "mqtt_last_sent", *c.last_sent);
    auto confirmed = after_lines(dir / "mqtt_work.json", c.lines, c.rows, c.temp_bytes);
    forwarder::rotate_queue_files(dir.path(), confirmed, *c.platform);
    EXPECT_EQ(read_bytes(dir / "mqtt_work.json"), c.rest);
    EXPECT_EQ(read_bytes(dir / "mqtt_last_sent"), c.sent);
    EXPECT_FALSE(std::filesystem::exists(dir / "mqtt_temp.json"));
  }
}

TEST(Rotation, FailuresLeaveTheWorkQueueInPlace) {
  TempDir dir;
  const std::string queue = "A\a;\a1\nA\a;\a2\n";
  write_bytes(dir / "mqtt_work.json", queue);
  // A temp file shorter than the confirmed lines: nothing moves.
  write_bytes(dir / "mqtt_temp.json", "A\a;");
  EXPECT_THROW(forwarder::rotate_queue_files(dir.path(), {1, 6, 6}, trend::LINUX_PLATFORM), util::IoError);
  EXPECT_EQ(read_bytes(dir / "mqtt_work.json"), queue);
  EXPECT_EQ(read_bytes(dir / "mqtt_temp.json"), "A\a;");
  // No temp file at all.
  std::filesystem::remove(dir / "mqtt_temp.json");
  EXPECT_THROW(forwarder::rotate_queue_files(dir.path(), {1, 6, 6}, trend::LINUX_PLATFORM), util::IoError);
  EXPECT_EQ(read_bytes(dir / "mqtt_work.json"), queue);
  // The last-sent name taken by a folder: the rename fails, the queue stays.
  write_bytes(dir / "mqtt_temp.json", "A\a;\a1\n");
  std::filesystem::create_directory(dir / "mqtt_last_sent");
  EXPECT_THROW(forwarder::rotate_queue_files(dir.path(), {1, 6, 6}, trend::LINUX_PLATFORM), util::IoError);
  EXPECT_EQ(read_bytes(dir / "mqtt_work.json"), queue);
}

// What a run that ended before its rotation had confirmed: the temp file's
// whole lines that match the queue entries at the head of the work queue.
TEST(Rotation, FindsWhatTheLastRunConfirmed) {
  using namespace std::string_literals;
  const std::string queue = "junk\nA\a;\a1\r\n  A\a;\a2 \nno sep\nB\a;\a3\nB\a;\a4\n";
  struct Case {
    const char* name;
    std::optional<std::string> temp;  // none: no temp file
    std::uint64_t rows;
    int queue_lines;  // lines of the queue that go with them
  };
  const Case cases[] = {
      {"no temp file", std::nullopt, 0, 0},
      {"empty temp file", "", 0, 0},
      {"two rows", "A\a;\a1\nA\a;\a2\n", 2, 3},
      {"line ends of Windows", "A\a;\a1\r\nA\a;\a2\r\n", 2, 3},
      {"skipped lines passed over", "A\a;\a1\nA\a;\a2\nB\a;\a3\n", 3, 5},
      {"a last line without its end counts for nothing", "A\a;\a1\nA\a;\a2", 1, 2},
      {"a line cut short", "A\a;\a1\nA\a;", 1, 2},
      {"a line that does not match ends it", "A\a;\a1\n\0\0\0\nB\a;\a3\n"s, 1, 2},
      {"the sent lines of a finished rotation", "B\a;\a3\nB\a;\a4\n", 0, 0},
      {"more lines than the queue has", "A\a;\a1\nA\a;\a2\nB\a;\a3\nB\a;\a4\nC\a;\a5\n", 4, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_bytes(dir / "mqtt_work.json", queue);
    if (c.temp) write_bytes(dir / "mqtt_temp.json", *c.temp);
    const auto found = forwarder::confirmed_by_last_run(dir.path());
    if (c.rows == 0) {
      EXPECT_FALSE(found.has_value());
      continue;
    }
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->rows, c.rows);
    EXPECT_EQ(found->queue_offset, after_lines(dir / "mqtt_work.json", c.queue_lines, 0, 0).queue_offset);
    // The rotation then moves exactly those rows, and the rest stays.
    forwarder::rotate_queue_files(dir.path(), *found, trend::LINUX_PLATFORM);
    const std::string sent = read_bytes(dir / "mqtt_last_sent");
    EXPECT_EQ(static_cast<std::uint64_t>(std::count(sent.begin(), sent.end(), '\n')), c.rows);
    const std::string rest = read_bytes(dir / "mqtt_work.json");
    EXPECT_THAT(rest, Not(HasSubstr("A\a;\a1")));
  }
}

// A crash at each step of the rotation, and the next run's appends before
// it: the next run finishes the rotation (or drops what it had begun), so
// that the rows sent leave the queue once, the unsent and the appended ones
// stay, and no file of the rotation is left behind.
TEST(Rotation, TheNextRunFinishesARotationThatACrashCutShort) {
  const std::string queue = "A\a;\a1\nA\a;\a2\nB\a;\a3\n", sent = "A\a;\a1\nA\a;\a2\n", rest = "B\a;\a3\n";
  const std::string older = "older run\n", appended = "C\a;\a4\n";
  struct Case {
    const char* name;
    std::optional<std::string> temp, next;  // none: no such file
    std::string work, last_sent;
    std::uint64_t rows;  // rows that the next run moves
    std::string work_after, last_sent_after;
  };
  const Case cases[] = {
      {"killed before the rotation", sent, std::nullopt, queue, older, 2, rest + appended, sent},
      {"the new queue half written", sent, "B\a;", queue, older, 2, rest + appended, sent},
      {"the new queue written", sent, rest, queue, older, 2, rest + appended, sent},
      {"the temp file renamed", std::nullopt, rest, queue, sent, 2, rest + appended, sent},
      {"the new queue renamed", std::nullopt, std::nullopt, rest, sent, 0, rest + appended, sent},
      // A new queue without a temp file whose last-sent file does not match
      // the queue's head: nothing proves a row sent; the queue stays whole.
      {"a new queue beside an older last-sent file", std::nullopt, rest, queue, older, 0, queue + appended, older},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_bytes(dir / "mqtt_work.json", c.work + appended);
    write_bytes(dir / "mqtt_last_sent", c.last_sent);
    if (c.temp) write_bytes(dir / "mqtt_temp.json", *c.temp);
    if (c.next) write_bytes(dir / "mqtt_work_next.json", *c.next);
    const auto left = forwarder::unfinished_rotation(dir.path());
    EXPECT_EQ(left ? left->confirmed.rows : 0, c.rows);
    if (left) forwarder::finish_rotation(dir.path(), *left, trend::LINUX_PLATFORM);
    EXPECT_EQ(read_bytes(dir / "mqtt_work.json"), c.work_after);
    EXPECT_EQ(read_bytes(dir / "mqtt_last_sent"), c.last_sent_after);
    EXPECT_FALSE(std::filesystem::exists(dir / "mqtt_temp.json"));
    EXPECT_FALSE(std::filesystem::exists(dir / "mqtt_work_next.json"));
  }
}

// A rotation writes the new queue under a name of its own and renames it
// over the work queue last: a failed rename of the temp file leaves the
// work queue and the temp file as they were, and no new queue behind.
TEST(Rotation, AFailedRenameLeavesNoNewQueueBehind) {
  TempDir dir;
  const std::string queue = "A\a;\a1\nB\a;\a2\n";
  write_bytes(dir / "mqtt_work.json", queue);
  write_bytes(dir / "mqtt_temp.json", "A\a;\a1\n");
  std::filesystem::create_directory(dir / "mqtt_last_sent");
  EXPECT_THROW(forwarder::rotate_queue_files(dir.path(), {1, 6, 6}, trend::LINUX_PLATFORM), util::IoError);
  EXPECT_EQ(read_bytes(dir / "mqtt_work.json"), queue);
  EXPECT_EQ(read_bytes(dir / "mqtt_temp.json"), "A\a;\a1\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "mqtt_work_next.json"));
}

}  // namespace
