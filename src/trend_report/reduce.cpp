/*
 * Thins a chart's rows in one pass while keeping the peaks of every series. The pass notes, per
 * column, the rows of the lowest and highest value seen in the current time bucket, and writes
 * them out when a row falls into another bucket and once more after the last row. This relies on
 * ascending times, since a bucket that has been left is not reopened.
 */
#include "trend_report/reduce.hpp"

#include <algorithm>
#include <cmath>

namespace trend_report {

namespace {

struct Extremes {
  std::size_t min_row = 0, max_row = 0;
  bool any = false;
};

// Appends the rows that hold the extremes of one bucket, ascending.
void flush(std::vector<Extremes>& extremes, std::vector<std::size_t>& kept) {
  const std::size_t start = kept.size();
  for (Extremes& e : extremes) {
    if (e.any) {
      kept.push_back(e.min_row);
      kept.push_back(e.max_row);
    }
    e = Extremes{};
  }
  // Only the part added by this call needs sorting, as earlier buckets hold smaller rows. One row
  // can be an extreme of several columns, and unique then keeps it once.
  std::sort(kept.begin() + static_cast<std::ptrdiff_t>(start), kept.end());
  kept.erase(std::unique(kept.begin() + static_cast<std::ptrdiff_t>(start), kept.end()), kept.end());
}

}  // namespace

std::vector<std::size_t> reduce_min_max(const std::vector<std::int64_t>& times,
                                        const std::vector<std::vector<double>>& columns, std::size_t buckets) {
  std::vector<std::size_t> kept;
  const std::size_t rows = times.size();
  if (buckets == 0 || rows <= 2 * buckets) {
    kept.resize(rows);
    for (std::size_t i = 0; i < rows; ++i) kept[i] = i;
    return kept;
  }
  const std::int64_t first = times.front();
  // Unsigned, 128 bits wide: spans over the whole calendar cannot overflow.
  const unsigned __int128 span = static_cast<unsigned __int128>(times.back() - first) + 1;
  std::vector<Extremes> extremes(columns.size());
  std::size_t bucket = 0;
  for (std::size_t row = 0; row < rows; ++row) {
    const unsigned __int128 offset = static_cast<unsigned __int128>(times[row] - first);
    // The 1 added to the span keeps the last row inside the last bucket: with times 0 to 999 and
    // 10 buckets, offset 999 gives 9990 / 1000 = 9.
    const auto b = static_cast<std::size_t>(offset * buckets / span);
    if (b != bucket) {
      flush(extremes, kept);
      bucket = b;
    }
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const double v = columns[c][row];
      // A NaN taken as the first extreme would stay, because every comparison with it is false.
      if (std::isnan(v)) continue;
      Extremes& e = extremes[c];
      if (!e.any) {
        e = {row, row, true};
        continue;
      }
      if (v < columns[c][e.min_row]) e.min_row = row;
      if (v > columns[c][e.max_row]) e.max_row = row;
    }
  }
  flush(extremes, kept);
  return kept;
}

}  // namespace trend_report
