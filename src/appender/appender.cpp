/*
 * Picks a command form from the number of arguments and the first one, then writes a line to a
 * queue file or a trend file. The tag and text come from the arguments or, for the option forms,
 * from two environment entries read by plugin_argument. Failures leave as exceptions; arguments
 * that match no form end in usage with status 1.
 */
#include "appender/appender.hpp"

#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>

#include "trend_common/queue_line.hpp"
#include "trend_common/trend_rows.hpp"
#include "util/args.hpp"
#include "util/file.hpp"

namespace appender {

namespace {

// The environment entry `name`, which the picker's Windows plug-in call sets.
std::string plugin_argument(const char* name) {
  std::optional<std::string> value = util::environment_value(name);
  if (!value) throw std::invalid_argument(std::string("the environment entry ") + name + " is missing");
  return *value;
}

int usage(std::ostream& err, std::size_t given) {
  err << "usage: json_appender TAG JSON_ROW TARGET_FILE (3 arguments, " << given << " given)\n"
      << "       json_appender --queue TARGET_FILE\n"
      << "       json_appender --trend-header\n"
      << "       json_appender --trend-row\n";
  return 1;
}

}  // namespace

int run(const std::vector<std::string>& args, std::ostream& err) {
  const std::size_t argc = args.size();
  // Three arguments are taken as tag, row and file before options are looked at, so "--queue" in
  // first place is then a tag.
  if (argc == 3) {
    trend::append_line(util::path_of(args[2]), trend::queue_line(args[0], args[1]));
    return 0;
  }
  const std::string_view mode = argc > 0 ? std::string_view(args[0]) : "";
  if (mode == "--queue" && argc == 2) {
    // Both entries are read before the file is opened, so a missing one throws with nothing
    // written.
    const std::string tag = plugin_argument(trend::PLUGIN_ARG_ENV[0]), row = plugin_argument(trend::PLUGIN_ARG_ENV[1]);
    trend::append_line(util::path_of(args[1]), trend::queue_line(tag, row));
    return 0;
  }
  if ((mode == "--trend-header" || mode == "--trend-row") && argc == 1) {
    const std::string tag = plugin_argument(trend::PLUGIN_ARG_ENV[0]), text = plugin_argument(trend::PLUGIN_ARG_ENV[1]);
    if (mode == "--trend-header")
      trend::write_trend_header({}, tag, text);
    else
      trend::append_trend_row({}, tag, text, err);
    return 0;
  }
  return usage(err, argc);
}

int appender_program(const trend::ProgramContext& process, const std::vector<std::string>& args) {
  return run(args, *process.err);
}

}  // namespace appender
