// The order of the flushes that make a power cut lose nothing, read from an
// strace log of real runs: the rows that the plug-in scripts appended reach
// the disk before the mark that passes them is renamed into place; the new
// ZIP generation and the backup folder before the trend file is replaced;
// and after every rename its folder.

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "forwarder_fixture.hpp"
#include "picker_fixture.hpp"
#include "support/broker.hpp"
#include "support/temp_dir.hpp"
#include "tools/sample_maker.hpp"
#include "trace.hpp"

namespace {

namespace fs = std::filesystem;
using reliability::TracedCall;
using testing_support::TempDir;

const char* CALLS = "write,fsync,fdatasync,syncfs,rename,renameat,renameat2";

bool is_rename(const TracedCall& c) { return c.name.starts_with("rename"); }

// The target of a rename call ("...", "target") or of renameat's last path.
std::string rename_target(const TracedCall& c) {
  static const std::regex re(R"re("([^"]*)"\)\s*=)re");
  std::smatch m;
  return std::regex_search(c.text, m, re) ? m[1].str() : std::string();
}

// An fsync of a descriptor whose path (strace -y) ends with `suffix`.
bool is_fsync_of(const TracedCall& c, const std::string& suffix) {
  return (c.name == "fsync" || c.name == "fdatasync") && c.text.find(suffix + ">)") != std::string::npos;
}

std::optional<std::size_t> find_from(const std::vector<TracedCall>& calls, std::size_t from, std::size_t to,
                                     const std::function<bool(const TracedCall&)>& pick) {
  for (std::size_t i = from; i < to && i < calls.size(); ++i)
    if (pick(calls[i])) return i;
  return std::nullopt;
}

// The folder of the renamed file is flushed after the rename and before the
// next rename (or the end of the run).
void expect_folder_flushed_after(const std::vector<TracedCall>& calls, std::size_t rename_at,
                                 const std::string& folder_suffix) {
  auto next_rename = find_from(calls, rename_at + 1, calls.size(), is_rename).value_or(calls.size());
  EXPECT_TRUE(
      find_from(calls, rename_at + 1, next_rename, [&](const TracedCall& c) { return is_fsync_of(c, folder_suffix); }))
      << "no fsync of " << folder_suffix << " after " << calls[rename_at].text;
}

std::string log_of(const std::vector<TracedCall>& calls) {
  std::string s;
  for (const auto& c : calls) s += c.text + "\n";
  return s;
}

TEST(FlushOrder, PickerFlushesTheScriptsRowsBeforeEachMarkAndTheFolderAfter) {
  TempDir dir;
  reliability::make_picker_install(dir.path(), 3);
  reliability::Program p = reliability::picker(dir.path());
  p.follow = true;  // the scripts' appends are the children's writes
  auto traced = reliability::trace_run(p, CALLS);
  ASSERT_EQ(traced.result.status, 0) << traced.result.err;
  const auto& calls = traced.calls;
  for (const std::string tag : {"Pump1", "Pump2"}) {
    SCOPED_TRACE(tag);
    auto mark = find_from(calls, 0, calls.size(), [&](const TracedCall& c) {
      return is_rename(c) && rename_target(c).ends_with("control/" + tag);
    });
    ASSERT_TRUE(mark) << log_of(calls);
    // The tag's last append, by its scripts, before the mark.
    std::optional<std::size_t> last_append;
    for (std::size_t i = 0; i < *mark; ++i) {
      const auto& c = calls[i];
      if (c.name == "write" && (c.text.find("trend/" + tag + ".csv>") != std::string::npos ||
                                (c.text.find("mqtt_work.json>") != std::string::npos &&
                                 c.text.find("\"" + tag + "\\7;\\7") != std::string::npos)))
        last_append = i;
    }
    ASSERT_TRUE(last_append) << log_of(calls);
    auto flush = find_from(calls, *last_append + 1, *mark, [](const TracedCall& c) { return c.name == "syncfs"; });
    EXPECT_TRUE(flush) << "no syncfs between " << calls[*last_append].text << " and " << calls[*mark].text;
    EXPECT_TRUE(find_from(calls, flush.value_or(*last_append) + 1, *mark, [&](const TracedCall& c) {
      return is_fsync_of(c, "");
    })) << "the mark's temporary file is not flushed before its rename";
    expect_folder_flushed_after(calls, *mark, "/control");
  }
}

// A file that arrives after newer ones is handed over without moving the
// mark: only the file index, written last in the tag's run, remembers it.
// Its rows reach the disk before that index is renamed into place, so a
// power cut never leaves it remembered as handed over and its rows gone.
TEST(FlushOrder, PickerFlushesTheRowsOfALateFileBeforeTheIndexThatRemembersIt) {
  TempDir dir;
  reliability::make_picker_install(dir.path(), 3);
  ASSERT_EQ(reliability::plain_run(reliability::picker(dir.path())).status, 0);
  const std::string mark = reliability::mark_of(dir.path(), "Pump1");
  // Measured before the first file of the tag, arriving now.
  tools::write_series(dir / "data" / "Pump1", tools::SampleKind::Trm, tools::SampleShape(),
                      tools::parse_time_stamp("20240501110000"), 1, 0);
  reliability::Program p = reliability::picker(dir.path());
  p.follow = true;
  auto traced = reliability::trace_run(p, CALLS);
  ASSERT_EQ(traced.result.status, 0) << traced.result.err;
  ASSERT_NE(traced.result.out.find("# late file \""), std::string::npos) << traced.result.out;
  EXPECT_EQ(reliability::mark_of(dir.path(), "Pump1"), mark) << "the mark does not move back";
  EXPECT_EQ(reliability::queued_stamps(dir.path(), "Pump1").at("20240501110000"), 1);
  const auto& calls = traced.calls;
  auto index = find_from(calls, 0, calls.size(), [](const TracedCall& c) {
    return is_rename(c) && rename_target(c).ends_with("picker_index/Pump1.idx");
  });
  ASSERT_TRUE(index) << log_of(calls);
  std::optional<std::size_t> last_append;
  for (std::size_t i = 0; i < *index; ++i)
    if (calls[i].name == "write" && calls[i].text.find("trend/Pump1.csv>") != std::string::npos) last_append = i;
  ASSERT_TRUE(last_append) << log_of(calls);
  EXPECT_TRUE(find_from(calls, *last_append + 1, *index, [](const TracedCall& c) { return c.name == "syncfs"; }))
      << "no syncfs between " << calls[*last_append].text << " and " << calls[*index].text;
}

// The flush before a mark is there for what scripts wrote: when no script
// ran since the last flush, the mark is written (temporary file flushed,
// renamed, folder flushed) without one; a script that ran, even the
// opening one, makes the next mark wait for a flush.
TEST(FlushOrder, PickerFlushesBeforeAMarkOnlyWhenAScriptRanSinceTheLastFlush) {
  struct Case {
    const char* name;
    bool opening_script;  ///< an opening script that appends a line; no other script
    int flushes_before_first_mark, flushes_after_first_mark;
  };
  for (const Case& c : {Case{"no plug-in script", false, 0, 0}, Case{"an opening script only", true, 1, 0}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    reliability::make_picker_install(dir.path(), 3);
    for (const auto& entry : fs::directory_iterator(dir.path()))
      if (entry.path().filename().string().starts_with("ttrend_pgin_")) fs::remove(entry.path());
    if (c.opening_script)
      testing_support::write_script(dir.path() / "ttrend_pgin_open.sh", "#!/bin/bash\necho x >> opened.txt\n");
    reliability::Program p = reliability::picker(dir.path());
    p.follow = true;
    auto traced = reliability::trace_run(p, CALLS);
    ASSERT_EQ(traced.result.status, 0) << traced.result.err;
    const auto& calls = traced.calls;
    std::vector<std::size_t> marks;
    for (std::size_t i = 0; i < calls.size(); ++i)
      if (is_rename(calls[i]) && ("/" + rename_target(calls[i])).find("/control/") != std::string::npos)
        marks.push_back(i);
    ASSERT_EQ(marks.size(), 2u) << log_of(calls);
    auto flushes = [&](std::size_t from, std::size_t to) {
      int n = 0;
      for (std::size_t i = from; i < to; ++i) n += calls[i].name == "syncfs";
      return n;
    };
    EXPECT_EQ(flushes(0, marks[0]), c.flushes_before_first_mark) << log_of(calls);
    EXPECT_EQ(flushes(marks[0], calls.size()), c.flushes_after_first_mark) << log_of(calls);
    if (c.opening_script) {
      auto opened = find_from(calls, 0, calls.size(), [](const TracedCall& t) {
        return t.name == "write" && t.text.find("opened.txt>") != std::string::npos;
      });
      ASSERT_TRUE(opened) << log_of(calls);
      EXPECT_TRUE(find_from(calls, *opened + 1, marks[0], [](const TracedCall& t) { return t.name == "syncfs"; }))
          << "the opening script's write is not flushed before the first mark";
    }
    for (std::size_t k = 0; k < marks.size(); ++k) {
      std::size_t from = k == 0 ? 0 : marks[k - 1] + 1;
      EXPECT_TRUE(find_from(calls, from, marks[k], [&](const TracedCall& t) { return is_fsync_of(t, ""); }))
          << "the mark's temporary file is not flushed before " << calls[marks[k]].text;
      expect_folder_flushed_after(calls, marks[k], "/control");
    }
    EXPECT_NE(reliability::mark_of(dir.path(), "Pump1"), "");
    EXPECT_NE(reliability::mark_of(dir.path(), "Pump2"), "");
  }
}

TEST(FlushOrder, AgerFlushesTheBackupBeforeReplacingTheTrendFile) {
  TempDir dir;
  testing_support::write_bytes(dir / "trm_trend_linux.conf", dir.path().string() + "\n# utc\n400\n3\n");
  testing_support::write_bytes(dir / "trend" / "Pump1.csv",
                               "\xef\xbb\xbfTag,MeasureTime,UTC_Offset,Ident,Vdd3V3\n"
                               "Pump1,2001/01/01 00:00:00,9.0,TRM,3.3\nPump1,2099/01/01 00:00:00,9.0,TRM,3.3\n");
  reliability::Program p{TRM_TREND_CSV_AGE_BIN, {}, {}, false, {}};
  p.options.cwd = dir.path();
  for (int run = 1; run <= 2; ++run) {  // the first run makes the backup folder, the second shifts a generation
    SCOPED_TRACE("run " + std::to_string(run));
    auto traced = reliability::trace_run(p, CALLS);
    ASSERT_EQ(traced.result.status, 0) << traced.result.err;
    const auto& calls = traced.calls;
    auto generation = find_from(calls, 0, calls.size(), [](const TracedCall& c) {
      return is_rename(c) && rename_target(c).ends_with("backup/Pump1.csv.1.zip");
    });
    auto replace = find_from(calls, 0, calls.size(), [](const TracedCall& c) {
      return is_rename(c) && rename_target(c).ends_with("trend/Pump1.csv");
    });
    ASSERT_TRUE(generation && replace) << log_of(calls);
    ASSERT_LT(*generation, *replace);
    // The archive's data before its rename, its name before the trend file's.
    auto archive = find_from(calls, 0, *generation, [](const TracedCall& c) {
      return (c.name == "fsync" || c.name == "fdatasync") && c.text.find("/backup/.Pump1.csv.new") != std::string::npos;
    });
    EXPECT_TRUE(archive) << log_of(calls);
    EXPECT_TRUE(find_from(calls, *generation + 1, *replace, [](const TracedCall& c) {
      return is_fsync_of(c, "/backup");
    })) << log_of(calls);
    if (run == 1) {  // the new backup folder's own name, in the trend folder
      EXPECT_TRUE(find_from(calls, 0, *replace, [](const TracedCall& c) { return is_fsync_of(c, "/trend"); }))
          << log_of(calls);
    }
    expect_folder_flushed_after(calls, *replace, "/trend");
  }
}

TEST(FlushOrder, RotationFlushesTheFolderAfterEachRename) {
  testing_support::Broker broker;
  TempDir dir;
  reliability::QueueContent content;
  reliability::make_forwarder_install(dir.path(), broker.port(), "flush/order", "flush_order", content);
  auto traced = reliability::trace_run(reliability::forwarder(dir.path()), CALLS);
  ASSERT_EQ(traced.result.status, 0) << traced.result.out << traced.result.err;
  const auto& calls = traced.calls;
  const std::string folder = dir.path().filename().string();
  int renames = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (!is_rename(calls[i])) continue;
    ++renames;
    expect_folder_flushed_after(calls, i, folder);
  }
  EXPECT_EQ(renames, 2) << log_of(calls);
  auto work = find_from(calls, 0, calls.size(), [](const TracedCall& c) {
    return is_rename(c) && rename_target(c).ends_with("mqtt_work.json");
  });
  ASSERT_TRUE(work) << log_of(calls);
  // Both files whose names move are on disk before the first rename: the
  // temp file, which becomes the last-sent file, and the new queue.
  for (const char* file : {"mqtt_temp.json", "mqtt_work_next.json"})
    EXPECT_TRUE(find_from(calls, 0, *work, [&](const TracedCall& c) { return is_fsync_of(c, file); })) << file;
  // The new queue takes the work queue's place last, so that a crash
  // before it leaves the queue as it was.
  auto sent = find_from(calls, 0, calls.size(), [](const TracedCall& c) {
    return is_rename(c) && rename_target(c).ends_with("mqtt_last_sent");
  });
  ASSERT_TRUE(sent) << log_of(calls);
  EXPECT_LT(*sent, *work) << log_of(calls);
}

}  // namespace
