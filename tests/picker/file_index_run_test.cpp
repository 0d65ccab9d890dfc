// Whole picker runs with and without the file index: the index may spare
// reads, but every run hands over, reports and fails exactly as a run that
// reads every file. Also: reading on the pool gives what a serial run gives.

#include <chrono>
#include <filesystem>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "fixtures.hpp"
#include "picker/gather.hpp"
#include "picker/picker_run.hpp"
#include "picker/set_aside.hpp"
#include "support/temp_dir.hpp"

namespace {

using testing::HasSubstr;
using testing::Not;

namespace fs = std::filesystem;
using picker_test::csv_summary;
using picker_test::ScopedTz;
using picker_test::trm_file;
using testing_support::read_bytes;
using testing_support::TempDir;
using testing_support::write_bytes;
using testing_support::write_script;

using testing_support::CALL_RECORDER;

/// What one run did, with the install folder's path replaced by "<install>".
struct Outcome {
  int status = 0;
  std::string out, err, calls, marks;
  picker::GatherStats stats;
};

/// An install folder with recording plug-in scripts and tag folders under
/// root/data.
class Site {
 public:
  explicit Site(unsigned read_threads = 0) {
    ctx_.work_dir = dir_.path();
    ctx_.out = &out_;
    ctx_.err = &err_;
    ctx_.local_tz = {0, "UTC"};
    ctx_.clock = [] { return 1714532696.0; };
    ctx_.read_threads = read_threads;
    // Files count as settled soon, so that a test need not wait long.
    ctx_.settle_seconds = SETTLE;
    ctx_.gather_stats = &stats_;
    write_bytes(dir_ / "trm_trend_linux.conf", "root\n");
    for (const char* s : {"ttrend_pgin_csvhdr", "ttrend_pgin_json", "ttrend_pgin_csvdata"})
      write_script(dir_ / (std::string(s) + ".sh"), CALL_RECORDER);
  }

  static constexpr double SETTLE = 0.05;
  /// Lets files written so far become older than the settle time.
  static void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(80)); }

  fs::path tag(const std::string& name = "t") const { return dir_ / "root/data" / name; }
  const fs::path& path() const { return dir_.path(); }
  void trm(const std::string& name, const std::string& stamp, const std::string& tag_name = "t") const {
    write_bytes(tag(tag_name) / name, trm_file("D", stamp, {}));
  }
  /// A text file without a FileName line: its time comes from its own name.
  void csv(const std::string& name) const { write_bytes(tag() / name, csv_summary({})); }
  void read_threads(unsigned n) { ctx_.read_threads = n; }
  /// A run on `threads` reading threads without marks and index.
  Outcome run_from_scratch(unsigned threads) {
    read_threads(threads);
    fs::remove_all(dir_ / "control");
    return run(false);
  }
  void without_tag_scripts() const {
    for (const char* s : {"ttrend_pgin_csvhdr", "ttrend_pgin_json", "ttrend_pgin_csvdata"})
      fs::remove(dir_ / (std::string(s) + ".sh"));
  }

  Outcome run(bool keep_index) {
    if (!keep_index) fs::remove_all(dir_ / "picker_index");
    std::ostringstream().swap(out_);
    std::ostringstream().swap(err_);
    stats_ = {};
    Outcome o;
    o.status = picker::run_picker(ctx_, {});
    o.out = local(out_.str());
    o.err = local(err_.str());
    if (fs::exists(dir_ / "calls.log")) {
      o.calls = local(read_bytes(dir_ / "calls.log"));
      fs::remove(dir_ / "calls.log");
    }
    std::map<std::string, std::string> marks;
    if (fs::is_directory(dir_ / "control"))
      for (const auto& e : fs::directory_iterator(dir_ / "control"))
        marks[e.path().filename().string()] = read_bytes(e.path());
    for (const auto& [tag, mark] : marks) o.marks += tag + "=" + mark;
    o.stats = stats_;
    return o;
  }

 private:
  std::string local(std::string text) const {
    const std::string install = dir_.path().string();
    for (std::size_t at; (at = text.find(install)) != std::string::npos;) text.replace(at, install.size(), "<install>");
    return text;
  }

  TempDir dir_;
  std::ostringstream out_, err_;
  picker::GatherStats stats_;
  picker::RunContext ctx_;
};

void expect_same(const Outcome& with, const Outcome& without, const std::string& what) {
  EXPECT_EQ(with.status, without.status) << what;
  EXPECT_EQ(with.out, without.out) << what;
  EXPECT_EQ(with.err, without.err) << what;
  EXPECT_EQ(with.calls, without.calls) << what;
  EXPECT_EQ(with.marks, without.marks) << what;
}

