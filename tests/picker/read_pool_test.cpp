#include "picker/read_pool.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <stdexcept>
#include <thread>

namespace {

using picker::ReadPool;

/// Watches the two sides of a list: which items were produced, in which
/// order items were taken, and how far produce ran ahead of take.
struct Watch {
  std::atomic<std::size_t> produced{0}, running{0}, taken{0}, max_ahead{0};
  std::vector<std::size_t> order;
  std::set<std::thread::id> threads;
  std::mutex mutex;
  bool ahead_violated = false;

  void produce(std::size_t i, std::size_t ahead) {
    ++running;
    {
      std::lock_guard lock(mutex);
      threads.insert(std::this_thread::get_id());
      if (i >= taken + ahead) ahead_violated = true;
      max_ahead = std::max<std::size_t>(max_ahead, i - std::min<std::size_t>(i, taken));
    }
    if (i % 97 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    ++produced;
    --running;
  }
  void take(std::size_t i) {
    order.push_back(i);
    taken = i + 1;
  }
};

TEST(ReadPool, TakesInListOrderWithBoundedLookAhead) {
  for (unsigned threads : {0u, 1u, 4u}) {
    for (std::size_t count : {std::size_t(0), std::size_t(5), std::size_t(63), std::size_t(64), std::size_t(3001)}) {
      ReadPool pool(threads);
      Watch w;
      std::vector<int> ring(pool.ahead(), -1);
      bool ring_ok = true;
      pool.run_in_order(
          count,
          [&](std::size_t i) {
            w.produce(i, pool.ahead());
            ring[i % ring.size()] = static_cast<int>(i);
          },
          [&](std::size_t i) {
            // The result in the ring is this item's, not a later one's.
            ring_ok = ring_ok && ring[i % ring.size()] == static_cast<int>(i);
            w.take(i);
          });
      ASSERT_EQ(w.order.size(), count) << threads << " threads, " << count;
      for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(w.order[i], i);
      EXPECT_TRUE(ring_ok) << threads << " threads, " << count;
      EXPECT_FALSE(w.ahead_violated) << threads << " threads, " << count;
      EXPECT_EQ(w.produced, count);
      if (threads <= 1 || count < 64) {
        EXPECT_LE(w.threads.size(), 1u) << "short lists stay on the calling thread";
        if (count) {
          EXPECT_EQ(*w.threads.begin(), std::this_thread::get_id());
        }
      } else {
        EXPECT_LE(w.threads.size(), threads + 1) << "the pool's threads and the calling thread";
      }
    }
  }
}

TEST(ReadPool, AFailingTakeStopsNewWorkAndWaitsForRunningWork) {
  ReadPool pool(4);
  for (int round = 0; round < 3; ++round) {  // the pool serves later lists after a failure
    Watch w;
    EXPECT_THROW(pool.run_in_order(
                     5000, [&](std::size_t i) { w.produce(i, pool.ahead()); },
                     [&](std::size_t i) {
                       w.take(i);
                       if (i == 700) throw std::runtime_error("first failure");
                     }),
                 std::runtime_error);
    EXPECT_EQ(w.running, 0u) << "no produce runs after run_in_order returned";
    EXPECT_LE(w.produced, 701u + pool.ahead());
    EXPECT_EQ(w.order.size(), 701u);
    EXPECT_FALSE(w.ahead_violated);
  }
  Watch w;
  pool.run_in_order(
      100, [&](std::size_t i) { w.produce(i, pool.ahead()); }, [&](std::size_t i) { w.take(i); });
  EXPECT_EQ(w.order.size(), 100u);
}

TEST(ReadPool, AStartedListRunsAheadWithinItsBoundAndCanBeDroppedUntaken) {
  ReadPool pool(4);
  ASSERT_TRUE(pool.shares(5000));
  EXPECT_FALSE(pool.shares(10)) << "a short list stays on the calling thread";
  {
    // Started and taken later: the threads run ahead up to the bound only.
    Watch w;
    const std::function<void(std::size_t)> produce = [&](std::size_t i) { w.produce(i, pool.ahead()); };
    pool.start(5000, produce);
    for (int waited = 0; w.produced < pool.ahead() && waited < 2000; ++waited)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(w.produced, pool.ahead()) << "the threads work ahead before the first take, up to the bound";
    pool.take_in_order([&](std::size_t i) { w.take(i); });
    EXPECT_EQ(w.order.size(), 5000u);
    EXPECT_TRUE(std::is_sorted(w.order.begin(), w.order.end()));
    EXPECT_FALSE(w.ahead_violated);
  }
  for (int round = 0; round < 3; ++round) {
    // Dropped: no produce runs once cancel returned, and the pool serves
    // the next list.
    Watch w;
    const std::function<void(std::size_t)> produce = [&](std::size_t i) { w.produce(i, pool.ahead()); };
    pool.start(5000, produce);
    pool.cancel();
    EXPECT_EQ(w.running, 0u);
    const std::size_t produced = w.produced;
    EXPECT_LE(produced, pool.ahead());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(w.produced, produced);
    Watch next;
    pool.run_in_order(
        300, [&](std::size_t i) { next.produce(i, pool.ahead()); }, [&](std::size_t i) { next.take(i); });
    EXPECT_EQ(next.order.size(), 300u);
  }
}

// One reading thread per core, at most 8: on a machine of more than 8 cores
// this fails when the cap is gone, on any machine of several cores when the
// reads fall back to one thread.
TEST(ReadPool, DefaultThreadsFollowTheCoresUpToEight) {
  const unsigned cores = std::thread::hardware_concurrency();
  EXPECT_EQ(picker::default_read_threads(), std::clamp(cores, 1u, 8u)) << "on " << cores << " cores";
}

}  // namespace
