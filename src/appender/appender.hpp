#pragma once
// json_appender: appends one work queue line (tag, separator, JSON row, LF)
// to a file, or a line of a trend CSV file (trend_common/queue_line.hpp,
// trend_common/trend_rows.hpp).

#include <iosfwd>
#include <string>
#include <vector>

#include "trend_common/program.hpp"

namespace appender {

/// The whole program: `args` are the command-line arguments after the
/// program name. Three arguments (TAG JSON_ROW TARGET_FILE) append one queue
/// line. The forms that the Windows plug-in scripts use take the tag and the
/// text from the environment entries trend::PLUGIN_ARG_ENV, which cmd never
/// parses: "--queue TARGET_FILE" appends the queue line, "--trend-header"
/// creates the tag's trend file with the header (trend::write_trend_header)
/// and "--trend-row" appends the CSV row (trend::append_trend_row), both in the working
/// folder. Returns the exit status: 0 when done, 1 (with a message on `err`)
/// for other arguments, in which case nothing is opened or created. A
/// failed open or write throws util::IoError, a missing environment entry
/// or a tag that names no file of its own std::invalid_argument, for
/// trend::run_main to report.
int run(const std::vector<std::string>& args, std::ostream& err);

/// The program: run on the program's standard error.
int appender_program(const trend::ProgramContext& process, const std::vector<std::string>& args);

}  // namespace appender
