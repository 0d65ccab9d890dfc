// The standard Windows CSV and JSON scripts done by the picker: what
// json_appender's --trend-header, --trend-row and --queue mqtt_work.json do
// when the scripts start it in the install folder, through the same code
// (trend_common's trend rows and queue lines): the same bytes, each line
// flushed to disk on its own, the rows of a trend file that another
// program holds kept waiting in the same side file, and the same line on
// standard error when a row waits.

#include <exception>
#include <filesystem>
#include <sstream>
#include <string>

#include "picker/plugin_standard.hpp"
#include "picker/plugin_texts.hpp"
#include "trend_common/platform.hpp"
#include "trend_common/queue_line.hpp"
#include "trend_common/trend_rows.hpp"

namespace picker {

namespace {

// cmd's limit for one line: a call whose command line comes near it is left
// to the script, whatever cmd then makes of it.
constexpr std::size_t CMD_LINE_ROOM = 8000;

std::string display_of(const PluginEnv& env, std::string_view script, const std::string& tag, std::string_view text) {
  return command_line_display(*env.platform, script_path(*env.platform, script),
                              {windows_line_argument(tag), windows_line_argument(text)});
}

// Counted as a script start (the picker flushes the tag's files before its
// mark) and as an append of the picker's own.
Appended done(const PluginEnv& env) {
  if (env.scripts_started) ++*env.scripts_started;
  if (env.standard_appends) ++*env.standard_appends;
  return Appended::done;
}

// Runs `append`; any failure leaves the files as they were (a short write
// is cut back, a header file that could not be written whole is removed),
// so the script runs then and gives its own outcome and messages.
template <class Append>
Appended appended_or_script(const PluginEnv& env, Append&& append) {
  try {
    append();
  } catch (const std::exception&) {
    return Appended::run_script;
  }
  return done(env);
}

}  // namespace

bool windows_standard_appends_built() { return true; }

Appended windows_standard_csvhdr(const PluginEnv& env, const std::string& tag, std::string_view header) {
  // The header is safe for cmd as it is: the call's line carries it unchanged.
  const std::string display = command_line_display(*env.platform, script_path(*env.platform, trend::SCRIPT_SEND_CSVHDR),
                                                   {windows_line_argument(tag), std::string(header)});
  if (display.size() > CMD_LINE_ROOM) return Appended::run_script;
  return appended_or_script(env, [&] { trend::write_trend_header(env.work_dir, tag, header); });
}

Appended windows_standard_csvdata(const PluginEnv& env, const std::string& tag, std::string_view row) {
  const std::string display = display_of(env, trend::SCRIPT_SEND_CSVDATA, tag, row);
  if (display.size() > CMD_LINE_ROOM) return Appended::run_script;
  std::ostringstream said;
  const Appended outcome = appended_or_script(env, [&] { trend::append_trend_row(env.work_dir, tag, row, said); });
  // What json_appender says on standard error, as the picker shows a
  // script's: after the name of the call.
  if (outcome == Appended::done && !said.str().empty()) {
    *env.err << "## stderr of " << display << ":\n" << said.str();
    env.err->flush();
  }
  return outcome;
}

Appended windows_standard_json(const PluginEnv& env, const std::string& tag, std::string_view row) {
  const std::string line_row = windows_json_escape(windows_safe_json(row));
  const std::string display = command_line_display(*env.platform, script_path(*env.platform, trend::SCRIPT_SEND_JSON),
                                                   {windows_line_argument(tag), line_row});
  if (display.size() > CMD_LINE_ROOM) return Appended::run_script;
  const std::filesystem::path queue = env.at(trend::QUEUE_FILE);
  return appended_or_script(env, [&] { trend::append_line(queue, trend::queue_line(tag, row)); });
}

}  // namespace picker
