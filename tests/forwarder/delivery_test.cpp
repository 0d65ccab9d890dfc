#include "forwarder/delivery.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "forwarder/pacing.hpp"

namespace {

using namespace std::chrono_literals;

TEST(DeliveryTracker, ConfirmsOnlyTheLongestCompletePrefix) {
  forwarder::DeliveryTracker t;
  t.add(1, 10, 8);
  t.complete(3);  // before its record: counts once recorded
  t.add(2, 20, 16);
  t.add(3, 30, 24);
  EXPECT_EQ(t.confirmed().rows, 0u);
  t.complete(1);
  auto c = t.confirmed();
  EXPECT_EQ(c.rows, 1u);
  EXPECT_EQ(c.queue_offset, 10u);
  EXPECT_EQ(c.temp_offset, 8u);
  EXPECT_EQ(t.open(), 1u);
  t.complete(2);
  c = t.confirmed();
  EXPECT_EQ(c.rows, 3u);
  EXPECT_EQ(c.queue_offset, 30u);
  EXPECT_EQ(c.temp_offset, 24u);
  EXPECT_EQ(t.open(), 0u);
  EXPECT_TRUE(t.wait_all(std::chrono::steady_clock::now()));
  // Ids wrap: the same id later names a new row.
  t.add(1, 40, 32);
  EXPECT_FALSE(t.wait_all(std::chrono::steady_clock::now() + 10ms));
  t.complete(1);
  EXPECT_EQ(t.confirmed().rows, 4u);
  EXPECT_EQ(t.recorded(), 4u);
}

TEST(DeliveryTracker, RoomWaitsForThePrefixAndReportsAStall) {
  forwarder::DeliveryTracker t;
  t.add(1, 1, 1);
  t.add(2, 2, 2);
  t.complete(2);  // complete, but behind the open row 1: still takes room
  EXPECT_FALSE(t.wait_for_room(2, 50ms));
  EXPECT_TRUE(t.wait_for_room(3, 50ms));
  std::thread loop([&] {
    std::this_thread::sleep_for(30ms);
    t.complete(1);
  });
  EXPECT_TRUE(t.wait_for_room(1, 5s));
  loop.join();
  EXPECT_EQ(t.confirmed().rows, 2u);
}

TEST(DeliveryTracker, RoomIsBoundedByPayloadBytesToo) {
  forwarder::DeliveryTracker t;
  EXPECT_TRUE(t.wait_for_room(100, 10ms, 1000));  // nothing open: always room
  t.add(1, 1, 1, 1500);                           // one row larger than the limit
  EXPECT_FALSE(t.wait_for_room(100, 30ms, 1000));
  t.complete(1);
  EXPECT_TRUE(t.wait_for_room(100, 30ms, 1000));
  t.add(2, 2, 2, 400);
  t.add(3, 3, 3, 400);
  EXPECT_TRUE(t.wait_for_room(100, 30ms, 1000));  // 800 bytes: still below
  t.add(4, 4, 4, 400);  // 1200 bytes
  std::thread loop([&] {
    std::this_thread::sleep_for(20ms);
    t.complete(3);  // behind the open row 2: frees nothing
    std::this_thread::sleep_for(20ms);
    t.complete(2);  // 400 bytes left: room again
  });
  EXPECT_TRUE(t.wait_for_room(100, 5s, 1000));
  EXPECT_EQ(t.confirmed().rows, 3u);  // it waited for the completion that freed room
  loop.join();
  EXPECT_EQ(t.open(), 1u);
}

// The wait ends with the first completion that frees a slot: a window that
// waited for more would leave the connection idle while the rest of it is
// on the wire.
TEST(DeliveryTracker, RoomComesBackWithTheFirstFreedSlot) {
  forwarder::DeliveryTracker t;
  for (int mid = 1; mid <= 20; ++mid) t.add(mid, mid, mid, 10);
  EXPECT_FALSE(t.wait_for_room(20, 20ms));
  std::thread loop([&] {
    std::this_thread::sleep_for(20ms);
    t.complete(1);
  });
  EXPECT_TRUE(t.wait_for_room(20, 5s));
  EXPECT_EQ(t.open(), 19u);  // woken by that one completion
  loop.join();
  // A full window again, now bounded by bytes: one completion frees room.
  t.add(21, 21, 21, 10);
  EXPECT_FALSE(t.wait_for_room(100, 20ms, 200));
  std::thread bytes_loop([&] {
    std::this_thread::sleep_for(20ms);
    t.complete(2);
  });
  EXPECT_TRUE(t.wait_for_room(100, 5s, 200));
  EXPECT_EQ(t.open(), 19u);
  bytes_loop.join();
}

// A reconnect that begins a new session: rows handed over before it are
// published again when their completion comes, rows handed over after the
// drop count; a reconnect into the kept session changes nothing.
TEST(DeliveryTracker, CompletionsAcrossANewSessionProveNothing) {
  forwarder::DeliveryTracker t(true);
  t.add(1, 10, 0, 3, t.connection(), "one");
  t.add(2, 20, 0, 3, t.connection(), "two");
  t.connection_lost();
  t.add(3, 30, 0, 5, t.connection(), "three");  // during the outage
  t.reconnected(false);

  auto again = t.complete(1);  // a PUBCOMP for a handshake the broker forgot
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->seq, 0u);
  EXPECT_EQ(again->payload, "one");
  EXPECT_EQ(t.confirmed().rows, 0u);
  EXPECT_EQ(t.open(), 3u);
  EXPECT_FALSE(t.complete(3).has_value());  // handed over after the drop: counts
  t.resent(again->seq, 4, t.connection());
  EXPECT_FALSE(t.complete(4).has_value());
  EXPECT_EQ(t.confirmed().rows, 1u);

  // The kept session: row 2's completion counts after a later drop.
  t.connection_lost();
  t.reconnected(true);
  ASSERT_TRUE(t.complete(2).has_value());  // still from before the first drop
  t.resent(1, 5, t.connection());
  t.add(6, 40, 0, 4, t.connection(), "four");
  t.connection_lost();
  t.reconnected(true);
  EXPECT_FALSE(t.complete(5).has_value());
  EXPECT_FALSE(t.complete(6).has_value());
  EXPECT_EQ(t.confirmed().rows, 4u);
  EXPECT_EQ(t.open(), 0u);

  // Completed in a new session before it was recorded: stays open.
  const auto before = t.connection();
  t.connection_lost();
  t.reconnected(false);
  t.complete(7);
  t.add(7, 50, 0, 4, before, "five");
  EXPECT_EQ(t.open(), 1u);
  EXPECT_EQ(t.confirmed().rows, 4u);

  // Without doubt (QoS 1) every completion counts.
  forwarder::DeliveryTracker plain;
  plain.add(1, 10, 0, 3, plain.connection(), "one");
  plain.connection_lost();
  plain.reconnected(false);
  EXPECT_FALSE(plain.complete(1).has_value());
  EXPECT_EQ(plain.confirmed().rows, 1u);
}

}  // namespace
