// Trying a file step again while the file is busy.

#include "util/retry.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using testing::HasSubstr;

using std::chrono::milliseconds;

TEST(RetryWhileBusy, BusyStepsAreTriedAgainUntilTheyPass) {
  int calls = 0;
  int got = util::retry_while_busy(
      [&] {
        // Calls 1 and 2 throw EBUSY and call 3 returns 7, so the value must come back through the
        // helper, and no further call may follow the one that passed.
        if (++calls < 3) throw util::IoError("cannot rename", "trend/a.csv", EBUSY);
        return 7;
      },
      milliseconds(5000), milliseconds(1));
  EXPECT_EQ(got, 7);
  EXPECT_EQ(calls, 3);
}

TEST(RetryWhileBusy, TheLastFailureEndsTheWaitAndOtherFailuresEndItAtOnce) {
  int calls = 0;
  const auto start = std::chrono::steady_clock::now();
  try {
    util::retry_while_busy(
        [&]() -> int {
          ++calls;
          throw util::IoError("cannot rename", "trend/a.csv", EBUSY);
        },
        milliseconds(50), milliseconds(5));
    ADD_FAILURE() << "no failure";
  } catch (const util::IoError& e) {
    EXPECT_EQ(e.error_number(), EBUSY);
    EXPECT_THAT(std::string(e.what()), HasSubstr("trend/a.csv")) << e.what();
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(50));
  // One call would mean that the helper sat out its 50 ms without trying the step again.
  EXPECT_GE(calls, 2);

  calls = 0;
  EXPECT_THROW(util::retry_while_busy(
                   [&]() -> int {
                     ++calls;
                     // EACCES does not count as busy, so the count must stay at 1 although 5 s of
                     // waiting are allowed.
                     throw util::IoError("cannot rename", "x", EACCES);
                   },
                   milliseconds(5000), milliseconds(1)),
               util::IoError);
  EXPECT_EQ(calls, 1);
}

}  // namespace
