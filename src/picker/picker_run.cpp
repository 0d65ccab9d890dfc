#include "picker/picker_run.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>
#include <optional>
#include <sstream>

#include "picker/data_parser.hpp"
#include "picker/failure_report.hpp"
#include "picker/gather.hpp"
#include "picker/plugin_standard.hpp"
#include "picker/set_aside.hpp"
#include "trend_common/program.hpp"
#include "util/file.hpp"
#include "util/folder.hpp"
#include "util/printf_text.hpp"
#include "util/system.hpp"
#include "util/text.hpp"
#include "util/time_util.hpp"

namespace picker {

namespace {

std::string folder_of(const std::string& path, const trend::Platform& platform) {
  std::size_t cut = path.find_last_of(trend::path_separators(platform));
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

/// The "%H:%M:%S" of the current time at the fixed LOCAL_TZ offset.
std::string local_clock_text(const RunContext& ctx) {
  auto now = static_cast<std::int64_t>(std::floor(ctx.now()));
  return util::format_at_offset(now, ctx.local_tz.offset_seconds, "%H:%M:%S");
}

}  // namespace

Conf get_conf(const RunContext& ctx) {
  std::optional<std::vector<std::string>> lines = trend::read_site_conf_or_warn(ctx);
  Conf conf;
  if (!lines || lines->empty()) return conf;
  std::string data_folder = util::join_path((*lines)[0], "data", ctx.platform->path_sep);
  trend::require_data_root(ctx.at(data_folder), data_folder, *ctx.err);
  conf.data_folder = data_folder;
  conf.csv_time_utc = lines->size() >= 2 && util::to_lower_ascii((*lines)[1]) == "utc";
  return conf;
}

Args read_run_settings(const RunContext& ctx, const std::vector<std::string>& args) {
  Conf conf = get_conf(ctx);

  CLI::App app{"Pick up trends from tremola measurenemt data", "trm_trend_picker"};
  std::optional<std::string> data_dir;
  app.add_option("data_dir", data_dir, "source data directory/folder");
  trend::parse_command_line(app, args, *ctx.out, *ctx.err, "trm_trend_picker: error: ");

  Args out;
  out.csv_time_utc = conf.csv_time_utc;
  if (data_dir) {
    if (!util::is_dir(ctx.at(*data_dir))) {
      *ctx.err << "ARG ERROR: data_dir(\"" << *data_dir << "\") is not a directory\n\n";
      throw trend::Exit{-1};
    }
    out.data_dir.push_back(*data_dir);
    return out;
  }
  if (!conf.data_folder) throw std::runtime_error("no data folder to list: the site configuration gives no data root");

  const std::string& folder = *conf.data_folder;
  out.data_dir = list_tag_folders(ctx, folder);
  if (out.data_dir.empty()) {
    *ctx.out << "ERROR: No valid subdir/subfolder found under \"" << folder << "\"\n";
    throw trend::Exit{-1};
  }
  return out;
}

Args setup(const RunContext& ctx, const std::vector<std::string>& args) {
  util::make_folders(ctx.at(std::string(trend::CNTRL_DIR)));
  Args a = read_run_settings(ctx, args);
  std::ostream& out = *ctx.out;
  out << "# trm_trend_picker setting:\n";
  if (a.data_dir.size() == 1)
    out << "data_dir  \"" << a.data_dir[0] << "\"\n";
  else
    out << "data_dir  \"" << util::join_path(folder_of(a.data_dir[0], *ctx.platform), "*", ctx.platform->path_sep)
        << "\" (" << a.data_dir.size() << " found)\n";
  out << "csv time  " << (a.csv_time_utc ? std::string("UTC") : ctx.local_tz.name) << "\n";
  out << "\n";
  write_plugins_file(ctx, find_standard_scripts(ctx.plugin_env()));
  return a;
}

namespace {

std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

/// Writes the tag's file index when the tag's run ends, also through a
/// failure, with the mark as it then stands.
class SaveIndexAtEnd {
 public:
  SaveIndexAtEnd(Gatherer& gatherer, const std::string& tag, const Mark& mark)
      : gatherer_(gatherer),
        tag_(tag),
        handed_up_to(mark.offset_seconds && mark.stored ? floor_div(mark.micros, 1000000) : NOTHING_HANDED) {}
  ~SaveIndexAtEnd() { gatherer_.save_index(tag_, handed_up_to); }
  /// Writes the index now, with `mark` as the tag's mark (the end then
  /// writes nothing more).
  void save_now(std::int64_t mark) {
    handed_up_to = mark;
    gatherer_.save_index(tag_, handed_up_to);
  }
  SaveIndexAtEnd(const SaveIndexAtEnd&) = delete;
  SaveIndexAtEnd& operator=(const SaveIndexAtEnd&) = delete;

 private:
  Gatherer& gatherer_;
  const std::string& tag_;