int json_calls(const Outcome& o) {
  int n = 0;
  for (std::size_t at = 0; (at = o.calls.find("ttrend_pgin_json", at)) != std::string::npos; ++at) ++n;
  return n;
}

/// The history of tag "t": two binary files and a text file, 00:01 to 00:03.
void history(const Site& s) {
  s.trm("20240501000100.trm", "20240501000100");
  s.trm("20240501000200.trm", "20240501000200");
  s.csv("20240501000300.csv");
}

TEST(FileIndexRun, SameCallsMarksAndReportsWithAndWithoutTheIndex) {
  struct Case {
    const char* what;
    std::function<void(Site&)> change;          // between the first and the second run
    std::function<void(const Outcome&)> check;  // the second run, either way
    std::size_t second_reads;                   // files the second run reads with the index
    std::size_t third_reads;                    // and a third run after no change
  } cases[] = {
      {"unchanged history", [](Site&) {},
       [](const Outcome& o) {
         EXPECT_EQ(o.calls, "");
         EXPECT_THAT(o.out, HasSubstr("\"t\"" + std::string(31, ' ') + "0 ")) << o.out;
       },
       0, 0},
      {"new files",
       [](Site& s) {
         s.trm("20240501000400.trm", "20240501000400");
         s.trm("late.trm", "20240501000500");
       },
       [](const Outcome& o) {
         EXPECT_EQ(json_calls(o), 2) << o.calls;
         EXPECT_THAT(o.marks, HasSubstr("t=2024-05-01T00:05:00+00:00")) << o.marks;
       },
       2, 0},
      {"rewritten in place with the modification time set back",
       [](Site& s) {
         const fs::path f = s.tag() / "20240501000200.trm";
         const auto mtime = fs::last_write_time(f);
         s.trm("20240501000200.trm", "20240501000900");  // same size, same inode, a later measurement
         fs::last_write_time(f, mtime);
       },
       [](const Outcome& o) {
         EXPECT_EQ(json_calls(o), 1) << o.calls;
         EXPECT_THAT(o.calls, HasSubstr("2024-05-01T00:09:00Z")) << o.calls;
       },
       1, 0},
      {"an old file cut short",
       [](Site& s) {
         const fs::path f = s.tag() / "20240501000100.trm";
         fs::resize_file(f, 100);
       },
       [](const Outcome& o) {
         EXPECT_EQ(o.status, picker::INCOMPLETE_STATUS);
         EXPECT_EQ(o.err,
                   "SET ASIDE: \"root/data/t/20240501000100.trm\": binary measurement file "
                   "\"<install>/root/data/t/20240501000100.trm\" is 100 bytes long, shorter than its 512-byte header\n")
             << o.err;
         EXPECT_EQ(o.calls, "");
       },
       1, 0},  // the index keeps the file set aside while it stays unchanged: it is not read again
      {"a vanished file", [](Site& s) { fs::remove(s.tag() / "20240501000200.trm"); },
       [](const Outcome& o) {
         EXPECT_EQ(o.calls, "");
         EXPECT_EQ(o.err, "");
       },
       0, 0},
      {"a renamed file", [](Site& s) { fs::rename(s.tag() / "20240501000300.csv", s.tag() / "20240501000700.csv"); },
       [](const Outcome& o) {
         EXPECT_EQ(json_calls(o), 1) << o.calls;
         EXPECT_THAT(o.calls, HasSubstr("2024-05-01T00:07:00Z")) << o.calls;
       },
       1, 0},
      {"a damaged index file",
       [](Site& s) {
         const fs::path f = s.path() / "picker_index/t.idx";
         std::string bytes = read_bytes(f);
         bytes[bytes.size() / 2] ^= 0x04;
         write_bytes(f, bytes);
       },
       [](const Outcome& o) {
         EXPECT_EQ(o.calls, "");
         EXPECT_EQ(o.err, "");
       },
       3, 0},
      {"an index file cut short", [](Site& s) { fs::resize_file(s.path() / "picker_index/t.idx", 30); },
       [](const Outcome& o) { EXPECT_EQ(o.err, ""); }, 3, 0},
      {"the index folder deleted", [](Site& s) { fs::remove_all(s.path() / "picker_index"); },
       [](const Outcome& o) { EXPECT_EQ(o.calls, ""); }, 3, 0},
      {"the tag folder replaced by another with the same names",
       [](Site& s) {
         fs::rename(s.tag(), s.path() / "old_t");
         s.trm("20240501000100.trm", "20240501001100");
         s.trm("20240501000200.trm", "20240501001200");
         s.csv("20240501000300.csv");
       },
       [](const Outcome& o) {
         EXPECT_EQ(json_calls(o), 2) << o.calls;  // the text file's name still says 00:03
         EXPECT_THAT(o.marks, HasSubstr("t=2024-05-01T00:12:00+00:00")) << o.marks;
       },
       3, 0},
  };
  for (const auto& c : cases) {
    Outcome second[2];
    for (bool with_index : {true, false}) {
      ScopedTz tz("UTC");
      Site s;
      history(s);
      Site::settle();
      Outcome first = s.run(with_index);
      EXPECT_EQ(first.status, 0) << c.what << first.err;
      EXPECT_EQ(json_calls(first), 3) << c.what << first.calls;
      EXPECT_EQ(first.stats.read, 3u) << c.what;
      c.change(s);
      Site::settle();
      second[with_index] = s.run(with_index);
      c.check(second[with_index]);
      Outcome third = s.run(with_index);
      EXPECT_EQ(third.calls, "") << c.what;
      if (with_index) {
        EXPECT_EQ(second[1].stats.read, c.second_reads) << c.what;
        EXPECT_EQ(third.stats.read, c.third_reads) << c.what;
        EXPECT_EQ(third.stats.reused + third.stats.read, third.stats.listed) << c.what;
      } else {
        EXPECT_EQ(second[0].stats.read, second[0].stats.listed) << c.what;
      }
    }
    expect_same(second[1], second[0], c.what);
  }
}

