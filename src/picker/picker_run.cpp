#include "picker/picker_run.hpp"

#include <cxxabi.h>
#include <dirent.h>
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <memory>

#include "picker/data_parser.hpp"
#include "trend_common/site_conf.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"
#include "util/time_util.hpp"

namespace picker {

namespace {

/// One step of the run, wrapped around the failure that ended it.
class Step : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Runs `body`; a failure other than an ExitRequest is rethrown nested in
/// a Step named `what`, so that the failure report can show the way to it.
template <typename F>
auto in_step(const std::string& what, F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const ExitRequest&) {
    throw;
  } catch (...) {
    std::throw_with_nested(Step(what));
  }
}

std::string printf_text(const char* format, auto... args) {
  int n = std::snprintf(nullptr, 0, format, args...);
  std::string out(static_cast<std::size_t>(n), '\0');
  std::snprintf(out.data(), out.size() + 1, format, args...);
  return out;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::string folder_of(const std::string& path, char sep) {
  std::size_t cut = path.find_last_of(sep == '/' ? "/" : "/\\");
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

/// The "%H:%M:%S" of the current time at the fixed LOCAL_TZ offset.
std::string local_clock_text(const RunContext& ctx) {
  auto now = static_cast<std::int64_t>(std::floor(ctx.now()));
  return util::format_at_offset(now, ctx.local_tz.offset_seconds, "%H:%M:%S");
}

std::string mark_text(const Mark& mark) {
  std::int64_t seconds = floor_div(mark.micros, 1000000);
  return util::format_at_offset(seconds, mark.offset_seconds.value_or(0), "%Y/%m/%d %H:%M:%S");
}

bool is_measurement_file(const std::string& folder_path, const struct dirent* entry) {
  std::string_view name = entry->d_name;
  if (!util::iends_with(name, ".trm") && !util::iends_with(name, ".csv")) return false;
  if (entry->d_type == DT_REG) return true;
  if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) return false;
  return util::is_regular_file(folder_path + "/" + std::string(name));
}

/// Parses exactly `n` digits at `pos`.
std::optional<int> digits(std::string_view text, std::size_t pos, std::size_t n) {
  if (pos + n > text.size()) return std::nullopt;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

}  // namespace

std::filesystem::path RunContext::at(const std::string& path) const {
  if (work_dir.empty() || (!path.empty() && path[0] == '/')) return path;
  return work_dir / path;
}

double RunContext::now() const { return clock ? clock() : util::now_seconds(); }

std::optional<Mark> parse_mark(std::string_view s) {
  auto year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
  if (s.size() < 10 || !year || !month || !day || s[4] != '-' || s[7] != '-') return std::nullopt;
  util::CivilTime t{*year, *month, *day, 0, 0, 0};
  std::int64_t micros = 0;
  std::optional<long> offset;
  if (s.size() > 10) {
    std::string_view rest = s.substr(11);  // s[10] is the separator, any character
    std::size_t sign = rest.find_first_of("+-");
    std::string_view time = rest.substr(0, sign);
    auto hour = digits(time, 0, 2);
    if (!hour) return std::nullopt;
    t.hour = *hour;
    std::size_t len = time.size();
    if (len != 2) {
      auto minute = digits(time, 3, 2);
      if (len < 5 || time[2] != ':' || !minute) return std::nullopt;
      t.minute = *minute;
      if (len != 5) {
        auto second = digits(time, 6, 2);
        if (len < 8 || time[5] != ':' || !second) return std::nullopt;
        t.second = *second;
        if (len != 8) {
          if (time[8] != '.' || (len != 12 && len != 15)) return std::nullopt;
          auto frac = digits(time, 9, len - 9);
          if (!frac) return std::nullopt;
          micros = len == 12 ? *frac * 1000L : *frac;
        }
      }
    }
    if (sign != std::string_view::npos) {
      std::string_view tz = rest.substr(sign + 1);
      auto oh = digits(tz, 0, 2), om = digits(tz, 3, 2);
      if (tz.size() != 5 || tz[2] != ':' || !oh || !om || *oh > 23 || *om > 59) return std::nullopt;
      offset = (rest[sign] == '-' ? -1L : 1L) * (*oh * 3600L + *om * 60L);
    }
  }
  if (!util::valid_civil(t)) return std::nullopt;
  Mark mark;
  mark.micros = util::civil_to_seconds(t) * 1000000 + micros - offset.value_or(0) * 1000000L;
  mark.offset_seconds = offset;
  return mark;
}

Conf get_conf(const RunContext& ctx) {
  const std::string conf_name(ctx.platform->conf_file);
  std::optional<std::vector<std::string>> lines = trend::read_site_conf(ctx.at(conf_name));
  Conf conf;
  if (!lines) {
    *ctx.err << "CONFIG WARNING: config file(\"" << conf_name << "\") not found\n\n";
    return conf;
  }
  if (lines->empty()) return conf;
  std::string data_folder = util::join_path((*lines)[0], "data", ctx.platform->path_sep);
  if (!util::is_dir(ctx.at(data_folder))) {
    *ctx.err << "CONFIG ERROR: data_root(\"" << data_folder << "\") is not a directory\n\n";
    throw ExitRequest{-1};
  }
  conf.data_folder = data_folder;
  conf.csv_time_utc = lines->size() >= 2 && util::to_lower_ascii((*lines)[1]) == "utc";
  return conf;
}

Args arg_parser(const RunContext& ctx, const std::vector<std::string>& args) {
  Conf conf = get_conf(ctx);

  CLI::App app{"Pick up trends from tremola measurenemt data", "trm_trend_picker"};
  std::optional<std::string> data_dir;
  app.add_option("data_dir", data_dir, "source data directory/folder");
  try {
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    *ctx.out << app.help();
    throw ExitRequest{0};
  } catch (const CLI::ParseError& e) {
    *ctx.err << CLI::Formatter().make_usage(&app, app.get_name()) << "trm_trend_picker: error: " << e.what()
             << "\n";
    throw ExitRequest{2};
  }

  Args out;
  out.csv_time_utc = conf.csv_time_utc;
  if (data_dir) {
    if (!util::is_dir(ctx.at(*data_dir))) {
      *ctx.err << "ARG ERROR: data_dir(\"" << *data_dir << "\") is not a directory\n\n";
      throw ExitRequest{-1};
    }
    out.data_dir.push_back(*data_dir);
    return out;
  }
  if (!conf.data_folder)
    throw std::runtime_error("no data folder to list: the site configuration gives no data root");

  const std::string& folder = *conf.data_folder;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(ctx.at(folder).c_str()), ::closedir);
  if (!dir) throw util::IoError("cannot list", folder, errno);
  while (const struct dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name == "." || name == ".." || util::istarts_with(name, "+plus_")) continue;
    std::string path = util::join_path(folder, name, ctx.platform->path_sep);
    if (util::is_dir(ctx.at(path))) out.data_dir.push_back(path);
  }
  if (out.data_dir.empty()) {
    *ctx.out << "ERROR: No valid subdir/subfolder found under \"" << folder << "\"\n";
    throw ExitRequest{-1};
  }
  return out;
}

