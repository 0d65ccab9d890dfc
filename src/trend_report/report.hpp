#pragma once
// The report run: reads every trend CSV file of the install folder and
// writes one self-contained page with the status table and the charts.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "trend_common/program.hpp"
#include "trend_report/rules.hpp"

namespace trend_report {

inline constexpr const char* PROGRAM = "trm_trend_report";
inline constexpr const char* DEFAULT_OUTPUT = "trend_report.html";
inline constexpr const char* DEFAULT_KEYS = "VelRms3D,HAccRms3D,Dev_Tmp";
inline constexpr std::int64_t DEFAULT_DAYS = 400;
inline constexpr double DEFAULT_STALE_HOURS = 24;

/// The settings of a run, from the command line.
struct ReportArgs {
  std::string output = DEFAULT_OUTPUT;  ///< relative to the working folder
  std::vector<std::string> keys;
  std::int64_t days = DEFAULT_DAYS;
  MachineGroup group = MachineGroup::Two;
  Foundation foundation = Foundation::Rigid;
  double stale_hours = DEFAULT_STALE_HOURS;
};

/// Reads the command line. -h/--help prints the help (every option with
/// its default) and throws trend::Exit{0}; a usage error prints the usage
/// line and the complaint on standard error and throws trend::Exit{2}.
ReportArgs parse_args(const trend::ProgramContext& ctx, const std::vector<std::string>& args);

/// The whole run. Every regular file in trend/ whose name ends in ".csv" is
/// read with the trend CSV reader; one that cannot be read is named on
/// standard error and in the page, and the others are still shown. Returns
/// 0 when the page was written. Ends early by trend::Exit (see parse_args)
/// and throws when the page cannot be written, for trend::run_main to
/// report (message on standard error, status 1).
int run_report(const trend::ProgramContext& ctx, const std::vector<std::string>& args);

}  // namespace trend_report
