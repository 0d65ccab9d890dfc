// json_appender TAG JSON_ROW TARGET_FILE: appends one queue line.
#include <iostream>
#include <string>
#include <vector>

#include "appender/appender.hpp"
#include "trend_common/program.hpp"
#include "util/args.hpp"
#include "version/version.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args = util::program_arguments(argc, argv);
  if (trend::answer_version(args, "json_appender", std::cout)) return 0;
  std::vector<const char*> pointers;
  for (const std::string& a : args) pointers.push_back(a.c_str());
  return trend::run_main(std::cout, std::cerr,
                         [&] { return appender::run(static_cast<int>(pointers.size()), pointers.data(), std::cerr); });
}
