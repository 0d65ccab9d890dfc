#include "forwarder/pacing.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "forwarder/delivery.hpp"

namespace {

using namespace std::chrono_literals;

TEST(Pacing, TargetIsRoundedHalfToEven) {
  const std::pair<int, std::int64_t> cases[] = {{2, 500000}, {3, 333333}, {7, 142857},  {128, 7812},
                                                {640, 1562}, {3200, 312}, {10000, 100}, {1600, 625},
                                                {2000, 500}, {9999, 100}, {6400, 156},  {4, 250000}};
  for (auto [limit, want] : cases) EXPECT_EQ(forwarder::pacing_target_ns(limit), want) << limit;
}

// A clock that only moves when the code sleeps or the test says so.
struct FakeClock {
  std::int64_t now = 1'000'000'000;
  std::vector<std::int64_t> sleeps;
  forwarder::Clock clock() {
    return {[this] { return now; },
            [this](std::int64_t ns) {
              sleeps.push_back(ns);
              now += ns;
            }};
  }
};

TEST(Pacing, BalanceCarriesOverAndSleepsArePaidBack) {
  FakeClock fake;
  auto clock = fake.clock();
  forwarder::Pacer pacer(clock, forwarder::pacing_target_ns(2), fake.now);
  // 500 bytes at 2 kbytes/s: 250 ms each. The first row took 100 ms.
  fake.now += 100'000'000;
  pacer.step(500);
  EXPECT_EQ(fake.sleeps, std::vector<std::int64_t>{150'000'000});
  // A slow row (1 s) builds a debt of 750 ms: the next three rows go
  // without a pause, the fourth sleeps the rest.
  fake.now += 1'000'000'000;
  pacer.step(500);
  EXPECT_EQ(pacer.balance_ns(), -750'000'000);
  for (int i = 0; i < 3; ++i) pacer.step(500);
  EXPECT_EQ(fake.sleeps.size(), 1u);
  EXPECT_EQ(pacer.balance_ns(), 0);
  pacer.step(500);
  EXPECT_EQ(fake.sleeps.back(), 250'000'000);
  // Over the whole run the bytes went out at the limit on average.
  EXPECT_EQ(fake.now - 1'000'000'000, 6 * 250'000'000LL);
}

}  // namespace
