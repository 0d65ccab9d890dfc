/*
 * Pure judgement rules with no state, so calls may come in any order. median drops the values that
 * are not finite and serves both change_percent and velocity_level; the level found there is what
 * zone_of compares with the limits picked by zone_limits. A missing value travels through as an
 * empty optional instead of a special number.
 */
#include "trend_report/rules.hpp"

#include <algorithm>
#include <cmath>

namespace trend_report {

ZoneLimits zone_limits(MachineGroup group, Foundation foundation) {
  const bool rigid = foundation == Foundation::Rigid;
  if (group == MachineGroup::Two) return rigid ? ZoneLimits{1.4, 2.8, 4.5} : ZoneLimits{2.3, 4.5, 7.1};
  return rigid ? ZoneLimits{2.3, 4.5, 7.1} : ZoneLimits{3.5, 7.1, 11.0};
}

Zone zone_of(std::optional<double> velocity, const ZoneLimits& limits) {
  // NaN has to be caught here: it compares false with each limit and would otherwise fall through
  // to zone D.
  if (!velocity || std::isnan(*velocity) || *velocity < 0) return Zone::None;
  if (*velocity <= limits.a_b) return Zone::A;
  if (*velocity <= limits.b_c) return Zone::B;
  if (*velocity <= limits.c_d) return Zone::C;
  return Zone::D;
}

std::string_view zone_name(Zone zone) {
  switch (zone) {
    case Zone::A: return "A";
    case Zone::B: return "B";
    case Zone::C: return "C";
    case Zone::D: return "D";
    case Zone::None: break;
  }
  return "";
}

std::optional<double> median(std::vector<double> values) {
  std::erase_if(values, [](double v) { return !std::isfinite(v); });
  if (values.empty()) return std::nullopt;
  const std::size_t mid = values.size() / 2;
  const auto mid_at = values.begin() + static_cast<std::ptrdiff_t>(mid);
  std::nth_element(values.begin(), mid_at, values.end());
  const double upper = values[mid];
  if (values.size() % 2 == 1) return upper;
  // nth_element left nothing greater than the upper middle value in front of it, so the largest
  // there is the lower middle one. For 4, 1, 3, 2 these are 3 and 2, giving 2.5.
  const double lower = *std::max_element(values.begin(), mid_at);
  return lower + (upper - lower) / 2;
}

std::optional<double> change_percent(std::optional<double> latest, const std::vector<double>& previous) {
  if (!latest || !std::isfinite(*latest)) return std::nullopt;
  std::optional<double> mid = median(previous);
  if (!mid || *mid == 0) return std::nullopt;
  // Dividing by the magnitude keeps the sign meaning up or down for negative medians: -60 against
  // -80 gives +25.
  return (*latest - *mid) / std::fabs(*mid) * 100.0;
}

std::optional<VelocityLevel> velocity_level(const std::array<std::vector<double>, 3>& axes,
                                            const std::vector<double>& vector_sum) {
  std::optional<VelocityLevel> level;
  for (std::size_t a = 0; a < axes.size(); ++a) {
    std::optional<double> mid = median(axes[a]);
    // The strict comparison keeps the earlier axis when two medians are equal.
    if (mid && (!level || *mid > level->value)) level = VelocityLevel{*mid, AXIS_KEYS[a]};
  }
  if (level) return level;
  if (std::optional<double> mid = median(vector_sum)) return VelocityLevel{*mid, VECTOR_SUM_KEY};
  return std::nullopt;
}

bool is_stale(std::optional<std::int64_t> last, std::int64_t now, double stale_hours) {
  if (!last) return true;
  // An age of exactly stale_hours is not yet stale.
  return static_cast<double>(now - *last) > stale_hours * 3600.0;
}

bool low_supply(std::optional<double> volts) { return volts && *volts < LOW_SUPPLY_VOLTS; }

bool low_signal(std::optional<double> dbm) { return dbm && *dbm < LOW_SIGNAL_DBM; }

std::optional<double> share_below(const std::vector<double>& values, double limit) {
  std::size_t known = 0, below = 0;
  for (double v : values) {
    if (!std::isfinite(v)) continue;
    ++known;
    if (v < limit) ++below;
  }
  if (known == 0) return std::nullopt;
  return static_cast<double>(below) / static_cast<double>(known);
}

}  // namespace trend_report
