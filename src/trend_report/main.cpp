// trm_trend_report: one page with the state and the trends of every tag.
#include <iostream>
#include <string>
#include <vector>

#include "trend_common/program.hpp"
#include "trend_report/report.hpp"
#include "util/time_util.hpp"

int main(int argc, char** argv) {
  trend_report::ReportContext ctx;
  ctx.clock = util::now_seconds;
  ctx.out = &std::cout;
  ctx.err = &std::cerr;
  std::vector<std::string> args(argv + 1, argv + argc);
  int status = trend::run_main(std::cout, std::cerr, [&] { return trend_report::run_report(ctx, args); });
  std::cout.flush();
  return status;
}
