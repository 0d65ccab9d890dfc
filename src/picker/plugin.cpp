#include "picker/plugin.hpp"

#include <system_error>

#include "picker/plugin_standard.hpp"
#include "picker/plugin_texts.hpp"
#include "util/file.hpp"
#include "util/process.hpp"
#include "util/text.hpp"

namespace picker {

namespace {

bool exists_at(const std::filesystem::path& path) { return util::file_state(path).has_value(); }

util::ProcessResult start_script(const PluginEnv& env, const std::string& script, const std::vector<std::string>& args,
                                 const std::vector<std::string>& exact, const std::string& display) {
  util::RunOptions options;
  options.cwd = env.work_dir;
  options.inherit_stdin = true;
  // The forwarder that a script starts finds the run's lock by this entry
  // (empty without one, so that an entry from outside cannot pass).
  options.env.push_back(env.run_lock ? env.run_lock->env_entry() : std::string(trend::RUN_LOCK_ENV) + "=");
  if (env.run_lock && env.run_lock->lock.held())
    options.inherit.push_back(static_cast<int>(env.run_lock->lock.handle()));
  if (env.platform->windows) {
    // The command interpreter parses the display text as its own command
    // line; the arguments' own texts reach the script in the environment,
    // where cmd never parses them.
    const std::vector<std::string>& texts = exact.empty() ? args : exact;
    for (std::size_t i = 0; i < std::size(trend::PLUGIN_ARG_ENV); ++i)
      options.env.push_back(std::string(trend::PLUGIN_ARG_ENV[i]) + "=" + (i < texts.size() ? texts[i] : ""));
    return util::run_cmd_line(display, options);
  }
  // A name without "/" would be looked up in PATH; the script is in the work folder.
  std::string program = script.find('/') == std::string::npos ? "./" + script : script;
  return util::run_process(program, args, options);
}

}  // namespace

namespace {

// The standard streams of a Windows program turn each "\n" into CR LF, so
// script output that is written there again loses the CR of its CR LF.
std::string without_cr_before_lf(std::string text) {
  std::size_t to = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    text[to++] = text[i];
  }
  text.resize(to);
  return text;
}

}  // namespace

std::pair<std::string, std::string> decode_outputs(const std::string& out, const std::string& err) {
  if (util::is_valid_utf8(out) && util::is_valid_utf8(err)) return {out, err};
  return {util::decode_cp932_escaped(out), util::decode_cp932_escaped(err)};
}

ExecResult exec_cmd(const PluginEnv& env, std::string_view name, const std::vector<std::string>& args,
                    const std::vector<std::string>& exact) {
  const std::string script = script_path(*env.platform, name);
  std::filesystem::path on_disk = env.at(script);
  if (!exists_at(on_disk)) return {};

  const std::string display = command_line_display(*env.platform, script, args);
  if (env.scripts_started) ++*env.scripts_started;
  util::ProcessResult raw;
  try {
    raw = start_script(env, script, args, exact, display);
  } catch (const std::system_error& e) {
    *env.err << "!! Error in subprocess,\n"
             << "cannot start: " << e.code().message() << "\n"
             << "commandline:\n"
             << display << "\n";
    throw PluginError();
  }
  auto [out, err] = decode_outputs(raw.out, raw.err);
  if (env.platform->windows) {
    out = without_cr_before_lf(std::move(out));
    err = without_cr_before_lf(std::move(err));
  }
  if (raw.status != 0) {
    *env.err << "!! Error in subprocess,\n"
             << "rc = " << raw.status << "\n"
             << "commandline:\n"
             << display << "\n"
             << "stdout:\n"
             << out << "\n"
             << "stderr:\n"
             << err << "\n";
    env.err->flush();
    throw PluginError();
  }
  if (name == trend::SCRIPT_SEND_CLOSE) {
    *env.out << "\n"
             << "commandline: " << display << "\n"
             << out << "\n";
    env.out->flush();
  }
  // What a script that succeeded said on its standard error (the closing
  // script's forwarder: a connection failure, a line set aside) reaches
  // the picker's own standard error.
  if (!err.empty()) {
    *env.err << "## stderr of " << display << ":\n" << err << (err.back() == '\n' ? "" : "\n");
    env.err->flush();
  }
  return {raw.status, std::move(out), std::move(err)};
}