 public:
  std::int64_t handed_up_to;  ///< the tag's mark in UTC seconds
};

/// `flushed` is the count of scripts started at the run's last flush.
void process_tag(const RunContext& ctx, const Args& args, Gatherer& gatherer, const std::string& tag,
                 const std::string& folder, std::uint64_t& flushed) {
  const double start = ctx.now();
  Mark mark = in_step("reading the mark of tag \"" + tag + "\"", [&] { return read_mark(ctx, tag); });
  auto [new_files, records] = gatherer.fetch(tag, folder, mark);
  SaveIndexAtEnd save_index(gatherer, tag, mark);
  *ctx.out << util::printf_text("# start processing %s %4d %8s %s", util::mix_format("\"" + tag + "\"", 30).c_str(),
                                static_cast<int>(new_files.size()), local_clock_text(ctx).c_str(),
                                mark_text(mark).c_str())
           << "\n";
  ctx.out->flush();
  // Init-captures: clang before 16 cannot capture structured bindings.
  const std::size_t sent =
      in_step("plug-in calls of tag \"" + tag + "\"", [&, &new_files = new_files, &records = records] {
        util::Appender appender;
        PluginEnv env = ctx.plugin_env();
        env.appender = &appender;
        const std::size_t n =
            send_data(env, tag, new_files, records, args.csv_time_utc, ctx.local_tz.offset_seconds);
        appender.close();
        return n;
      });
  if (sent < new_files.size()) {
    // A stop request: the mark moves over the records handed over, no further.
    *ctx.err << "STOP: " << util::signal_name(ctx.stop_signal->load()) << ": tag \"" << tag << "\" ends after " << sent
             << " of its " << new_files.size() << " new records; the next run hands over the rest\n";
    new_files.resize(sent);
  }
  if (!new_files.empty()) {
    // What the tag's scripts appended is on disk before the mark moves past
    // it, and before the file index that the tag's run writes last says
    // that its files were handed over (files that arrived late move no
    // mark, the index alone remembers them): a power cut must not leave the
    // mark advanced, or a late file remembered, and the rows gone. When no
    // script at all ran since the last flush, nothing they wrote waits for
    // one.
    if (!ctx.scripts_started || *ctx.scripts_started != flushed) {
      in_step("flushing the rows of tag \"" + tag + "\" to disk", [&] {
        util::sync_written_files(ctx.at("."), {ctx.at(std::string(trend::TREND_DIR) + "/" + tag + ".csv"),
                                               ctx.at(std::string(trend::TREND_WAITING_DIR) + "/" + tag + ".csv"),
                                               ctx.at(trend::QUEUE_FILE)});
      });
      if (ctx.scripts_started) flushed = *ctx.scripts_started;
    }
    // Files that arrived late lie before the mark, which never moves back.
    if (new_files.back().first > save_index.handed_up_to) {
      // The index, which alone remembers the files that arrived late, is
      // written before the mark: a run stopped between the two then leaves
      // the mark before the files it handed over, which the next run hands
      // over again, never a mark past files that no index remembers.
      save_index.save_now(new_files.back().first);
      in_step("writing the mark of tag \"" + tag + "\"",
              [&, &new_files = new_files] { write_mark(ctx, tag, new_files.back().first); });
    }
  }
  *ctx.out << util::printf_text("#       ended      %s      %8s %.3f", std::string(30, ' ').c_str(),
                                local_clock_text(ctx).c_str(), ctx.now() - start)
           << "\n";
  ctx.out->flush();
}

}  // namespace

namespace {

int run_locked(const RunContext& ctx, const std::vector<std::string>& args) {
  int status = 0;
  try {
    in_step("opening plug-in script", [&] { send_open(ctx.plugin_env()); });
    Args a = in_step("setup", [&] { return setup(ctx, args); });
    *ctx.out << std::string(54, ' ') << "(local TZ)  (UTC)      (sec)\n"
             << std::string(19, ' ') << "tag" << std::string(28, ' ') << "rows hh:mm:ss last_proc & elapsed\n";
    Gatherer gatherer(ctx, true);
    std::uint64_t flushed = 0;
    const auto tags = build_tag_map(a);
    for (std::size_t i = 0; i < tags.size(); ++i) {
      if (ctx.stop_signal && ctx.stop_signal->load() != 0) {
        *ctx.err << "STOP: " << util::signal_name(ctx.stop_signal->load()) << ": the tags from \"" << tags[i].first
                 << "\" on wait for the next run\n";
        break;
      }
      const auto& [tag, folder] = tags[i];
      gatherer.list_next(i + 1 < tags.size() ? std::optional<std::pair<std::string, std::string>>(tags[i + 1])
                                             : std::nullopt);
      in_step("tag \"" + tag + "\" in \"" + folder + "\"",
              [&, &tag = tag, &folder = folder] { process_tag(ctx, a, gatherer, tag, folder, flushed); });
    }
  } catch (const trend::Exit& e) {
    status = e.status;
  } catch (...) {
    ctx.out->flush();
    write_failure_report(*ctx.err, std::current_exception());
    status = INCOMPLETE_STATUS;
  }
  if (status == 0 && ctx.set_aside_count && *ctx.set_aside_count > 0) status = INCOMPLETE_STATUS;
  ctx.out->flush();
  try {
    send_close(ctx.plugin_env());
  } catch (const std::exception& e) {
    *ctx.err << e.what() << "\n";
    return 1;
  }
  return status;
}

}  // namespace

int run_picker(const RunContext& ctx, const std::vector<std::string>& args) {
  // What taking the lock has to say waits until the logs are started.
  std::ostringstream said;
  std::optional<trend::RunLock> held;
  try {
    held.emplace(trend::lock_or_busy(ctx.work_dir, said));
  } catch (...) {
    *ctx.err << said.str() << ctx.early << std::flush;
    throw;
  }
  if (ctx.start_logs) ctx.start_logs();
  *ctx.err << said.str() << ctx.early << std::flush;
  const trend::RunLock& lock = *held;
  RunContext locked = ctx;
  locked.run_lock = &lock;
  std::uint64_t scripts_started = 0, set_aside_count = 0;
  locked.scripts_started = &scripts_started;
  locked.set_aside_count = &set_aside_count;
  return run_locked(locked, args);
}

}  // namespace picker
