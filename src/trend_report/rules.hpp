#pragma once
// The judgements of the status table: severity zone of the velocity RMS,
// the robust current value, change against the recent median and against
// a baseline, stale data, low supply and signal.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace trend_report {

/// Machine group of the zone boundaries: 1 for large machines, 2 for medium.
enum class MachineGroup { One = 1, Two = 2 };

enum class Foundation { Rigid, Flexible };

/// Severity zone of a velocity RMS value; None when there is no value.
enum class Zone { None, A, B, C, D };

/// The upper ends of zones A, B and C in mm/s; above `c_d` is zone D.
struct ZoneLimits {
  double a_b;
  double b_c;
  double c_d;
};

/// The zone boundaries for a machine group on a foundation: group 2 rigid
/// 1.4 / 2.8 / 4.5, flexible 2.3 / 4.5 / 7.1; group 1 rigid 2.3 / 4.5 / 7.1,
/// flexible 3.5 / 7.1 / 11.0.
ZoneLimits zone_limits(MachineGroup group, Foundation foundation);

/// The zone of `velocity` (mm/s). A value on a boundary belongs to the
/// lower zone. None for no value, NaN or a negative value.
Zone zone_of(std::optional<double> velocity, const ZoneLimits& limits);

/// "A" to "D", or "" for None.
std::string_view zone_name(Zone zone);

/// The current value of a tag is taken from the readings of this span,
/// ending at its newest reading.
inline constexpr std::int64_t CURRENT_WINDOW_SECONDS = 24 * 3600;

/// How far back, from the start of the current span, the change looks for
/// its median.
inline constexpr std::int64_t CHANGE_WINDOW_SECONDS = 30 * 86400;

/// The baseline of the long-term change: the first this many seconds of a
/// tag's readings in the chosen days.
inline constexpr std::int64_t BASELINE_SECONDS = 30 * 86400;
/// The long-term change is shown only when the newest reading lies at least
/// this long after the first one in the chosen days.
inline constexpr std::int64_t LONG_TERM_MIN_SECONDS = 60 * 86400;

/// Rows dated more than this after the report's time are left out (a
/// sensor's clock fault) and counted.
inline constexpr std::int64_t FUTURE_MARGIN_SECONDS = 3600;

/// The velocity keys the zone is judged by: the three axes, and the vector
/// sum, which is used only when no axis has a value.
inline constexpr std::array<std::string_view, 3> AXIS_KEYS = {"VelRmsX", "VelRmsY", "VelRmsZ"};
inline constexpr std::string_view VECTOR_SUM_KEY = "VelRms3D";

/// A velocity level of a span of readings and the key it was taken from.
struct VelocityLevel {
  double value = 0;
  std::string_view key;  ///< one of AXIS_KEYS, or VECTOR_SUM_KEY
};

/// The level by which a span of readings is judged: of each axis the median
/// of its values (NaN where a reading has none), and of them the largest.
/// When no axis has a single value, the median of the vector sum. Nothing
/// when that has none either.
std::optional<VelocityLevel> velocity_level(const std::array<std::vector<double>, 3>& axes,
                                            const std::vector<double>& vector_sum);

/// The median of the finite values (the mean of the two middle ones for an
/// even count); nothing when there is none.
std::optional<double> median(std::vector<double> values);

/// The change of `latest` against the median of `previous` in percent of
/// that median: +100 means twice the median. Nothing when `latest` is no
/// finite value, when `previous` holds no finite value or when the median
/// is zero.
std::optional<double> change_percent(std::optional<double> latest, const std::vector<double>& previous);

/// True when there is no last measurement or it lies more than
/// `stale_hours` hours before `now` (both in seconds since the epoch).
bool is_stale(std::optional<std::int64_t> last, std::int64_t now, double stale_hours);

/// Supply voltage (Vdd3V3) below this counts as low.
inline constexpr double LOW_SUPPLY_VOLTS = 3.0;
/// Signal strength (AP_RSSI) below this counts as low.
inline constexpr double LOW_SIGNAL_DBM = -80.0;

/// True when the supply voltage is known and below LOW_SUPPLY_VOLTS.
bool low_supply(std::optional<double> volts);

/// True when the signal strength is known and below LOW_SIGNAL_DBM.
bool low_signal(std::optional<double> dbm);

/// A supply or signal flag is raised when at least this share of the
/// recent readings that have the value lie below its limit.
inline constexpr double LOW_SHARE = 0.2;

/// The share (0 to 1) of the finite `values` that lie below `limit`;
/// nothing when there is no finite value.
std::optional<double> share_below(const std::vector<double>& values, double limit);

}  // namespace trend_report