Args setup(const RunContext& ctx, const std::vector<std::string>& args) {
  std::filesystem::create_directories(ctx.at(std::string(trend::CNTRL_DIR)));
  Args a = arg_parser(ctx, args);
  std::ostream& out = *ctx.out;
  out << "# trm_trend_picker setting:\n";
  if (a.data_dir.size() == 1)
    out << "data_dir  \"" << a.data_dir[0] << "\"\n";
  else
    out << "data_dir  \""
        << util::join_path(folder_of(a.data_dir[0], ctx.platform->path_sep), "*", ctx.platform->path_sep)
        << "\" (" << a.data_dir.size() << " found)\n";
  out << "csv time  " << (a.csv_time_utc ? std::string("UTC") : ctx.local_tz.name) << "\n\n";
  return a;
}

std::vector<std::pair<std::string, std::string>> mk_dir_dct(const Args& args) {
  std::vector<std::pair<std::string, std::string>> tags;
  for (const std::string& folder : args.data_dir) {
    std::string tag = last_component(folder);
    auto same = std::find_if(tags.begin(), tags.end(), [&](const auto& e) { return e.first == tag; });
    if (same != tags.end())
      same->second = folder;
    else
      tags.emplace_back(tag, folder);
  }
  return tags;
}

Mark get_last_ts(const RunContext& ctx, const std::string& tag) {
  std::string bytes;
  try {
    bytes = util::read_file(ctx.at(util::join_path(trend::CNTRL_DIR, tag)));
  } catch (const util::IoError& e) {
    if (e.error_number() == ENOENT) return *parse_mark(trend::UNIXTIME_EPOCH);
    throw;
  }
  std::string text = util::decode_utf8_escaped(bytes);
  std::optional<Mark> mark = parse_mark(util::strip_unicode(text));
  return mark ? *mark : *parse_mark(trend::UNIXTIME_EPOCH);
}

std::vector<std::string> find_data(const RunContext& ctx, const std::string& folder) {
  const std::string on_disk = ctx.at(folder).string();
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(on_disk.c_str()), ::closedir);
  if (!dir) throw util::IoError("cannot list", folder, errno);
  std::vector<std::string> files;
  while (const struct dirent* entry = ::readdir(dir.get()))
    if (is_measurement_file(on_disk, entry))
      files.push_back(util::join_path(folder, entry->d_name, ctx.platform->path_sep));
  return files;
}

