#include "trend_common/program.hpp"

#include <CLI/CLI.hpp>
#include <exception>

#include "trend_common/site_conf.hpp"
#include "util/fs.hpp"
#include "util/system.hpp"
#include "util/text.hpp"

namespace trend {

int run_main(std::ostream& out, std::ostream& err, const std::function<int()>& body) {
  // A console shows the programs' UTF-8 text as letters (Windows).
  util::write_text_to_consoles();
  try {
    return body() & 0xFF;
  } catch (const Exit& e) {
    out.flush();
    return e.status & 0xFF;
  } catch (const std::exception& e) {
    out.flush();
    err << e.what() << "\n";
  } catch (...) {
    out.flush();
    err << "unknown failure\n";
  }
  err.flush();
  return 1;
}

std::optional<std::vector<std::string>> read_site_conf_or_warn(const std::filesystem::path& file, std::string_view name,
                                                               std::ostream& err) {
  std::optional<std::vector<std::string>> lines = read_site_conf(file);
  if (!lines) err << "CONFIG WARNING: config file(\"" << name << "\") not found\n\n";
  return lines;
}

void require_data_root(const std::filesystem::path& folder, const std::string& shown, std::ostream& err) {
  if (util::is_dir(folder)) return;
  err << "CONFIG ERROR: data_root(\"" << util::show_nul(shown) << "\") is not a directory\n\n";
  throw Exit{-1};
}

void parse_command_line(CLI::App& app, const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                        std::string_view error_prefix, const std::function<void()>& check) {
  try {
    // CLI11 takes a vector of arguments last one first (it pops them off the
    // back as it goes), so the command line is handed over reversed.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    app.parse(reversed);
    if (check) check();
  } catch (const CLI::CallForHelp&) {
    out << app.help();
    throw Exit{0};
  } catch (const CLI::ParseError& e) {
    err << CLI::Formatter().make_usage(&app, app.get_name()) << error_prefix << e.what() << "\n";
    throw Exit{2};
  }
}

}  // namespace trend
