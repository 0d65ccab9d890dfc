// trm_trend_picker: hands new measurement records to the plug-in scripts of
// the install folder (the working folder).

#include <iostream>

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
  return trend::run_main(std::cout, std::cerr, [&] { return picker::run_picker(ctx, args); });
}
