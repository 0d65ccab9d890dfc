// json_appender TAG JSON_ROW TARGET_FILE: appends one queue line.
#include "appender/appender.hpp"
#include "version/version.hpp"

int main(int argc, char** argv) {
  return trend::run_program(argc, argv, "json_appender", trend::answer_version, appender::appender_program);
}
