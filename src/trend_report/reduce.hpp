#pragma once
// Thinning a long series for a chart without losing its peaks.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace trend_report {

/// Number of time buckets a chart's series is reduced to.
inline constexpr std::size_t CHART_BUCKETS = 500;

/// The rows to draw of a chart whose rows have the ascending `times` and,
/// per series, the values `columns` (NaN where a row has none). With at most
/// 2 x `buckets` rows every row is kept. Otherwise the span from the first
/// to the last time is cut into `buckets` equal buckets, and of each bucket
/// the rows holding each series' minimum and maximum are kept (the first of
/// equal ones), so that every peak survives. Returns row indices, ascending.
std::vector<std::size_t> reduce_min_max(const std::vector<std::int64_t>& times,
                                        const std::vector<std::vector<double>>& columns,
                                        std::size_t buckets = CHART_BUCKETS);

}  // namespace trend_report
