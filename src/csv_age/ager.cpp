#include "csv_age/ager.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <ostream>
#include <system_error>

#include "csv_age/zip_backup.hpp"
#include "trend_common/program.hpp"
#include "trend_common/trend_csv.hpp"
#include "trend_common/trend_csv_trim.hpp"
#include "util/atomic_file.hpp"
#include "util/file.hpp"
#include "util/folder.hpp"
#include "util/number_text.hpp"
#include "util/printf_text.hpp"
#include "util/private_file.hpp"
#include "util/retry.hpp"
#include "util/text.hpp"

namespace csv_age {

namespace fs = std::filesystem;
using trend::MAX_UTC;
using trend::MIN_UTC;
using trend::utc_fmt;
using trend::UtcMicros;

namespace {

constexpr const char* PROGRAM = "trm_trend_csv_age";
constexpr const char* TREND_DIR = "trend";
constexpr std::int64_t DAY = 86400;
constexpr std::int64_t MIN_SECONDS = MIN_UTC / 1000000;
constexpr std::int64_t MAX_SECONDS = MAX_UTC / 1000000;

}  // namespace

AgerConf get_conf(const AgerContext& ctx) {
  AgerConf conf;
  const std::string name(ctx.platform->conf_file);
  std::optional<std::vector<std::string>> lines = trend::read_site_conf_or_warn(ctx);
  if (!lines || lines->empty()) return conf;
  const std::string& data_root = (*lines)[0];
  trend::require_data_root(ctx.at(data_root), data_root, *ctx.err);
  // Line 2 only holds its place. Lines 3 and 4 are read each by itself: an
  // empty value keeps the default silently, one that is no whole number
  // keeps it with a warning, and a count below 1 ends the run, since an age
  // of 0 days would drop every row and no backup would be kept.
  struct Line {
    std::size_t index;
    std::int64_t& value;
    const char* what;
  };
  for (const Line& line : {Line{2, conf.age, "an age in days"}, Line{3, conf.num_bkup, "a number of backups"}}) {
    if (lines->size() <= line.index || (*lines)[line.index].empty()) continue;
    const std::string& text = (*lines)[line.index];
    std::optional<std::int64_t> number = util::parse_whole(text);
    if (!number) {
      *ctx.err << "CONFIG WARNING: line " << line.index + 1 << " of " << util::quoted(name) << " ("
               << util::quoted(text) << ") is no whole number, so not " << line.what << "; the default "
               << line.value << " is used\n";
      continue;
    }
    if (*number < 1) {
      *ctx.err << "CONFIG ERROR: line " << line.index + 1 << " of " << util::quoted(name) << " sets " << line.what
               << " of " << *number << "; "
               << (line.index == 2 ? "an age below 1 day would drop every row" : "at least 1 backup must be kept")
               << "\n\n";
      throw trend::Exit{-1};
    }
    line.value = *number;
  }
  return conf;
}

namespace {

// A trend file is rewritten in its own place, never through a link: a link
// could make the ager replace any file its target names.
const char* not_rewritable(util::FileKind kind) {
  switch (kind) {
    case util::FileKind::link: return "a symbolic link";
    case util::FileKind::other: return "a special file (a FIFO, socket or device)";
    default: return nullptr;
  }
}

std::vector<std::string> one_file(const AgerContext& ctx, const std::string& path) {
  if (!util::iends_with(path, ".csv") || !util::is_regular_file(ctx.at(path))) {
    *ctx.err << "ARG ERROR: csv_file(" << util::quoted(path) << ") is not an existing .csv file\n\n";
    throw trend::Exit{-1};
  }
  std::optional<util::FileState> st = util::link_state(ctx.at(path));
  if (const char* what = st ? not_rewritable(st->kind) : nullptr) {
    *ctx.err << "ARG ERROR: csv_file(" << util::quoted(path) << ") is " << what
             << "; the ager rewrites only regular files, never through a link\n\n";
    throw trend::Exit{-1};
  }
  return {path};
}

// A temporary file of a rewrite of a trend file that did not finish (a
// killed run): the file it was to replace is still in place.
bool stale_rewrite(const std::string& name) {
  if (!util::is_atomic_temp_name(name)) return false;
  return util::iends_with(std::string_view(name).substr(1, name.rfind(".tmp") - 1), ".csv");
}

std::vector<std::string> all_files(const AgerContext& ctx) {
  const fs::path folder = ctx.at(TREND_DIR);
  std::vector<util::FolderEntry> entries;
  try {
    entries = util::list_folder(folder);
  } catch (const util::IoError& e) {
    throw util::IoError("cannot list", TREND_DIR, e.error_number());
  }
  std::vector<std::string> files;
  for (const util::FolderEntry& entry : entries) {
    const std::string& name = entry.name;
    // Only the trend files are the ager's: other files stay as they are.
    if (!util::iends_with(name, ".csv")) continue;
    std::optional<util::FileState> st = util::link_state(folder / util::path_of(name));
    if (!st) continue;
    if (st->kind == util::FileKind::regular) {
      files.push_back(util::join_path(TREND_DIR, name, ctx.platform->path_sep));
    } else if (const char* what = not_rewritable(st->kind)) {
      *ctx.err << "SKIPPED: " << util::quoted(util::join_path(TREND_DIR, name, ctx.platform->path_sep)) << " is "
               << what << "; the ager rewrites only regular files" << std::endl;
    }
  }
  if (files.empty()) {
    *ctx.out << "ERROR: No trend csv file found in " << util::quoted(TREND_DIR) << "\n";
    throw trend::Exit{-1};
  }
  return files;
}

}  // namespace

AgerArgs read_run_settings(const AgerContext& ctx, const std::vector<std::string>& args) {
  const AgerConf conf = get_conf(ctx);
  AgerArgs result;
  result.age = conf.age;
  result.num_bkup = conf.num_bkup;
  std::string csv_file, age_text, num_bkup_text;

  CLI::App app{"Manage oldest age of trend csv", PROGRAM};
  app.add_option("csv_file", csv_file, "specify a trend csv to process (one-file mode)");
  app.add_option(
         "-a,--age", age_text,
         util::printf_text("oldest age of trend csv in days to keep (default=%lld)", static_cast<long long>(conf.age)))
      ->type_name("INT");
  app.add_option(
         "-n,--num_bkup", num_bkup_text,
         util::printf_text("number of trend_csv backups to keep (default=%lld)", static_cast<long long>(conf.num_bkup)))
      ->type_name("INT");
  // The parser's own integer conversion takes hexadecimal and saturates on
  // overflow; a value here must be a plain whole decimal number.
  auto whole = [&](const char* option, const std::string& text, std::int64_t& value) {
    if (!app.count(option)) return;
    std::optional<std::int64_t> number = util::parse_whole(util::strip_ascii(text));
    if (!number) {
      throw CLI::ConversionError(std::string("Could not convert: ") + option + " = " + text +
                                 " (a whole number is expected)");
    }
    value = *number;
  };
  trend::parse_command_line(app, args, *ctx.out, *ctx.err, "error: ", [&] {
    whole("--age", age_text, result.age);
    whole("--num_bkup", num_bkup_text, result.num_bkup);
  });
  if (result.age < 1) {
    *ctx.err << "ARG ERROR: age(" << result.age << ") is below 1 day; it would drop every row\n\n";
    throw trend::Exit{-1};
  }
  if (result.num_bkup < 1) {
    *ctx.err << "ARG ERROR: num_bkup(" << result.num_bkup << ") is below 1; at least 1 backup must be kept\n\n";
    throw trend::Exit{-1};
  }

  result.one_file = app.count("csv_file") > 0;
  result.csv_file = result.one_file ? one_file(ctx, csv_file) : all_files(ctx);
  return result;
}

void print_settings(const AgerContext& ctx, const AgerArgs& args) {
  std::ostream& out = *ctx.out;
  out << "\n# trm_trend_csv_age setting:\n";
  out << "    trend csv files  ";
  if (args.csv_file.size() == 1) {
    out << util::quoted(args.csv_file.front()) << "\n";
  } else {
    out << util::quoted(util::join_path(TREND_DIR, "*", ctx.platform->path_sep)) << " (" << args.csv_file.size()
        << " found)\n";
  }
  out << "    max csv age      " << args.age << " days";
  if (args.age > 200) out << util::printf_text(" (%.1f years)", static_cast<double>(args.age) / 365.25);
  out << "\n\n";
}

AgerArgs setup(const AgerContext& ctx, const std::vector<std::string>& args) {
  AgerArgs settings = read_run_settings(ctx, args);
  print_settings(ctx, settings);
  return settings;
}

std::int64_t age_limit(std::int64_t now, std::int64_t age) {
  std::int64_t span = 0, limit = 0;
  if (__builtin_mul_overflow(age, DAY, &span) || __builtin_sub_overflow(now, span, &limit) ||
      __builtin_add_overflow(limit, 1, &limit) || limit < MIN_SECONDS || limit > MAX_SECONDS) {
    throw std::runtime_error("age of " + std::to_string(age) +
                             " days puts the oldest time to keep outside the years 1 to 9999");
  }
  return limit;
}

namespace {

std::string time_span(const std::optional<UtcMicros>& first, const std::optional<UtcMicros>& last) {
  const std::string from = first ? utc_fmt(*first) : "None";
  const std::string to = last ? utc_fmt(*last) : "None";
  return util::printf_text("    (%-19s - %-19s)", from.c_str(), to.c_str());
}

void age_file(const AgerContext& ctx, const AgerArgs& args, const std::string& path, UtcMicros limit) {
  const fs::path file = ctx.at(path);
  backup_to_zip(file, args.num_bkup);
  // One pass reads the rows and writes the retained ones; the counts are
  // shown once the whole file has been read, before it is replaced.
  const auto report = [&](const trend::TrimCounts& counts) {
    std::ostream& out = *ctx.out;
    out << util::mix_format(util::path_text(util::path_of(path).filename()), 30)
        << util::printf_text(" %4zu -> %4zu", counts.rows_read, counts.rows_kept) << "\n";
    if (counts.rows_read > 0) {
      out << time_span(counts.first_read, counts.last_read) << "\n"
          << time_span(counts.first_kept, counts.last_kept) << "\n";
    }
    out.flush();
  };
  // The backup holds the file as it was, and a failed rewrite leaves it
  // so: waiting for a program that holds the file open loses nothing.
  const trend::TrimCounts counts = trend::trim_csv(file, limit, report, [&](const std::function<void()>& replace) {
    util::retry_while_busy(replace, ctx.busy_wait, BUSY_PAUSE);
  });
  const trend::UnreadableLines& bad = counts.unreadable;
  if (bad.count == 0) return;
  std::string numbers;
  for (std::uint64_t n : bad.first) numbers += (numbers.empty() ? "" : ", ") + std::to_string(n);
  if (bad.count > bad.first.size()) numbers += ", ...";
  const std::string row = counts.width ? util::printf_text("a row of %zu fields", counts.width) : std::string("a row");
  *ctx.err << "!! " << util::quoted(path) << ": " << bad.count << (bad.count == 1 ? " line does" : " lines do")
           << " not read as " << row << " with a measurement time and "
           << (bad.count == 1 ? "stays as it stands" : "stay as they stand") << " (line" << (bad.count == 1 ? " " : "s ")
           << numbers << ")" << std::endl;
}

// Removes what a killed rewrite left beside the trend files: the ager holds
// the run lock, so no other rewrite is under way.
void remove_stale_rewrites(const AgerContext& ctx, const AgerArgs& args) {
  // In one-file mode only that file's leftovers go (a long name is cut at
  // its front in a temporary name).
  const std::string file_name = util::path_text(util::path_of(args.csv_file.front()).filename());
  std::string rewrite_prefix = util::atomic_temp_name(file_name, 0), archive_prefix = temp_archive_name(file_name, 0);
  rewrite_prefix.pop_back();
  archive_prefix.pop_back();
  std::vector<fs::path> folders;
  for (const std::string& path : args.csv_file) {
    const fs::path folder = util::path_of(path).parent_path();
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
  }
  // A rewrite leaves its temporary file beside the trend file, a backup its
  // archive in the backup folder.
  auto remove_in = [&](const fs::path& folder, bool (*stale)(const std::string&), const std::string& prefix) {
    // The empty path of the working folder names no folder here (at).
    const fs::path on_disk = ctx.at(util::path_text(folder));
    if (on_disk.empty()) return;
    std::vector<util::FolderEntry> entries;
    try {
      entries = util::list_folder(on_disk);
    } catch (const util::IoError&) {
      return;  // a folder that cannot be listed holds nothing to remove
    }
    for (const util::FolderEntry& entry : entries) {
      const std::string& name = entry.name;
      const fs::path file = on_disk / util::path_of(name);
      if (!stale(name) || !util::is_regular_file(file)) continue;
      if (args.one_file && name.rfind(prefix, 0) != 0) continue;
      const std::string path =
          folder.empty() ? name : util::join_path(util::path_text(folder), name, ctx.platform->path_sep);
      try {
        util::remove_file(file);
        *ctx.err << "!! removed " << util::quoted(path) << ", left by a rewrite that did not finish" << std::endl;
      } catch (const util::IoError& e) {
        *ctx.err << "!! cannot remove " << util::quoted(path) << ", left by a rewrite that did not finish: "
                 << util::error_text(e.error_number()) << std::endl;
      }
    }
  };
  for (const fs::path& folder : folders) {
    remove_in(folder, stale_rewrite, rewrite_prefix);
    remove_in(folder / "backup", [](const std::string& name) { return is_temp_archive_name(name); }, archive_prefix);
  }
}

}  // namespace

int run_ager(const AgerContext& ctx, const std::vector<std::string>& arguments) {
  const trend::RunLock lock = trend::lock_waiting(ctx.work_dir, *ctx.err, std::nullopt, ctx.lock_wait);
  const AgerArgs args = setup(ctx, arguments);

  const auto now = static_cast<std::int64_t>(std::floor(ctx.now()));
  const std::int64_t limit = age_limit(now, args.age);
  std::ostream& out = *ctx.out;
  out << "    ***** Note: All dates and times are UTC *****\n\n";
  out << "Now:            " << utc_fmt(now * 1000000) << "\n";
  out << "Oldest to keep: " << utc_fmt(limit * 1000000) << "\n\n";
  out << "Tag                     rows before -> after\n";
  out << "    (from - to) before\n";
  out << "    (from - to) after\n";
  out << "----------------------- -----------    -----\n";
  out.flush();
  remove_stale_rewrites(ctx, args);
  // A file that fails is named and left as it was; the others still go
  // through, and the run ends with status 1.
  int status = 0;
  for (const std::string& path : args.csv_file) {
    try {
      age_file(ctx, args, path, limit * 1000000);
    } catch (const std::exception& e) {
      out.flush();
      *ctx.err << e.what() << "\n!! " << util::quoted(path) << " is left as it was" << std::endl;
      status = 1;
    }
  }
  return status;
}

int ager_program(const trend::ProgramContext& process, const std::vector<std::string>& args) {
  // Trend rows, marks, queue lines and backups get no more access than the
  // install folder gives.
  util::narrow_new_file_modes(process.at("."));
  return run_ager(AgerContext(process), args);
}

}  // namespace csv_age
