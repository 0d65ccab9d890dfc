/*
 * Carries a program from its raw arguments to its exit status. run_program collects the arguments,
 * lets the version answer end the run early, then builds the context and runs the body under
 * run_caught. Code inside the body stops the run by throwing Exit, which run_caught turns into the
 * status. The data root check and the command line parser here end a run that way, so they belong
 * inside the body. A missing site configuration only warns and leaves the decision to the caller.
 */
#include "trend_common/program.hpp"

#include <CLI/CLI.hpp>
#include <exception>
#include <iostream>

#include "trend_common/site_conf.hpp"
#include "util/args.hpp"
#include "util/file.hpp"
#include "util/fs.hpp"
#include "util/system.hpp"
#include "util/text.hpp"
#include "util/time_util.hpp"

namespace trend {

std::filesystem::path path_in(const std::filesystem::path& folder, std::string_view path) {
  std::filesystem::path p = util::path_of(path);
  // Joining an empty path would give the folder itself with a trailing separator, so it is
  // returned as it is.
  if (folder.empty() || path.empty() || p.has_root_path() || path.front() == '/') return p;
  return folder / p;
}

std::filesystem::path ProgramContext::site_conf_file() const { return at(platform->conf_file); }

double ProgramContext::now() const { return clock ? clock() : util::now_seconds(); }

ProgramContext process_context(const char* argv0) {
  ProgramContext ctx;
  ctx.clock = util::now_seconds;
  ctx.out = &std::cout;
  ctx.err = &std::cerr;
  ctx.started_as = argv0 ? argv0 : "";
  return ctx;
}

int run_main(std::ostream& out, std::ostream& err, const std::function<int()>& body) {
  // A console shows the programs' UTF-8 text as letters (Windows).
  util::write_text_to_consoles();
  return run_caught(out, err, body);
}

int run_caught(std::ostream& out, std::ostream& err, const std::function<int()>& body) {
  try {
    // Only the low eight bits survive: a body that returns 256 ends with 0, which reads as
    // success.
    return body() & 0xFF;
  } catch (const Exit& e) {
    out.flush();
    return e.status & 0xFF;
  } catch (const std::exception& e) {
    // What the body printed goes out before the message, which keeps their order when both streams
    // share one terminal or log.
    out.flush();
    err << e.what() << "\n";
  } catch (...) {
    out.flush();
    err << "unknown failure\n";
  }
  err.flush();
  return 1;
}

int run_program(int argc, char** argv, std::string_view name, VersionAnswer answer_version, ProgramBody body) {
  const std::vector<std::string> args = util::program_arguments(argc, argv);
  if (answer_version(args, name, std::cout)) return 0;
  const ProgramContext ctx = process_context(argc > 0 ? argv[0] : nullptr);
  const int status = run_main(std::cout, std::cerr, [&] { return body(ctx, args); });
  // run_caught flushes standard output only when something was thrown, so a normal return is
  // flushed here.
  std::cout.flush();
  return status;
}

std::optional<std::vector<std::string>> read_site_conf_or_warn(const std::filesystem::path& file, std::string_view name,
                                                               std::ostream& err) {
  std::optional<std::vector<std::string>> lines = read_site_conf(file);
  if (!lines) err << "CONFIG WARNING: config file(\"" << name << "\") not found\n\n";
  return lines;
}

std::optional<std::vector<std::string>> read_site_conf_or_warn(const ProgramContext& ctx) {
  return read_site_conf_or_warn(ctx.site_conf_file(), ctx.platform->conf_file, *ctx.err);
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
    // Runs inside the try, so a ParseError from it gets the same usage text and status 2 as one
    // from the parser.
    if (check) check();
  } catch (const CLI::CallForHelp&) {
    // CallForHelp derives from ParseError, so its handler has to stay first or help would end as a
    // usage error.
    out << app.help();
    throw Exit{0};
  } catch (const CLI::ParseError& e) {
    err << CLI::Formatter().make_usage(&app, app.get_name()) << error_prefix << e.what() << "\n";
    throw Exit{2};
  }
}

}  // namespace trend
