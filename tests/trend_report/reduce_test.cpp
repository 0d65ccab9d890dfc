// Thinning chart series to the extremes of each time bucket.
#include "trend_report/reduce.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using trend_report::reduce_min_max;

// Equal to nothing, not even itself, so the checks below find it with isnan.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Checks what the reduction promises: ascending rows, all of them when the
// series is short, else for every bucket and series a kept row with the
// bucket's minimum and one with its maximum, and nothing beyond the
// extremes.
void expect_peaks_survive(const std::vector<std::int64_t>& times, const std::vector<std::vector<double>>& columns,
                          std::size_t buckets, const std::string& name) {
  const std::vector<std::size_t> kept = reduce_min_max(times, columns, buckets);
  SCOPED_TRACE(name);
  // A failed ASSERT leaves only this helper; the test's loop goes on with the next case.
  ASSERT_TRUE(std::is_sorted(kept.begin(), kept.end()));
  // The sort check lets equal neighbours pass, so repeats need a check of their own; it relies on
  // the order just checked.
  ASSERT_EQ(std::adjacent_find(kept.begin(), kept.end()), kept.end()) << "a row kept twice";
  // Also returns for an empty series, so front() and back() below have a row to read.
  if (times.size() <= 2 * buckets) {
    EXPECT_EQ(kept.size(), times.size());
    return;
  }
  // At most a minimum and a maximum per bucket and series: 3,000 rows for 500 buckets and three
  // series.
  EXPECT_LE(kept.size(), 2 * buckets * columns.size());
  const std::int64_t first = times.front();
  // The added 1 keeps the last time in the last bucket. With times 0 to 9 and 5 buckets, 9 * 5 /
  // 10 gives 4, while a span of 9 would give 5, one past the vectors. The product is taken in 128
  // bits so that it cannot overflow.
  const __int128 span = static_cast<__int128>(times.back() - first) + 1;
  auto bucket_of = [&](std::size_t row) {
    return static_cast<std::size_t>(static_cast<__int128>(times[row] - first) * static_cast<__int128>(buckets) / span);
  };
  const std::set<std::size_t> kept_set(kept.begin(), kept.end());
  for (std::size_t c = 0; c < columns.size(); ++c) {
    // A bucket without numbers stays at these start values on both sides, so it compares as equal
    // and demands no row.
    std::vector<double> lo(buckets, INFINITY), hi(buckets, -INFINITY), kept_lo(buckets, INFINITY),
        kept_hi(buckets, -INFINITY);
    for (std::size_t row = 0; row < times.size(); ++row) {
      const double v = columns[c][row];
      if (std::isnan(v)) continue;
      const std::size_t b = bucket_of(row);
      lo[b] = std::min(lo[b], v);
      hi[b] = std::max(hi[b], v);
      if (kept_set.count(row)) {
        kept_lo[b] = std::min(kept_lo[b], v);
        kept_hi[b] = std::max(kept_hi[b], v);
      }
    }
    for (std::size_t b = 0; b < buckets; ++b) {
      EXPECT_EQ(kept_lo[b], lo[b]) << "series " << c << " bucket " << b << ": minimum lost";
      EXPECT_EQ(kept_hi[b], hi[b]) << "series " << c << " bucket " << b << ": maximum lost";
    }
  }
  // Every kept row is an extreme of some series in its bucket.
  for (std::size_t row : kept) {
    // One series is enough: a row kept for a peak in one may be ordinary in the others. A row
    // without any number stays false and fails.
    bool extreme = false;
    for (std::size_t c = 0; c < columns.size() && !extreme; ++c) {
      const double v = columns[c][row];
      if (std::isnan(v)) continue;
      const std::size_t b = bucket_of(row);
      double lo = INFINITY, hi = -INFINITY;
      for (std::size_t r = 0; r < times.size(); ++r) {
        if (bucket_of(r) != b || std::isnan(columns[c][r])) continue;
        lo = std::min(lo, columns[c][r]);
        hi = std::max(hi, columns[c][r]);
      }
      // Exact comparison is right here, as the values are copied and not computed. Where several
      // rows share the extreme, whichever was kept passes.
      extreme = v == lo || v == hi;
    }
    EXPECT_TRUE(extreme) << "row " << row << " is no extreme of its bucket";
  }
}

