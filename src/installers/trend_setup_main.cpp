// trm_trend_setup: prepares the working folder as a trend install folder.
#include "installers/trend_setup.hpp"
#include "version/version.hpp"

int main(int argc, char** argv) {
  return trend::run_program(argc, argv, "trm_trend_setup", trend::answer_version, installers::trend_setup_program);
}
