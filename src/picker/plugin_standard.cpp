#include "picker/plugin_standard.hpp"

#include <cstdlib>

#include "picker/plugin_texts.hpp"
#include "trend_common/plugin_scripts.hpp"
#include "util/file.hpp"
#include "util/fs.hpp"
#include "util/system.hpp"

namespace picker {

bool is_standard_script(const trend::Platform& platform, std::string_view inst_dir, std::string_view name,
                        std::string_view bytes) {
  const std::string expected = trend::standard_plugin_bytes(platform, inst_dir, name);
  return !expected.empty() && bytes == expected;
}

std::string install_folder_of(const PluginEnv& env) {
  if (env.work_dir.empty()) return util::current_folder();
  if (env.work_dir.is_absolute()) return util::path_text(env.work_dir);
  return util::join_path(util::current_folder(), util::path_text(env.work_dir), env.platform->path_sep);
}

bool standard_appends_built(const trend::Platform& platform) {
  if (platform.windows != trend::ON_WINDOWS) return false;
  return platform.windows ? windows_standard_appends_built() : true;
}

namespace {

// The script `name` of the work folder is the standard one, and on Linux
// one that anyone may run, as the installer leaves it.
bool standard_on_disk(const PluginEnv& env, const std::string& inst_dir, std::string_view name) {
  const std::filesystem::path path = env.at(script_path(*env.platform, name));
  const std::string expected = trend::standard_plugin_bytes(*env.platform, inst_dir, name);
  std::optional<util::FileState> state = util::file_state(path);
  if (!state || state->kind != util::FileKind::regular || state->size != expected.size()) return false;
  if (!env.platform->windows && (state->mode & 0111) != 0111) return false;
  try {
    return util::read_file(path) == expected;
  } catch (const util::IoError&) {
    return false;
  }
}

// What bash itself brings into a script from its environment: a file it
// reads first, options that change echo and the builtins, functions that
// stand in for commands.
bool environment_changes_bash() {
  for (const std::string& name : util::environment_names()) {
    if (name == "BASH_ENV" || name == "ENV" || name == "BASHOPTS" || name == "SHELLOPTS" || name == "POSIXLY_CORRECT" ||
        name.rfind("BASH_FUNC_", 0) == 0)
      return true;
  }
  return false;
}

bool same_file(const std::optional<util::FileState>& a, const std::optional<util::FileState>& b) {
  return a && b && a->device == b->device && a->id == b->id;
}

// The "dd" that bash finds in PATH is the system's own.
bool system_dd_in_path() {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  const std::string_view dirs(path);
  std::size_t pos = 0;
  while (pos <= dirs.size()) {
    std::size_t colon = dirs.find(':', pos);
    std::string_view dir = dirs.substr(pos, colon == std::string_view::npos ? std::string_view::npos : colon - pos);
    std::optional<util::FileState> found =
        util::file_state(util::path_of(util::join_path(dir.empty() ? "." : dir, "dd")));
    if (found && found->kind == util::FileKind::regular && (found->mode & 0111) != 0)
      return same_file(found, util::file_state("/usr/bin/dd")) || same_file(found, util::file_state("/bin/dd"));
    if (colon == std::string_view::npos) break;
    pos = colon + 1;
  }
  return false;
}

bool bash_runs_scripts_as_written() {
  std::optional<util::FileState> bash = util::file_state("/bin/bash");
  return bash && bash->kind == util::FileKind::regular && !environment_changes_bash() && system_dd_in_path();
}

}  // namespace

StandardScripts find_standard_scripts(const PluginEnv& env) {
  StandardScripts found;
  if (!standard_appends_built(*env.platform)) return found;
  try {
    const std::string inst_dir = install_folder_of(env);
    found.csvhdr = standard_on_disk(env, inst_dir, trend::SCRIPT_SEND_CSVHDR);
    found.json = standard_on_disk(env, inst_dir, trend::SCRIPT_SEND_JSON);
    found.csvdata = standard_on_disk(env, inst_dir, trend::SCRIPT_SEND_CSVDATA);
  } catch (const std::exception&) {
    return {};
  }
  if (found.any() && !env.platform->windows && !bash_runs_scripts_as_written()) return {};
  return found;
}

std::string standard_scripts_line(const trend::Platform& platform, const StandardScripts& found) {
  if (!found.any()) return {};
  std::string line = "plug-ins  done by the picker (as installed):";
  auto add = [&](bool on, std::string_view name) {
    if (on) line += " " + std::string(name) + std::string(platform.script_ext);
  };
  add(found.csvhdr, trend::SCRIPT_SEND_CSVHDR);
  add(found.json, trend::SCRIPT_SEND_JSON);
  add(found.csvdata, trend::SCRIPT_SEND_CSVDATA);
  return line + "\n";
}

void write_plugins_file(const trend::ProgramContext& ctx, const StandardScripts& found) {
  const std::string line = standard_scripts_line(*ctx.platform, found);
  try {
    util::atomic_write(ctx.at(std::string(PLUGINS_FILE)), line.empty() ? std::string(PLUGINS_ALL_RUN) : line);
  } catch (const std::exception&) {
    // Only a note for the site: the run's files do not depend on it.
  }
}

namespace {

Appended counted(const PluginEnv& env, bool appended) {
  if (!appended) return Appended::run_script;
  if (env.scripts_started) ++*env.scripts_started;
  if (env.standard_appends) ++*env.standard_appends;
  return Appended::done;
}

// bash's echo takes an argument made of "-" and the letters n, e and E
// only for its options, and prints something else than the text then.
bool echo_takes_as_options(std::string_view text) {
  return text.size() >= 2 && text[0] == '-' && text.find_first_not_of("neE", 1) == std::string_view::npos;
}

std::filesystem::path trend_file(const PluginEnv& env, const std::string& tag) {
  // The script's path, "trend/$1.csv", from the install folder.
  return env.at(std::string(trend::TREND_DIR) + "/" + tag + ".csv");
}

int append_existing(const PluginEnv& env, const std::filesystem::path& path, std::string_view bytes) {
  return env.appender ? env.appender->append(path, bytes) : util::append_regular(path, bytes, false);
}

}  // namespace

Appended standard_csvhdr(const PluginEnv& env, const std::string& tag, std::string_view header) {
  if (env.platform->windows) return windows_standard_csvhdr(env, tag, header);
  // The script's "echo $2" is unquoted: bash splits the text at blanks and
  // expands patterns in it. Only a text that both leave alone is written
  // here (the CSV header is one).
  if (header.find_first_of(" \t\n*?[\\") != std::string_view::npos || echo_takes_as_options(header))
    return Appended::run_script;
  const std::filesystem::path path = trend_file(env, tag);
  // [ ! -f ]: a regular file, also through a link, is kept as it is.
  std::optional<util::FileState> state = util::file_state(path);
  if (state && state->kind == util::FileKind::regular) return counted(env, true);
  // Anything else of that name (a dangling link, a FIFO, a folder) makes the
  // script's dd fail on O_EXCL, as does a trend folder that cannot be read.
  if (util::link_state(path)) return Appended::run_script;
  return counted(env, util::append_regular(path, std::string(header) + "\n", true) == 0);
}

Appended standard_csvdata(const PluginEnv& env, const std::string& tag, std::string_view row) {
  if (env.platform->windows) return windows_standard_csvdata(env, tag, row);
  if (echo_takes_as_options(row)) return Appended::run_script;
  return counted(env, append_existing(env, trend_file(env, tag), std::string(row) + "\n") == 0);
}

Appended standard_json(const PluginEnv& env, const std::string& tag, std::string_view row) {
  if (env.platform->windows) return windows_standard_json(env, tag, row);
  std::string line;
  line.reserve(tag.size() + row.size() + 4);
  line.append(tag).append(trend::QUEUE_SEP).append(row).append("\n");
  return counted(env, append_existing(env, env.at(trend::QUEUE_FILE), line) == 0);
}

}  // namespace picker
