// trm_trend_picker: hands new measurement records to the plug-in scripts of
// the install folder (the working folder).

#include <cstdlib>
#include <iostream>

#include "picker/arrival.hpp"
#include "picker/picker_run.hpp"
#include "trend_common/program.hpp"
#include "util/args.hpp"
#include "version/version.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args = util::program_arguments(argc, argv);
  if (trend::answer_version(args, "trm_trend_picker", std::cout)) return 0;
  picker::RunContext ctx;
  ctx.out = &std::cout;
  ctx.err = &std::cerr;
  ctx.local_tz = trend::local_tz_now();
  if (const char* settle = std::getenv(picker::SETTLE_ENV)) {
    if (std::optional<double> seconds = picker::parse_settle_seconds(settle))
      ctx.settle_seconds = *seconds;
    else
      std::cerr << "CONFIG WARNING: " << picker::SETTLE_ENV << "(\"" << settle
                << "\") is no number of seconds; the settle time stays " << picker::SETTLE_SECONDS << " s\n\n";
  }
  return trend::run_main(std::cout, std::cerr, [&] { return picker::run_picker(ctx, args); });
}
