// trm_trend_setup: prepares the working folder as a trend install folder.
#include <iostream>

#include "installers/trend_setup.hpp"
#include "trend_common/program.hpp"
#include "util/args.hpp"
#include "version/version.hpp"

int main(int argc, char** argv) {
  if (trend::answer_version(util::program_arguments(argc, argv), "trm_trend_setup", std::cout)) return 0;
  return trend::run_main(std::cout, std::cerr,
                         [&] { return installers::installer_main(argv[0], std::cout, installers::trend_setup); });
}