TEST(FileIndexRun, AnotherTimeZoneRuleSetMakesOldFilesNewAsWithoutTheIndex) {
  Outcome second[2];
  for (bool with_index : {true, false}) {
    std::optional<ScopedTz> tz;
    tz.emplace("UTC");
    Site s;
    history(s);
    Site::settle();
    Outcome first = s.run(with_index);
    ASSERT_EQ(json_calls(first), 3);
    // Four hours west of UTC: 00:01 local is 04:01 UTC, later than the mark.
    tz.emplace("<-04>4");
    second[with_index] = s.run(with_index);
    EXPECT_EQ(json_calls(second[with_index]), 3) << second[with_index].calls;
    EXPECT_THAT(second[with_index].calls, HasSubstr("2024-05-01T04:01:00Z"));
    EXPECT_THAT(second[with_index].marks, HasSubstr("t=2024-05-01T04:03:00+00:00"));
    if (with_index) {
      EXPECT_EQ(second[1].stats.read, 3u);
      EXPECT_EQ(s.run(true).stats.read, 0u) << "the index is rebuilt under the new rules";
    }
  }
  expect_same(second[1], second[0], "another time zone");
}

TEST(FileIndexRun, OneIndexFilePerTagOutsideTheControlFolder) {
  ScopedTz tz("UTC");
  Site s;
  history(s);
  s.trm("20240501000100.trm", "20240501000100", "picker_index");  // a tag may have any name
  s.trm("20240501000100.trm", "20240501000100", "t.idx");
  Site::settle();
  Outcome o = s.run(true);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.marks,
            "picker_index=2024-05-01T00:01:00+00:00\nt=2024-05-01T00:03:00+00:00\nt.idx=2024-05-01T00:01:00+00:00\n");
  std::set<std::string> files;
  for (const auto& e : fs::directory_iterator(s.path() / "picker_index")) files.insert(e.path().filename().string());
  EXPECT_EQ(files, (std::set<std::string>{"picker_index.idx", "t.idx", "t.idx.idx"}));
  EXPECT_EQ(s.run(true).stats.read, 0u);
}

