// trm_trend_csv_age: backs up and trims the trend CSV files.
#include <iostream>
#include <string>
#include <vector>

#include "csv_age/ager.hpp"
#include "trend_common/program.hpp"
#include "util/args.hpp"
#include "util/private_file.hpp"
#include "util/time_util.hpp"
#include "version/version.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args = util::program_arguments(argc, argv);
  if (trend::answer_version(args, "trm_trend_csv_age", std::cout)) return 0;
  csv_age::AgerContext ctx;
  ctx.clock = util::now_seconds;
  ctx.out = &std::cout;
  ctx.err = &std::cerr;
  // Trend rows, marks, queue lines and backups get no more access than the
  // install folder gives.
  util::narrow_new_file_modes(".");
  int status = trend::run_main(std::cout, std::cerr, [&] { return csv_age::run_ager(ctx, args); });
  std::cout.flush();
  return status;
}
