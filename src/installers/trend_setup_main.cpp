// trm_trend_setup: prepares the working folder as a trend install folder.
#include <iostream>

#include "installers/trend_setup.hpp"
#include "trend_common/program.hpp"

int main(int, char** argv) {
  return trend::run_main(std::cout, std::cerr,
                         [&] { return installers::installer_main(argv[0], std::cout, installers::trend_setup); });
}
