#pragma once
// Runs of the report library on a test folder, with a fixed clock, and the
// trend rows the report tests write.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/trend_file.hpp"
#include "trend_common/program.hpp"
#include "trend_report/report.hpp"

namespace report_fixture {

/// The fixed "now" of every run.
inline constexpr std::int64_t NOW = 1'800'000'000;

struct RunResult {
  int status;
  std::string out, err;
};

/// run_report in `dir` with `args`, in the program frame as main runs it,
/// its streams captured.
inline RunResult run(const testing_support::TempDir& dir, const std::vector<std::string>& args) {
  std::ostringstream out, err;
  trend::ProgramContext ctx;
  ctx.work_dir = dir.path();
  ctx.clock = [] { return NOW + 0.25; };
  ctx.out = &out;
  ctx.err = &err;
  const int status = trend::run_main(out, err, [&] { return trend_report::run_report(ctx, args); });
  return {status, out.str(), err.str()};
}

/// How often `part` stands in `text` (overlaps counted).
inline std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

/// `count` half-hourly rows up to NOW with the given velocity on axis X
/// and as the vector sum.
inline std::vector<testing_support::TrendRowFields> rows(const std::string& velocity, int count = 3) {
  std::vector<testing_support::TrendRowFields> out;
  for (int i = 0; i < count; ++i) {
    out.push_back(
        {NOW - (count - i) * 1800, {{"VelRmsX", velocity}, {"VelRms3D", velocity}, {"Dev_Tmp", "31.5"}}, "DEV-1"});
  }
  return out;
}

}  // namespace report_fixture
