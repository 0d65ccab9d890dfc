#include "forwarder/journal.hpp"

#include <gtest/gtest.h>
#include <string>

#include "forwarder/delivery.hpp"
#include "support/temp_dir.hpp"

namespace {

using testing_support::read_bytes;
using testing_support::TempDir;

// Hands a row's line to the journal and the tracker as a run does.
void hand_over(forwarder::Journal& journal, forwarder::DeliveryTracker& tracker, int mid, const std::string& line,
               std::uint64_t queue_offset) {
  journal.reserve(line);
  tracker.add(mid, queue_offset, journal.pending());
}

// Whatever order the confirmations come in, the temp file holds the lines
// of the confirmed prefix and no other, each once; a line set aside takes
// no room; closing gives back the room set aside beyond the end.
TEST(Journal, HoldsTheConfirmedPrefixAndNothingElse) {
  for (const std::string line_end : {"\n", "\r\n"}) {
    SCOPED_TRACE(line_end == "\n" ? "LF" : "CR LF");
    TempDir dir;
    forwarder::Journal journal(dir / "mqtt_temp.json", line_end);
    forwarder::DeliveryTracker tracker;
    hand_over(journal, tracker, 1, "A\a;\a1", 7);
    hand_over(journal, tracker, 2, "A\a;\a2", 14);
    tracker.add_settled(20, journal.end());
    hand_over(journal, tracker, 3, "B\a;\a3", 27);
    EXPECT_EQ(journal.end(), 3 * (5 + line_end.size()));

    tracker.complete(2);
    ASSERT_TRUE(journal.record(tracker.confirmed()));
    EXPECT_EQ(read_bytes(dir / "mqtt_temp.json"), "");  // the first row is still open
    EXPECT_EQ(journal.recorded().rows, 0u);

    tracker.complete(1);
    ASSERT_TRUE(journal.record(tracker.confirmed()));
    EXPECT_EQ(journal.recorded().rows, 3u);  // the line set aside is passed too
    EXPECT_EQ(journal.recorded().queue_offset, 20u);
    EXPECT_EQ(read_bytes(dir / "mqtt_temp.json"), "A\a;\a1" + line_end + "A\a;\a2" + line_end);
    ASSERT_TRUE(journal.record(tracker.confirmed()));  // nothing new: nothing written again

    tracker.complete(3);
    ASSERT_TRUE(journal.record(tracker.confirmed()));
    journal.close();
    EXPECT_FALSE(journal.error().has_value());
    EXPECT_EQ(read_bytes(dir / "mqtt_temp.json"), "A\a;\a1" + line_end + "A\a;\a2" + line_end + "B\a;\a3" + line_end);
  }
}

}  // namespace
