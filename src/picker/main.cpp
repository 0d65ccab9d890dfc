// trm_trend_picker: hands new measurement records to the plug-in scripts of
// the install folder (the working folder).
#include "picker/program.hpp"
#include "version/version.hpp"

int main(int argc, char** argv) {
  return trend::run_program(argc, argv, "trm_trend_picker", trend::answer_version, picker::picker_program);
}
