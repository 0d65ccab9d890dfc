// trm_trend_csv_age: backs up and trims the trend CSV files.
#include "csv_age/ager.hpp"
#include "version/version.hpp"

int main(int argc, char** argv) {
  return trend::run_program(argc, argv, "trm_trend_csv_age", trend::answer_version, csv_age::ager_program);
}