void send_open(const PluginEnv& env) { exec_cmd(env, trend::SCRIPT_SEND_OPEN, {}); }

void send_close(const PluginEnv& env) { exec_cmd(env, trend::SCRIPT_SEND_CLOSE, {}); }

std::size_t send_data(const PluginEnv& env, const std::string& tag, const NewFiles& new_files,
                      const RecordsByPath& records, bool csv_time_utc, long offset_seconds) {
  const auto stopping = [&] { return env.stop_signal && env.stop_signal->load() != 0; };
  if (new_files.empty() || stopping()) return 0;
  // Which scripts there are is asked once for the tag: a first run over
  // years of files would otherwise pay two failed lookups a record. A script
  // that appears meanwhile runs from the next tag on; exec_cmd asks again
  // before each start, so a script removed meanwhile is not started.
  auto on_disk = [&](std::string_view name) { return env.at(script_path(*env.platform, name)); };
  const std::filesystem::path csvhdr = on_disk(trend::SCRIPT_SEND_CSVHDR), json = on_disk(trend::SCRIPT_SEND_JSON),
                              csvdata = on_disk(trend::SCRIPT_SEND_CSVDATA);
  // On Windows the command line carries a form of the tag and the CSV texts
  // that cmd cannot take for syntax; the scripts find the texts themselves
  // in the environment.
  const bool windows = env.platform->windows;
  const std::string line_tag = windows ? windows_line_argument(tag) : tag;
  auto call = [&](std::string_view name, std::string line_text, std::string text) {
    if (!windows) return exec_cmd(env, name, {tag, std::move(text)});
    return exec_cmd(env, name, {line_tag, std::move(line_text)}, {tag, std::move(text)});
  };
  const bool has_json = exists_at(json), has_csvdata = exists_at(csvdata), has_csvhdr = exists_at(csvhdr);
  // The standard scripts' appends are done here, where they can be done as
  // the scripts would; a case that they cannot runs the script after all.
  const StandardScripts standard =
      has_json || has_csvdata || has_csvhdr ? find_standard_scripts(env) : StandardScripts{};
  if (has_csvhdr && (!standard.csvhdr || standard_csvhdr(env, tag, csvhdr_argument()) == Appended::run_script))
    call(trend::SCRIPT_SEND_CSVHDR, csvhdr_argument(), csvhdr_argument());
  std::size_t done = 0;
  for (const auto& [when, path] : new_files) {
    if (stopping()) break;
    if (!has_json && !has_csvdata) {
      ++done;
      continue;
    }
    const trend::Record record = records.at(path);
    try {
      if (has_json) {
        std::string row = json_row(record);
        if (!standard.json || standard_json(env, tag, row) == Appended::run_script) {
          std::string line_row = windows ? windows_json_escape(windows_safe_json(row)) : std::string();
          call(trend::SCRIPT_SEND_JSON, std::move(line_row), std::move(row));
        }
      }
      if (has_csvdata) {
        std::string row = csv_row(record, csv_time_utc, offset_seconds);
        if (!standard.csvdata || standard_csvdata(env, tag, row) == Appended::run_script) {
          std::string line_row = windows ? windows_line_argument(row) : std::string();
          call(trend::SCRIPT_SEND_CSVDATA, std::move(line_row), std::move(row));
        }
      }
    } catch (const PluginError&) {
      // A stop signal sent to the whole process group (a shutdown, `timeout`,
      // Ctrl-C) reaches the running script too. A script that fails once the
      // stop was asked for leaves its record not handed over; the records
      // before it were, and the run ends after them.
      if (!stopping()) throw;
      return done;
    }
    ++done;
  }
  return done;
}

}  // namespace picker