std::pair<FileIndex, DataDict> fetch_data(const RunContext& ctx, const std::string& folder, const Mark& mark) {
  FileIndex index;
  DataDict records;
  for (const std::string& path : find_data(ctx, folder)) {
    std::optional<ParsedFile> parsed;
    try {
      parsed = in_step("reading measurement file \"" + path + "\"", [&] {
        // Without a work folder the listed path is the path to open.
        return std::optional<ParsedFile>(data_parser(ctx.work_dir.empty() ? path : ctx.at(path).string()));
      });
    } catch (const Step& step) {
      // A file that the device removed after the listing is no failure.
      try {
        std::rethrow_if_nested(step);
      } catch (const util::IoError& e) {
        if (e.error_number() == ENOENT) continue;
      } catch (...) {
      }
      throw;
    }
    if (!mark.offset_seconds)
      throw std::runtime_error("cannot compare a mark without UTC offset with the measurement time of \"" + path +
                               "\"");
    if (parsed->measure_time * 1000000 <= mark.micros) continue;
    index.emplace_back(parsed->measure_time, path);
    records[path] = std::move(parsed->record);
  }
  std::stable_sort(index.begin(), index.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return {std::move(index), std::move(records)};
}

void updt_last_ts(const RunContext& ctx, const std::string& tag, std::int64_t utc_seconds) {
  std::string text = util::format_utc(utc_seconds, "%Y-%m-%dT%H:%M:%S") + "+00:00";
  text += ctx.platform->line_end;
  util::atomic_write(ctx.at(util::join_path(trend::CNTRL_DIR, tag)), text);
}

namespace {

void process_tag(const RunContext& ctx, const Args& args, const std::string& tag, const std::string& folder) {
  const double start = ctx.now();
  Mark mark = in_step("reading the mark of tag \"" + tag + "\"", [&] { return get_last_ts(ctx, tag); });
  auto [index, records] = fetch_data(ctx, folder, mark);
  *ctx.out << printf_text("# start processing %s %4d %8s %s", util::mix_format("\"" + tag + "\"", 30).c_str(),
                          static_cast<int>(index.size()), local_clock_text(ctx).c_str(), mark_text(mark).c_str())
           << "\n";
  ctx.out->flush();
  // Init-captures: clang before 16 cannot capture structured bindings.
  in_step("plug-in calls of tag \"" + tag + "\"", [&, &index = index, &records = records] {
    send_data(ctx.plugin_env(), tag, index, records, args.csv_time_utc, ctx.local_tz.offset_seconds);
  });
  if (!index.empty())
    in_step("writing the mark of tag \"" + tag + "\"", [&, &index = index] { updt_last_ts(ctx, tag, index.back().first); });
  *ctx.out << printf_text("#       ended      %s      %8s %.3f", std::string(30, ' ').c_str(),
                          local_clock_text(ctx).c_str(), ctx.now() - start)
           << "\n";
  ctx.out->flush();
}

}  // namespace

int run_picker(const RunContext& ctx, const std::vector<std::string>& args) {
  int status = 0;
  try {
    in_step("opening plug-in script", [&] { send_open(ctx.plugin_env()); });
    Args a = in_step("setup", [&] { return setup(ctx, args); });
    *ctx.out << std::string(54, ' ') << "(local TZ)  (UTC)      (sec)\n"
             << std::string(19, ' ') << "tag" << std::string(28, ' ') << "rows hh:mm:ss last_proc & elapsed\n";
    for (const auto& [tag, folder] : mk_dir_dct(a))
      in_step("tag \"" + tag + "\" in \"" + folder + "\"",
              [&, &tag = tag, &folder = folder] { process_tag(ctx, a, tag, folder); });
  } catch (const ExitRequest& e) {
    status = e.status;
  } catch (...) {
    ctx.out->flush();
    write_failure_report(*ctx.err, std::current_exception());
    status = 0;
  }
  ctx.out->flush();
  try {
    send_close(ctx.plugin_env());
  } catch (const std::exception& e) {
    *ctx.err << e.what() << "\n";
    return 1;
  }
  return status;
}

void write_failure_report(std::ostream& err, const std::exception_ptr& failure) {
  std::vector<std::string> steps;
  std::string message = "unknown failure", type = "unknown";
  std::exception_ptr current = failure;
  while (current) {
    std::exception_ptr next;
    try {
      std::rethrow_exception(current);
    } catch (const Step& step) {
      steps.push_back(step.what());
      try {
        std::rethrow_if_nested(step);
      } catch (...) {
        next = std::current_exception();
      }
    } catch (const std::exception& e) {
      message = e.what();
      int rc = 0;
      std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &rc),
                                                   std::free);
      type = rc == 0 && name ? name.get() : typeid(e).name();
    } catch (...) {
    }
    current = next;
  }
  err << "Uncaught exception: " << message << "\n";
  err << "Trace (outermost step first):\n";
  for (const std::string& step : steps) err << "  in " << step << "\n";
  err << "  raised " << type << "\n";
  err.flush();
}

}  // namespace picker
