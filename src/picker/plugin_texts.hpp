#pragma once
// The texts that the picker hands to its plug-in scripts: the CSV header,
// the JSON row and the CSV row of a summary record, and the command line
// display by which a call is shown (and, on Windows, run).

#include <string>
#include <string_view>
#include <vector>

#include "trend_common/platform.hpp"
#include "trend_common/schema.hpp"

namespace picker {

/// The CSV header as the header plug-in script gets it: U+FEFF, then
/// trend::csv_header() (the record keys with "UTC_Offset" after
/// "MeasureTime", joined by ","); no line end.
std::string csvhdr_argument();

/// The record as one JSON object without any white space; strings pure
/// ASCII with \u escapes, doubles in their shortest round-trip text.
std::string json_row(const trend::Record& record);

/// The JSON row with the characters &|<>^%!(),;= and the escaped double
/// quote and backslash inside its strings written as \u escapes: the same
/// JSON value, safe to pass through the Windows command interpreter.
std::string windows_safe_json(std::string_view json);

/// The JSON row as the Windows JSON call passes it: every double quote
/// preceded by a backslash, then every space replaced by DC1 (17).
std::string windows_json_escape(std::string_view json);

/// The JSON row argument for `platform`: on Windows windows_safe_json, then
/// windows_json_escape; unchanged on Linux.
std::string json_argument(const trend::Record& record, const trend::Platform& platform);

/// A tag or CSV text as the Windows command line carries it between its
/// double quotes, so that cmd takes none of its characters for syntax: every
/// double quote doubled (cmd's quoting stays on, and a program's argument
/// parser reads "" inside quotes as one), every "%" (which cmd would expand)
/// and every control character below 32 (a line end would end the command)
/// written
/// as "_". The exact text goes to the script in the environment.
std::string windows_line_argument(std::string_view text);

/// The record's CSV row: texts as trend::append_csv_field writes them
/// (unchanged unless they hold a comma, a double quote or a line end), the
/// measurement time as
/// "%Y/%m/%d %H:%M:%S" followed by its UTC offset in hours ("%.1f"), whole
/// numbers in decimal, Dev_Tmp with one decimal, other doubles with three.
/// The time is UTC when `csv_time_utc`, else UTC moved by `offset_seconds`
/// (the fixed start-up offset of the program). No line end.
/// Throws std::invalid_argument when MeasureTime is not "%Y-%m-%dT%H:%M:%SZ".
std::string csv_row(const trend::Record& record, bool csv_time_utc, long offset_seconds);

/// The path of the plug-in script `name` on `platform`: prefix, name, extension.
std::string script_path(const trend::Platform& platform, std::string_view name);

/// The script path, then for every argument a space and the argument inside
/// the platform's quote characters.
std::string command_line_display(const trend::Platform& platform, std::string_view script,
                                 const std::vector<std::string>& args);

}  // namespace picker
