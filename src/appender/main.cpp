// json_appender TAG JSON_ROW TARGET_FILE: appends one queue line.
#include <iostream>

#include "appender/appender.hpp"
#include "trend_common/program.hpp"

int main(int argc, char** argv) {
  return trend::run_main(std::cout, std::cerr, [&] { return appender::run(argc - 1, argv + 1, std::cerr); });
}
