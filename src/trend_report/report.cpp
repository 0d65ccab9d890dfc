/*
 * Turns the command line and the CSV files of the trend folder into one HTML page. The arguments
 * are checked first, then the class settings are read and the folder is listed, and a small group
 * of threads reads the files into a result vector with one slot per file. The results are sorted
 * worst first only after the threads have ended, and the page is written in one step. A file that
 * cannot be read still takes its place among the tags with an error text, and failures that belong
 * to no single tag go into the page's problem list.
 */
#include "trend_report/report.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <ostream>
#include <thread>

#include "trend_common/program.hpp"
#include "trend_common/schema.hpp"
#include "trend_report/classes.hpp"
#include "trend_report/page.hpp"
#include "trend_report/tag_status.hpp"
#include "util/file.hpp"
#include "util/fs.hpp"
#include "util/number_text.hpp"
#include "util/text.hpp"

namespace trend_report {

namespace fs = std::filesystem;

namespace {

constexpr const char* TREND_DIR = "trend";
constexpr std::int64_t MAX_DAYS = 3660000;  // the calendar's span, about 10,000 years
constexpr std::size_t MAX_THREADS = 8;

// An unknown key and a key of text type both give false, so the caller reports them with the same
// message.
bool is_chart_key(std::string_view key) {
  for (const auto& [name, type] : trend::RESDICT) {
    if (name == key) return type != trend::ValueType::Text;
  }
  return false;
}

std::string chart_keys_text() {
  std::string text;
  for (const auto& [name, type] : trend::RESDICT) {
    if (type == trend::ValueType::Text) continue;
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

// Keeps the keys in the order typed, which becomes the order of the table, and stops at the first
// bad or repeated one. Blanks around a key are dropped before the checks, so "a, a" counts as a
// repeat.
std::vector<std::string> parse_keys(const std::string& text) {
  std::vector<std::string> keys;
  for (std::string_view part : util::split_all(text, ",")) {
    const std::string key(util::strip_ascii(part));
    if (!is_chart_key(key)) {
      throw CLI::ValidationError("--keys",
                                 "\"" + key + "\" is no numeric record key (one of: " + chart_keys_text() + ")");
    }
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) {
      throw CLI::ValidationError("--keys", "\"" + key + "\" is given twice");
    }
    keys.push_back(key);
  }
  return keys;
}

// The names of the trend files in listing order; a folder that cannot be
// listed is a problem named in the page. As for the ager, a trend file is a
// regular file of trend/: a link (which could show any file that this user
// may read in the page) and a special file are named and left out.
std::vector<std::string> trend_files(const trend::ProgramContext& ctx, std::vector<std::string>& problems) {
  const fs::path folder = ctx.at(TREND_DIR);
  std::vector<std::string> names;
  try {
    for (const util::FolderEntry& entry : util::list_folder(folder)) {
      // read_all cuts the last four characters off each name to get the tag, so only names with
      // this ending may enter the list.
      if (!util::iends_with(entry.name, ".csv")) continue;
      std::optional<util::FileState> state = util::link_state(folder / util::path_of(entry.name));
      if (!state) continue;
      // A folder whose name ends in .csv matches neither branch and is passed over without a
      // message.
      if (state->kind == util::FileKind::regular) {
        names.push_back(entry.name);
      } else if (state->kind != util::FileKind::folder) {
        *ctx.err << "SKIPPED: " << util::quoted(util::join_path(TREND_DIR, entry.name, ctx.platform->path_sep))
                 << " is "
                 << (state->kind == util::FileKind::link ? "a symbolic link" : "a special file (a FIFO, socket or device)")
                 << "; the report reads only regular files" << std::endl;
      }
    }
  } catch (const util::IoError& e) {
    // Names gathered before the failure are still returned, so the page can show those tags beside
    // the problem.
    problems.push_back(e.what());
  }
  return names;
}

// Reads every file into its slot of the result, on a few threads: each
// file is read and judged on its own, so the order of the work changes
// nothing but the time it takes.
std::vector<TagStatus> read_all(const trend::ProgramContext& ctx, const std::vector<std::string>& names,
                                const ClassSettings& classes, const ReportArgs& args,
                                const StatusSettings& settings) {
  // The vector gets its full size before any thread starts and is not resized later, so threads
  // can write to different slots without a lock.
  std::vector<TagStatus> tags(names.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    // The atomic counter hands each index to one thread only. A thread stops when it draws an
    // index past the end.
    for (std::size_t i = next++; i < names.size(); i = next++) {
      std::string tag = names[i].substr(0, names[i].size() - 4);
      const TagClass tag_class = class_of(classes, tag, args.group, args.foundation);
      try {
        tags[i] = read_tag_status(ctx.at(TREND_DIR) / util::path_of(names[i]), std::move(tag), tag_class,
                                  settings);
      } catch (const std::exception& e) {  // out of memory, say: this tag only
        // The tag text was moved into the call and may be gone, so the name is cut from the file
        // name again. The slot is filled afresh, with one empty latest value per key to match the
        // key list.
        tags[i] = TagStatus{};
        tags[i].tag = names[i].substr(0, names[i].size() - 4);
        tags[i].tag_class = tag_class;
        tags[i].error = "cannot read \"" + names[i] + "\": " + e.what();
        tags[i].latest.assign(settings.keys.size(), "");
      }
    }
  };
  // hardware_concurrency may return 0 when the number is unknown.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  // With 3 files and 4 cores the count is 3: two new threads and the calling one, which is why the
  // loop below starts at 1. With no files no thread starts and work returns at once.
  const std::size_t count = std::min<std::size_t>({names.size(), cores, MAX_THREADS});
  std::vector<std::thread> threads;
  for (std::size_t t = 1; t < count; ++t) threads.emplace_back(work);
  work();
  for (std::thread& t : threads) t.join();
  return tags;
}

}  // namespace

// Options are taken as text and converted in the callback below, so the defaults pass through the
// same checks as typed values and each message can quote what was typed.
ReportArgs parse_args(const trend::ProgramContext& ctx, const std::vector<std::string>& args) {
  ReportArgs result;
  std::string keys = DEFAULT_KEYS, days = std::to_string(DEFAULT_DAYS), group = "2", foundation = "rigid", stale = "24";
  CLI::App app{"Writes one page with the state and the trends of every tag in trend/", PROGRAM};
  app.add_option("-o,--output", result.output, "the page to write (default trend_report.html)")->type_name("FILE");
  app.add_option("--keys", keys, std::string("record keys shown and charted (default ") + DEFAULT_KEYS + ")")
      ->type_name("K,K,...");
  app.add_option("--days", days, "days of history in the charts, back from now (default 400)")->type_name("N");
  app.add_option("--group", group, "machine group of the zone boundaries (default 2)")->type_name("1|2");
  app.add_option("--foundation", foundation, "foundation of the zone boundaries (default rigid)")
      ->type_name("rigid|flexible");
  app.add_option("--stale-hours", stale, "a tag is stale when its last measurement is older (default 24)")
      ->type_name("H");
  trend::parse_command_line(app, args, *ctx.out, *ctx.err, "error: ", [&] {
    if (result.output.empty()) throw CLI::ValidationError("--output", "an empty file name");
    result.keys = parse_keys(keys);
    std::optional<std::int64_t> n = util::parse_whole(util::strip_ascii(days));
    if (!n || *n < 1 || *n > MAX_DAYS) {
      throw CLI::ValidationError("--days", "\"" + days + "\" is no whole number of days from 1");
    }
    result.days = *n;
    const std::string_view g = util::strip_ascii(group);
    // The text itself is compared, not a number, so " 2 " is accepted but "2.0" is refused.
    if (g != "1" && g != "2") throw CLI::ValidationError("--group", "\"" + group + "\" is neither 1 nor 2");
    result.group = g == "1" ? MachineGroup::One : MachineGroup::Two;
    const std::string_view f = util::strip_ascii(foundation);
    if (f != "rigid" && f != "flexible") {
      throw CLI::ValidationError("--foundation", "\"" + foundation + "\" is neither rigid nor flexible");
    }
    result.foundation = f == "rigid" ? Foundation::Rigid : Foundation::Flexible;
    std::optional<double> h = util::parse_decimal(stale);
    // NaN needs the isfinite test, because NaN <= 0 is false and would let it through.
    if (!h || !std::isfinite(*h) || *h <= 0) {
      throw CLI::ValidationError("--stale-hours", "\"" + stale + "\" is no positive number of hours");
    }
    result.stale_hours = *h;
  });
  return result;
}

// Returns 0 even when some files could not be read; those show up in the page, on the error stream
// and in the closing line.
int run_report(const trend::ProgramContext& ctx, const std::vector<std::string>& args) {
  const ReportArgs settings = parse_args(ctx, args);
  // The clock is read once, so the tag states and the page refer to the same second.
  const auto now = static_cast<std::int64_t>(std::floor(ctx.now()));
  StatusSettings status_settings{settings.keys, now, settings.days, settings.stale_hours,
                                 zone_limits(settings.group, settings.foundation)};
  PageSettings page_settings{settings.keys,       now, settings.days, settings.stale_hours, settings.group,
                             settings.foundation, {}};
  const ClassSettings classes = read_class_settings(ctx.at(CLASS_FILE), CLASS_FILE);
  // This assignment must come before trend_files, which appends to the same list; done later it
  // would wipe out a listing failure.
  page_settings.problems = classes.errors;
  page_settings.class_file = !classes.sections.empty();
  const std::vector<std::string> names = trend_files(ctx, page_settings.problems);
  std::vector<TagStatus> tags = read_all(ctx, names, classes, settings, status_settings);
  // Printed before the sort, so these messages follow the order of the listing.
  for (const TagStatus& tag : tags) {
    if (!tag.error.empty()) *ctx.err << tag.error << "\n";
  }
  for (const std::string& problem : page_settings.problems) *ctx.err << problem << "\n";
  // Tags that worse_first ranks as equal keep their listing order, so the same input gives the
  // same table.
  std::stable_sort(tags.begin(), tags.end(), worse_first);
  util::atomic_write(ctx.at(settings.output), report_page(tags, page_settings));
  std::size_t unreadable = 0;
  // Unreadable files are also part of the tag total: five files with one failure print "5 tags, 1
  // file not read".
  for (const TagStatus& tag : tags) unreadable += tag.error.empty() ? 0u : 1u;
  *ctx.out << "Wrote " << settings.output << ": " << tags.size() << (tags.size() == 1 ? " tag" : " tags");
  if (unreadable) *ctx.out << ", " << unreadable << (unreadable == 1 ? " file" : " files") << " not read";
  *ctx.out << "\n";
  return 0;
}

}  // namespace trend_report
