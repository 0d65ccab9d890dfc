// trm_trend_report: one page with the state and the trends of every tag.
#include "trend_report/report.hpp"
#include "version/version.hpp"

int main(int argc, char** argv) {
  return trend::run_program(argc, argv, "trm_trend_report", trend::answer_version, trend_report::run_report);
}