TEST(ReportReduce, TheExtremesOfEveryBucketSurvive) {
  // The fixed seed repeats the same numbers on every run with the same standard library.
  std::mt19937 random(7);
  std::normal_distribution<double> noise(1.0, 0.1);
  struct Case {
    std::string name;
    std::vector<std::int64_t> times;
    std::vector<std::vector<double>> columns;
    std::size_t buckets;
  };
  std::vector<Case> cases;
  {
    // 20 rows are exactly twice the 10 buckets, the longest series that is still kept whole.
    Case c{"short series kept whole", {}, {{}}, 10};
    for (int i = 0; i < 20; ++i) {
      c.times.push_back(1000 + i * 1800);
      c.columns[0].push_back(noise(random));
    }
    cases.push_back(c);
  }
  {
    // 400 days of half-hour rows give about 38 rows per bucket. The peak near 7 stands out in the
    // first series only.
    Case c{"one sharp peak in 19,200 rows", {}, {{}, {}, {}}, 500};
    for (int i = 0; i < 19200; ++i) {
      c.times.push_back(1'700'000'000 + std::int64_t{i} * 1800);
      c.columns[0].push_back(noise(random) + (i == 9601 ? 6.0 : 0.0));
      c.columns[1].push_back(0.1 + 0.01 * std::sin(i / 30.0));
      c.columns[2].push_back(30 + 5 * std::sin(i / 7.6));
    }
    cases.push_back(c);
  }
  {
    Case c{"gaps, repeated times and values that are no number", {}, {{}, {}}, 50};
    std::int64_t t = -86400;  // before 1970 as well
    for (int i = 0; i < 3000; ++i) {
      // Each pause inside the series lasts 40 days while a bucket covers about 5, so several
      // buckets in a row stay empty.
      if (i % 500 == 0) t += 40 * 86400;  // a long pause of the sensor
      if (i % 7 != 0) t += 1800;          // every seventh row repeats a time
      c.times.push_back(t);
      c.columns[0].push_back(i % 11 == 0 ? NaN : noise(random));
      // These values are negative, so a maximum search that started from 0 would be caught. At
      // multiples of 33 neither series has a number.
      c.columns[1].push_back(i % 3 == 0 ? NaN : -noise(random));
    }
    cases.push_back(c);
  }
  {
    Case c{"a series that is never a number next to one that is", {}, {{}, {}}, 20};
    for (int i = 0; i < 1000; ++i) {
      c.times.push_back(i * 60);
      c.columns[0].push_back(NaN);
      // Values repeat every 13 rows and a bucket holds 50, so each extreme occurs several times in
      // its bucket.
      c.columns[1].push_back(static_cast<double>(i % 13));
    }
    cases.push_back(c);
  }
  for (const Case& c : cases) expect_peaks_survive(c.times, c.columns, c.buckets, c.name);
}

TEST(ReportReduce, PeakInAFlatLineIsKeptAndTheFlatLineThinned) {
  std::vector<std::int64_t> times;
  std::vector<double> values;
  for (int i = 0; i < 19200; ++i) {
    times.push_back(std::int64_t{i} * 1800);
    values.push_back(i == 12345 ? 7.5 : 1.0);
  }
  const std::vector<std::size_t> kept = reduce_min_max(times, {values}, 500);
  // In its bucket row 12345 is the only one that differs from 1.0, so losing it would leave a flat
  // chart.
  EXPECT_NE(std::find(kept.begin(), kept.end(), 12345u), kept.end());
  EXPECT_LE(kept.size(), 1000u);
  EXPECT_GE(kept.size(), 500u);  // at least one row per bucket of a series without gaps
  // No rows at all, though a column is given, must yield an empty result.
  EXPECT_TRUE(reduce_min_max({}, {{}}, 500).empty());
}

}  // namespace
