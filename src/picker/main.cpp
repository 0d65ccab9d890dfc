// trm_trend_picker: hands new measurement records to the plug-in scripts of
// the install folder (the working folder).

#include <iostream>

#include "picker/picker_run.hpp"

int main(int argc, char** argv) {
  picker::RunContext ctx;
  ctx.out = &std::cout;
  ctx.err = &std::cerr;
  ctx.local_tz = trend::local_tz_now();
  return picker::run_picker(ctx, std::vector<std::string>(argv + 1, argv + argc));
}