TEST(FileIndexRun, ReadingOnThePoolGivesWhatASerialRunGives) {
  // Enough files for the pool, two of them unreadable: both are set aside,
  // in listing order, as a serial run does, and every other file is handed
  // over.
  ScopedTz tz("UTC");
  Site s(8);
  for (int i = 0; i < 100; ++i) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "202405%02d%02d%02d00", 1 + i / 24, i % 24, i % 60);
    s.trm(std::string(stamp) + ".trm", stamp);
  }

  picker::RunContext listing;
  listing.work_dir = s.path();
  const std::vector<std::string> listed = picker::find_data(listing, "root/data/t");
  ASSERT_EQ(listed.size(), 100u);
  for (std::size_t at : {std::size_t(40), std::size_t(80)}) fs::resize_file(s.path() / listed[at], 10);
  Site::settle();
  Outcome outcome[2];
  for (unsigned threads : {1u, 8u}) {
    Outcome& o = outcome[threads > 1];
    o = s.run_from_scratch(threads);
    EXPECT_EQ(o.status, picker::INCOMPLETE_STATUS);
    const std::size_t first = o.err.find(listed[40] + "\" is 10 bytes long");
    EXPECT_NE(first, std::string::npos) << o.err;
    EXPECT_GT(o.err.find(listed[80] + "\" is 10 bytes long"), first) << o.err;
    EXPECT_EQ(json_calls(o), 98);
    fs::remove(s.path() / picker::SET_ASIDE_FILE);
  }
  expect_same(outcome[1], outcome[0], "8 threads against 1");

  // Without the broken files, the same calls in the same order either way.
  fs::remove(s.path() / listed[40]);
  fs::remove(s.path() / listed[80]);
  for (unsigned threads : {1u, 8u}) {
    outcome[threads > 1] = s.run_from_scratch(threads);
    EXPECT_EQ(json_calls(outcome[threads > 1]), 98);
    EXPECT_EQ(outcome[threads > 1].stats.read, 98u);
  }
  expect_same(outcome[1], outcome[0], "8 threads against 1, all readable");
}

/// `count` binary files in `folder`, an hour apart from 2024-05-01 00:00.
void hourly_files(const fs::path& folder, int count) {
  for (int i = 0; i < count; ++i) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "202405%02d%02d0000", 1 + i / 24, i % 24);
    write_bytes(folder / (std::string(stamp) + ".trm"), trm_file("D", stamp, {}));
  }
}

TEST(FileIndexRun, ReadingTheNextTagAheadGivesWhatASerialRunGives) {
  // Without tag scripts, the next tag's files are read while a tag's calls
  // and mark are made. A broken file in the second tag (in listing order)
  // is set aside while that tag is gathered, after the first tag's mark and
  // end line, and the runs give what a serial run (one thread: nothing read
  // ahead) gives.
  ScopedTz tz("UTC");
  Site s;
  s.without_tag_scripts();
  for (const char* tag : {"a", "b", "c"}) hourly_files(s.tag(tag), 100);
  std::vector<std::string> order;
  for (const auto& e : fs::directory_iterator(s.path() / "root/data")) order.push_back(e.path().filename().string());
  ASSERT_EQ(order.size(), 3u);
  picker::RunContext listing;
  listing.work_dir = s.path();
  const std::vector<std::string> second = picker::find_data(listing, "root/data/" + order[1]);
  ASSERT_EQ(second.size(), 100u);
  fs::resize_file(s.path() / second[50], 10);
  Site::settle();

  Outcome outcome[2];
  for (unsigned threads : {1u, 8u}) {
    Outcome& o = outcome[threads > 1];
    o = s.run_from_scratch(threads);
    EXPECT_EQ(o.status, picker::INCOMPLETE_STATUS);
    EXPECT_THAT(o.err, HasSubstr(second[50] + "\" is 10 bytes long")) << o.err;
    EXPECT_EQ(o.marks, "a=2024-05-05T03:00:00+00:00\nb=2024-05-05T03:00:00+00:00\nc=2024-05-05T03:00:00+00:00\n")
        << "every tag goes on";
    for (const std::string& tag : order) EXPECT_THAT(o.out, HasSubstr("# start processing \"" + tag + "\"")) << o.out;
    fs::remove(s.path() / picker::SET_ASIDE_FILE);
  }
  expect_same(outcome[1], outcome[0], "8 threads against 1, a broken file");
  EXPECT_EQ(outcome[1].stats.read, outcome[0].stats.read);

  // Mended: every tag handed over, then with the index kept nothing new.
  fs::remove(s.path() / second[50]);
  for (bool keep_index : {false, true}) {
    for (unsigned threads : {1u, 8u}) {
      s.read_threads(threads);
      if (!keep_index) fs::remove_all(s.path() / "control");
      Site::settle();
      outcome[threads > 1] = s.run(keep_index);
    }
    const std::string what = keep_index ? "nothing new, index kept" : "all new";
    expect_same(outcome[1], outcome[0], what);
    EXPECT_EQ(outcome[1].stats.listed, outcome[0].stats.listed) << what;
    EXPECT_THAT(outcome[1].marks, HasSubstr(order[2] + "=2024-05-05T03:00:00+00:00")) << what;
  }
}

}  // namespace
