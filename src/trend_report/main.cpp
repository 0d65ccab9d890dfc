// trm_trend_report: one page with the state and the trends of every tag.
#include <iostream>
#include <string>
#include <vector>

#include "trend_common/program.hpp"
#include "trend_report/report.hpp"
#include "util/args.hpp"
#include "util/time_util.hpp"
#include "version/version.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args = util::program_arguments(argc, argv);
  if (trend::answer_version(args, "trm_trend_report", std::cout)) return 0;
  trend_report::ReportContext ctx;
  ctx.clock = util::now_seconds;
  ctx.out = &std::cout;
  ctx.err = &std::cerr;
  int status = trend::run_main(std::cout, std::cerr, [&] { return trend_report::run_report(ctx, args); });
  std::cout.flush();
  return status;
}
