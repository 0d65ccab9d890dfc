// trm_trend_picker: hands new measurement records to the plug-in scripts of
// the install folder (the working folder).

#include <iostream>

#include "picker/picker_run.hpp"
#include "trend_common/program.hpp"
#include "util/args.hpp"

int main(int argc, char** argv) {
  picker::RunContext ctx;
  ctx.out = &std::cout;
  ctx.err = &std::cerr;
  ctx.local_tz = trend::local_tz_now();
  const std::vector<std::string> args = util::program_arguments(argc, argv);
  return trend::run_main(std::cout, std::cerr, [&] { return picker::run_picker(ctx, args); });
}
