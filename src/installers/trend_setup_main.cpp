// trm_trend_setup: prepares the working folder as a trend install folder.
#include <iostream>

#include "installers/trend_setup.hpp"

int main(int, char** argv) { return installers::installer_main(argv[0], std::cout, std::cerr, installers::trend_setup); }
