// Runs the built trm_trend_picker in a fresh install folder with real bash
// plug-in scripts that record their calls.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <limits>
#include <regex>
#include <thread>

#include "support/lines.hpp"
#include "support/started.hpp"
#include "support/temp_dir.hpp"
#include "tools/sample_maker.hpp"
#include "util/file_lock.hpp"
#include "util/process.hpp"
#include "util/time_util.hpp"

namespace {

using testing::HasSubstr;
using testing::Not;

using testing_support::read_bytes;
using testing_support::TempDir;
using testing_support::write_bytes;
using testing_support::write_script;

using testing_support::CALL_RECORDER;

struct InstallFolder {
  TempDir dir;
  InstallFolder() {
    write_bytes(dir / "trm_trend_linux.conf", "root   # data root\n# utc or local\n# age\n# backups\n");
    std::filesystem::create_directories(dir / "root/data");
  }
  void samples(const std::string& tag, const char* start, int count, int step = 1800) {
    std::filesystem::create_directories(dir / "root/data" / tag);
    tools::write_series(dir / "root/data" / tag, tools::SampleKind::Trm, tools::SampleShape(),
                        tools::parse_time_stamp(start), count, step);
  }
  void all_recorders() {
    for (const char* s :
         {"ttrend_pgin_open", "ttrend_pgin_csvhdr", "ttrend_pgin_json", "ttrend_pgin_csvdata", "ttrend_pgin_close"})
      write_script(dir / (std::string(s) + ".sh"), CALL_RECORDER);
  }
  util::ProcessResult run(std::vector<std::string> args = {}, const char* tz = "Europe/Berlin") {
    util::RunOptions o;
    o.cwd = dir.path();
    o.env = {std::string("TZ=") + tz};
    return util::run_process(TRM_TREND_PICKER_BIN, args, o);
  }
  std::string calls() const {
    return std::filesystem::exists(dir / "calls.log") ? read_bytes(dir / "calls.log") : std::string();
  }
};

using testing_support::lines_of;

TEST(PickerE2E, CallOrderOutputLinesAndMarks) {
  InstallFolder in;
  in.all_recorders();
  in.samples("pump1", "20240331013000", 3, 1800);  // 01:30 and 02:00 local (+01:00), 02:30 in the gap reads as +01:00
  auto r = in.run();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  auto calls = lines_of(in.calls());
  ASSERT_EQ(calls.size(), 1u + 1u + 6u + 1u) << in.calls();
  EXPECT_EQ(calls[0], "ttrend_pgin_open");
  EXPECT_TRUE(calls[1].starts_with("ttrend_pgin_csvhdr <pump1> <\xEF\xBB\xBFTag,MeasureTime,UTC_Offset,Ident,"));
  const char* utc[] = {"2024-03-31T00:30:00Z", "2024-03-31T01:00:00Z", "2024-03-31T01:30:00Z"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(calls[2 + 2 * i].starts_with(
        std::string("ttrend_pgin_json <pump1> <{\"Tag\":\"pump1\",\"MeasureTime\":\"") + utc[i] + "\""))
        << calls[2 + 2 * i];
    EXPECT_TRUE(calls[3 + 2 * i].starts_with("ttrend_pgin_csvdata <pump1> <pump1,")) << calls[3 + 2 * i];
  }
  EXPECT_EQ(calls[8], "ttrend_pgin_close");
  EXPECT_EQ(read_bytes(in.dir / "control/pump1"), "2024-03-31T01:30:00+00:00\n");

  auto out = lines_of(r.out);
  ASSERT_EQ(out.size(), 11u) << r.out;
  EXPECT_EQ(out[0], "# trm_trend_picker setting:");
  EXPECT_EQ(out[1], "data_dir  \"root/data/pump1\"");
  EXPECT_TRUE(out[2] == "csv time  CET" || out[2] == "csv time  CEST") << out[2];
  EXPECT_EQ(out[3], "");
  EXPECT_EQ(out[4], std::string(54, ' ') + "(local TZ)  (UTC)      (sec)");
  EXPECT_EQ(out[5], std::string(19, ' ') + "tag" + std::string(28, ' ') + "rows hh:mm:ss last_proc & elapsed");
  EXPECT_TRUE(std::regex_match(
      out[6], std::regex("# start processing \"pump1\" {24}   3 \\d\\d:\\d\\d:\\d\\d 1970/01/01 00:00:00")))
      << out[6];
  EXPECT_TRUE(std::regex_match(out[7], std::regex("#       ended {42}\\d\\d:\\d\\d:\\d\\d \\d+\\.\\d{3}"))) << out[7];
  EXPECT_EQ(out[8], "");
  EXPECT_EQ(out[9], "commandline: ./ttrend_pgin_close.sh");
  EXPECT_EQ(out[10], "");

  // a second run finds nothing new, shows the mark and calls only open and close
  std::filesystem::remove(in.dir / "calls.log");
  r = in.run();
  EXPECT_EQ(in.calls(), "ttrend_pgin_open\nttrend_pgin_close\n");
  EXPECT_THAT(r.out, HasSubstr("\"pump1\"                           0 ")) << r.out;
  EXPECT_THAT(r.out, HasSubstr(" 2024/03/31 01:30:00\n")) << r.out;
}

TEST(PickerE2E, OpeningScriptRunsBeforeTheControlFolderAndTheConfiguration) {
  InstallFolder in;
  in.samples("t", "20240501120000", 1);
  std::filesystem::remove(in.dir / "trm_trend_linux.conf");
  // the opening script sees no control folder and may still write the configuration
  write_script(in.dir / "ttrend_pgin_open.sh",
               "#!/bin/bash\n[ -e control ] && echo control-exists >> calls.log\n"
               "printf 'root\\nutc\\n' > trm_trend_linux.conf\necho open >> calls.log\n");
  auto r = in.run();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(in.calls(), "open\n");
  EXPECT_EQ(r.err, "");
  EXPECT_THAT(r.out, HasSubstr("csv time  UTC\n")) << r.out;
  EXPECT_TRUE(std::filesystem::exists(in.dir / "control/t"));
}

TEST(PickerE2E, FailingScriptKeepsMarksAndLaterTagsUntouched) {
  InstallFolder in;
  in.all_recorders();
  for (const char* tag : {"a", "b", "c"}) in.samples(tag, "20240501120000", 2);
  // the CSV data script fails for the second record of tag "b"
  write_script(
      in.dir / "ttrend_pgin_csvdata.sh",
      std::string(CALL_RECORDER) +
          "[ \"$1\" = b ] && [ -f b_once ] && { echo bad row; exit 7; }\n[ \"$1\" = b ] && touch b_once\nexit 0\n");
  auto r = in.run({}, "UTC");
  EXPECT_EQ(r.status, 65) << "a tag failed";
  EXPECT_THAT(r.err, HasSubstr("!! Error in subprocess,\nrc = 7\ncommandline:\n./ttrend_pgin_csvdata.sh 'b' 'b,"))
      << r.err;
  EXPECT_THAT(r.err, HasSubstr("stdout:\nbad row\n\nstderr:\n\n")) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Uncaught exception: Error in child process\n")) << r.err;
  std::string calls = in.calls();
  EXPECT_TRUE(calls.ends_with("ttrend_pgin_close\n"));
  // listing order decides which tags came before "b"
  bool a_done = std::filesystem::exists(in.dir / "control/a"), c_done = std::filesystem::exists(in.dir / "control/c");
  EXPECT_FALSE(std::filesystem::exists(in.dir / "control/b"));
  EXPECT_EQ(a_done, calls.find("<a>") != std::string::npos && calls.find("<a>") < calls.find("<b>"));
  EXPECT_EQ(c_done, calls.find("<c>") != std::string::npos && calls.find("<c>") < calls.find("<b>"));
  EXPECT_EQ(std::regex_search(r.out, std::regex("\"b\".*\n#       ended")), false) << r.out;
}

TEST(PickerE2E, FailureTableExitStatuses) {
  struct Case {
    const char* what;
    const char* conf;  // nullptr: no file
    std::vector<std::string> args;
    const char* close;
    int status;
    const char* out_part;
    const char* err_part;
  } cases[] = {
      {"help", "root\n", {"--help"}, "exit 0", 0, "source data directory/folder", ""},
      {"usage", "root\n", {"a", "b"}, "exit 0", 2, "", "error"},
      {"data root",
       "nope\n",
       {"-h"},
       "exit 0",
       255,
       "",
       "CONFIG ERROR: data_root(\"nope/data\") is not a directory\n\n"},
      {"data_dir", "root\n", {"nope"}, "exit 0", 255, "", "ARG ERROR: data_dir(\"nope\") is not a directory\n\n"},
      {"no tags", "root\n", {}, "exit 0", 255, "ERROR: No valid subdir/subfolder found under \"root/data\"\n", ""},
      {"no conf",
       nullptr,
       {},
       "exit 0",
       65,
       "",
       "CONFIG WARNING: config file(\"trm_trend_linux.conf\") not found\n\nUncaught exception: "},
      {"close fails", "root\n", {"-h"}, "echo closing; exit 9", 1, "", "rc = 9\n"},
  };
  for (const auto& c : cases) {
    InstallFolder in;
    if (c.conf)
      write_bytes(in.dir / "trm_trend_linux.conf", c.conf);
    else
      std::filesystem::remove(in.dir / "trm_trend_linux.conf");
    write_script(in.dir / "ttrend_pgin_open.sh", CALL_RECORDER);
    write_script(in.dir / "ttrend_pgin_close.sh", std::string(CALL_RECORDER) + c.close + "\n");
    auto r = in.run(c.args);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
    EXPECT_EQ(in.calls(), "ttrend_pgin_open\nttrend_pgin_close\n") << c.what;
    EXPECT_THAT(r.out, HasSubstr(c.out_part)) << c.what << "\n" << r.out;
    EXPECT_THAT(r.err, HasSubstr(c.err_part)) << c.what << "\n" << r.err;
    if (c.status == 1) {
      EXPECT_TRUE(r.err.ends_with("Error in child process\n")) << r.err;
    }
  }
}

TEST(PickerE2E, WithoutScriptsMarksAdvanceAndUtcRows) {
  InstallFolder in;
  write_bytes(in.dir / "trm_trend_linux.conf", "root\nUTC\n");
  in.samples("t1", "20241103013000", 2, 3600);  // New York: 01:30 (fold, EDT) and 02:30 (EST)
  auto r = in.run({}, "America/New_York");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("csv time  UTC\n"));
  EXPECT_EQ(read_bytes(in.dir / "control/t1"), "2024-11-03T07:30:00+00:00\n");

  // with a CSV data script, rows carry UTC and offset 0.0
  write_script(in.dir / "ttrend_pgin_csvdata.sh", CALL_RECORDER);
  std::filesystem::remove(in.dir / "control/t1");
  in.run({}, "America/New_York");
  EXPECT_THAT(in.calls(), HasSubstr("<t1,2024/11/03 05:30:00,0.0,TRM-0001,20241103013000.trm,")) << in.calls();
  EXPECT_THAT(in.calls(), HasSubstr("<t1,2024/11/03 07:30:00,0.0,")) << in.calls();
}

}  // namespace

namespace {

// While another run holds the install folder's lock a picker run does
// nothing at all: no script, no mark, no control folder; it says so in one
// line and ends with the busy status. Once the lock is free the next run
// does the work.
TEST(PickerE2E, ABusyInstallFolderMakesTheRunDoNothing) {
  InstallFolder in;
  in.all_recorders();
  in.samples("pump1", "20240501120000", 2);
  {
    util::FileLock other = util::try_lock_file(in.dir / "trm_run.lock");
    ASSERT_TRUE(other.held());
    auto r = in.run();
    EXPECT_EQ(r.status, 75);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "BUSY: the install folder \"" + in.dir.path().string() +
                         "\" is in use by another run; this run does nothing and leaves the work to the next one\n");
    EXPECT_EQ(in.calls(), "");
    EXPECT_FALSE(std::filesystem::exists(in.dir / "control"));
  }
  auto r = in.run();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines_of(in.calls()).size(), 7u) << in.calls();
  EXPECT_TRUE(std::filesystem::exists(in.dir / "control/pump1"));
}

// The scripts get the run's lock: its handle, named in TRM_RUN_LOCK_FD,
// holds the lock that the picker holds.
TEST(PickerE2E, ThePluginScriptsInheritTheRunsLock) {
  InstallFolder in;
  in.samples("pump1", "20240501120000", 1);
  write_script(in.dir / "ttrend_pgin_close.sh",
               "#!/bin/bash\nflock -n \"$TRM_RUN_LOCK_FD\" && echo inherited\n"
               "flock -n trm_run.lock true || echo others-wait\n");
  auto r = in.run({}, "UTC");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("inherited\nothers-wait\n")) << r.out << r.err;
}

}  // namespace

namespace {

tools::SampleShape with_value(const std::string& key, double value) {
  tools::SampleShape shape;
  for (auto& [k, v] : shape.values)
    if (k == key) v = value;
  return shape;
}

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
  return n;
}

// Files that no run can read, as they turn up at real sites: each is set
// aside once (named on standard error with the reader's reason, one line in
// picker_set_aside.txt, status 65) while every other file of its tag and of
// the other tags goes out; no NaN or Infinity reaches a plug-in script, and
// the next run passes over the file without a word.
TEST(PickerE2E, UnreadableFilesAreSetAsideOnceAndEverythingElseGoesOut) {
  struct Case {
    const char* what;
    const char* name;  // in tag "pump", between its two good files
    std::function<void(const std::filesystem::path&)> make;
    const char* reason;
  } cases[] = {
      {"100 random bytes", "20240501123000.trm",
       [](const std::filesystem::path& f) {
         std::string bytes(100, '\0');
         for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 37 + 11);
         write_bytes(f, bytes);
       },
       "is 100 bytes long, shorter than its 512-byte header"},
      {"NaN in a binary header", "20240501123000.trm",
       [](const std::filesystem::path& f) {
         tools::SampleShape shape = with_value("Dev_Tmp", std::numeric_limits<double>::quiet_NaN());
         tools::write_series(f.parent_path(), tools::SampleKind::Trm, shape, tools::parse_time_stamp("20240501123000"),
                             1, 0);
       },
       "value of Dev_Tmp is not a finite number (nan)"},
      {"Infinity in a binary header", "20240501123000.trm",
       [](const std::filesystem::path& f) {
         tools::SampleShape shape = with_value("VelRmsX", std::numeric_limits<double>::infinity());
         tools::write_series(f.parent_path(), tools::SampleKind::Trm, shape, tools::parse_time_stamp("20240501123000"),
                             1, 0);
       },
       "value of VelRmsX is not a finite number (inf)"},
      {"1e999 in a text file", "20240501123000.csv",
       [](const std::filesystem::path& f) {
         tools::write_series(f.parent_path(), tools::SampleKind::Csv, tools::SampleShape(),
                             tools::parse_time_stamp("20240501123000"), 1, 0);
         std::string text = read_bytes(f);
         text.replace(text.find("Vdd3V3,3.3"), 10, "Vdd3V3,1e999");
         write_bytes(f, text);
       },
       "value of Vdd3V3 is not a finite number (\"1e999\")"},
      {"2 GB without a line end (truncate -s 2G)", "20240501123000.csv",
       [](const std::filesystem::path& f) {
         write_bytes(f, "");
         std::filesystem::resize_file(f, 2ULL << 30);
       },
       "line 1 is longer than 4096 bytes up to its second comma"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InstallFolder in;
    in.all_recorders();
    in.samples("pump", "20240501120000", 1);
    in.samples("pump", "20240501130000", 1);
    in.samples("fan", "20240501120000", 2);
    const std::filesystem::path bad = in.dir / "root/data/pump" / c.name;
    c.make(bad);
    auto r = in.run({}, "UTC");
    EXPECT_EQ(r.status, 65) << r.err;
    EXPECT_EQ(r.err, "SET ASIDE: \"root/data/pump/" + std::string(c.name) + "\": " + r.err.substr(r.err.find("\": ") + 3))
        << "one line";
    EXPECT_THAT(r.err, HasSubstr(c.reason)) << r.err;
    const std::string list = read_bytes(in.dir / "picker_set_aside.txt");
    EXPECT_TRUE(std::regex_match(list, std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\troot/data/pump/" +
                                                  std::string(c.name) + "\t[^\t\n]+\n")))
        << list;
    const std::string calls = in.calls();
    EXPECT_EQ(count_of(calls, "ttrend_pgin_json <pump>"), 2) << calls;
    EXPECT_EQ(count_of(calls, "ttrend_pgin_json <fan>"), 2) << calls;
    EXPECT_EQ(count_of(calls, "NaN") + count_of(calls, "Infinity") + count_of(calls, ",nan") + count_of(calls, ",inf"), 0)
        << calls;
    EXPECT_EQ(read_bytes(in.dir / "control/pump"), "2024-05-01T13:00:00+00:00\n") << "the tag went on past it";

    std::filesystem::remove(in.dir / "calls.log");
    r = in.run({}, "UTC");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(in.calls(), "ttrend_pgin_open\nttrend_pgin_close\n");
    EXPECT_EQ(read_bytes(in.dir / "picker_set_aside.txt"), list);
  }
}

// A tag folder named with 84 Japanese letters (252 bytes): the temporary
// names of its mark and index fit (its trend file would not: "<tag>.csv"
// passes 255 bytes, which these recording scripts never write). Each file
// goes out once, and the tag listed after it runs.
TEST(PickerE2E, ATagNameOfAlmost255BytesIsHandedOverOnce) {
  InstallFolder in;
  in.all_recorders();
  std::string tag;
  for (int i = 0; i < 84; ++i) tag += "\xE3\x83\x86";
  for (const std::string& t : {tag, std::string("next")}) in.samples(t, "20240501120000", 2);
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    std::filesystem::remove(in.dir / "calls.log");
    auto r = in.run({}, "UTC");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string calls = in.calls();
    EXPECT_EQ(count_of(calls, "ttrend_pgin_json <" + tag + ">"), run == 0 ? 2 : 0) << calls;
    EXPECT_EQ(count_of(calls, "ttrend_pgin_json <next>"), run == 0 ? 2 : 0) << calls;
    EXPECT_EQ(read_bytes(in.dir / "control" / tag), "2024-05-01T12:30:00+00:00\n");
  }
}

}  // namespace

namespace {

struct StopCase {
  const char* name;
  int signal;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

/// Starts the picker over 4 new records of "pump" whose second JSON call
/// says so (the file "ready"), then waits until the file "go" appears.
testing_support::Started start_with_the_second_json_call_waiting(InstallFolder& in) {
  in.all_recorders();
  in.samples("pump", "20240501120000", 4);
  write_script(in.dir / "ttrend_pgin_json.sh",
               std::string(CALL_RECORDER) +
                   "if [ \"$(grep -c '^ttrend_pgin_json' calls.log)\" = 2 ] && [ ! -e go ]; then\n"
                   "  touch ready\n  for i in $(seq 400); do [ -e go ] && break; sleep 0.05; done\nfi\n");
  return testing_support::Started({"/usr/bin/env", "-C", in.dir.path().string(), "TZ=UTC",
                                   "TRM_PICKER_SETTLE_SECONDS=0", TRM_TREND_PICKER_BIN},
                                  in.dir / "stopped");
}

/// Whether that call came within 10 s.
bool the_second_json_call_came(const InstallFolder& in) {
  for (int i = 0; i < 400 && !std::filesystem::exists(in.dir / "ready"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  return std::filesystem::exists(in.dir / "ready");
}

class PickerStop : public ::testing::TestWithParam<StopCase> {};

// SIGTERM (a shutdown, `timeout`) or SIGINT that comes while a record's
// plug-in calls run: the record's calls end, its mark is written, no later
// record is handed over, the closing script runs, and the process ends by
// the signal. The next run hands over the rest, each record once.
TEST_P(PickerStop, TheRunEndsAfterTheRecordInHandWithItsMarkAndTheClosingScript) {
  const StopCase& sc = GetParam();
  InstallFolder in;
  testing_support::Started run = start_with_the_second_json_call_waiting(in);
  ASSERT_TRUE(the_second_json_call_came(in)) << "the second record's JSON call never came";
  ASSERT_EQ(::kill(run.pid(), sc.signal), 0);
  write_bytes(in.dir / "go", "");
  EXPECT_EQ(run.wait(), -sc.signal) << run.err();
  EXPECT_EQ(run.err(), "STOP: " + std::string(sc.name) +
                           ": tag \"pump\" ends after 2 of its 4 new records; the next run hands over the rest\n");
  std::vector<std::string> calls = lines_of(in.calls());
  ASSERT_EQ(calls.size(), 7u) << in.calls();
  EXPECT_TRUE(calls[5].starts_with("ttrend_pgin_csvdata <pump> <pump,2024/05/01 12:30:00,")) << calls[5];
  EXPECT_EQ(calls[6], "ttrend_pgin_close");
  EXPECT_EQ(read_bytes(in.dir / "control/pump"), "2024-05-01T12:30:00+00:00\n");

  std::filesystem::remove(in.dir / "calls.log");
  auto r = in.run({}, "UTC");
  EXPECT_EQ(r.status, 0) << r.err;
  calls = lines_of(in.calls());
  ASSERT_EQ(calls.size(), 7u) << in.calls();
  EXPECT_THAT(calls[2], HasSubstr("\"MeasureTime\":\"2024-05-01T13:00:00Z\"")) << calls[2];
  EXPECT_THAT(calls[4], HasSubstr("\"MeasureTime\":\"2024-05-01T13:30:00Z\"")) << calls[4];
  EXPECT_EQ(read_bytes(in.dir / "control/pump"), "2024-05-01T13:30:00+00:00\n");
}

// SIGTERM sent to the whole process group (a shutdown, `timeout`, Ctrl-C in
// a terminal) reaches the running plug-in script too, which dies of it: its
// record is not handed over, the mark moves over the records before it, the
// closing script runs, and the next run hands over the rest, each once.
TEST(PickerE2E, AStopThatKillsTheRunningScriptKeepsTheRecordsBeforeIt) {
  InstallFolder in;
  testing_support::Started run = start_with_the_second_json_call_waiting(in);
  ASSERT_TRUE(the_second_json_call_came(in)) << "the second record's JSON call never came";
  ASSERT_EQ(::kill(-run.pid(), SIGTERM), 0) << "the picker leads its process group";
  EXPECT_EQ(run.wait(), -SIGTERM) << run.err();
  write_bytes(in.dir / "go", "");  // no JSON call of the next run waits
  EXPECT_THAT(run.err(), HasSubstr("!! Error in subprocess,\nrc = -15\n")) << run.err();
  EXPECT_THAT(run.err(), HasSubstr("STOP: SIGTERM: tag \"pump\" ends after 1 of its 4 new records; the next run "
                                   "hands over the rest\n"))
      << run.err();
  EXPECT_THAT(run.err(), Not(HasSubstr("Uncaught exception"))) << run.err();
  std::vector<std::string> calls = lines_of(in.calls());
  ASSERT_EQ(calls.size(), 6u) << in.calls();
  EXPECT_EQ(calls[5], "ttrend_pgin_close");
  EXPECT_EQ(read_bytes(in.dir / "control/pump"), "2024-05-01T12:00:00+00:00\n");

  std::filesystem::remove(in.dir / "calls.log");
  auto r = in.run({}, "UTC");
  EXPECT_EQ(r.status, 0) << r.err;
  calls = lines_of(in.calls());
  ASSERT_EQ(calls.size(), 9u) << in.calls();
  EXPECT_THAT(calls[2], HasSubstr("\"MeasureTime\":\"2024-05-01T12:30:00Z\"")) << calls[2];
  EXPECT_THAT(calls[6], HasSubstr("\"MeasureTime\":\"2024-05-01T13:30:00Z\"")) << calls[6];
  EXPECT_EQ(read_bytes(in.dir / "control/pump"), "2024-05-01T13:30:00+00:00\n");
}

INSTANTIATE_TEST_SUITE_P(Signals, PickerStop,
                         ::testing::Values(StopCase{"SIGTERM", SIGTERM}, StopCase{"SIGINT", SIGINT}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Files whose measurement time does not follow the order of arrival: one
// dated 2099 (a sensor clock wrong once) does not move the mark, so the
// later true files still go out; a file that arrives after newer ones (a
// gateway's buffer) or one dated 1969 is handed over late, once. Without
// the file index no old file counts as late: nothing goes out twice.
TEST(PickerE2E, FutureAndLateFilesAreNeitherLostNorRepeated) {
  InstallFolder in;
  in.all_recorders();
  in.samples("pump", "20240501120000", 2);
  in.samples("pump", "20990101000000", 1);
  auto r = in.run({}, "UTC");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "FUTURE: \"root/data/pump/20990101000000.trm\": measured at 2099-01-01T00:00:00Z, more than a day "
                   "after this run's clock; it is handed over once the clock has passed it\n");
  EXPECT_EQ(count_of(in.calls(), "ttrend_pgin_json <pump>"), 2) << in.calls();
  EXPECT_EQ(read_bytes(in.dir / "control/pump"), "2024-05-01T12:30:00+00:00\n");

  struct Step {
    const char* what;
    std::vector<const char*> arrive;
    std::vector<const char*> handed;  // measurement times of the JSON rows, in call order
    const char* mark;
  } steps[] = {
      {"later true files", {"20240501130000", "20240501133000"}, {"2024-05-01T13:00:00Z", "2024-05-01T13:30:00Z"},
       "2024-05-01T13:30:00+00:00\n"},
      {"a file from a gateway's buffer and one dated 1969",
       {"20240501110000", "19691231230000"},
       {"1969-12-31T23:00:00Z", "2024-05-01T11:00:00Z"},
       "2024-05-01T13:30:00+00:00\n"},
      {"nothing new", {}, {}, "2024-05-01T13:30:00+00:00\n"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    for (const char* stamp : step.arrive) in.samples("pump", stamp, 1);
    std::filesystem::remove(in.dir / "calls.log");
    r = in.run({}, "UTC");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("FUTURE: \"root/data/pump/20990101000000.trm\"")) << "named on every run";
    std::vector<std::string> handed;
    static const std::regex time_re("ttrend_pgin_json <pump> <\\{\"Tag\":\"pump\",\"MeasureTime\":\"([^\"]+)\"");
    const std::string calls = in.calls();
    for (std::sregex_iterator it(calls.begin(), calls.end(), time_re), end; it != end; ++it)
      handed.push_back((*it)[1].str());
    EXPECT_EQ(handed, std::vector<std::string>(step.handed.begin(), step.handed.end())) << calls;
    EXPECT_EQ(read_bytes(in.dir / "control/pump"), step.mark) << "the mark never moves back";
  }
  EXPECT_THAT(r.out, Not(HasSubstr("# late file"))) << r.out;

  // A tag never processed takes every file, also one from a clock reset to 1969.
  in.samples("reset", "19691231233000", 1);
  in.samples("reset", "20240501120000", 1);
  std::filesystem::remove(in.dir / "calls.log");
  r = in.run({"root/data/reset"}, "UTC");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count_of(in.calls(), "ttrend_pgin_json <reset>"), 2) << in.calls();
  EXPECT_EQ(read_bytes(in.dir / "control/reset"), "2024-05-01T12:00:00+00:00\n");

  // A lost index cannot tell late files from handled ones: none goes out again.
  std::filesystem::remove_all(in.dir / "picker_index");
  std::filesystem::remove(in.dir / "calls.log");
  r = in.run({}, "UTC");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count_of(in.calls(), "ttrend_pgin_json"), 0) << in.calls();
}

// A file measured a few seconds more than a day ahead of the clock waits,
// named on every run, while the true files of its tag go out; once the
// clock has come within a day of it, it goes out once and moves the mark.
// A true file that arrives after it, measured before its time, then goes
// out late, once: the jump of the mark loses nothing.
TEST(PickerE2E, AFileDatedAheadGoesOutOnceTheClockReachesItAndTheTrueFilesAfterItStill) {
  InstallFolder in;
  in.all_recorders();
  const auto now = static_cast<std::int64_t>(util::now_seconds());
  const std::int64_t ahead = now + 86400 + 3;
  const auto stamp = [](std::int64_t t) { return util::format_utc(t, "%Y%m%d%H%M%S"); };
  const auto iso = [](std::int64_t t) { return util::format_utc(t, "%Y-%m-%dT%H:%M:%S"); };
  const std::string ahead_file = "root/data/pump/" + stamp(ahead) + ".trm";
  in.samples("pump", stamp(now - 7200).c_str(), 1);
  in.samples("pump", stamp(ahead).c_str(), 1);
  struct Step {
    const char* what;
    std::int64_t arrives;  // 0: nothing arrives
    bool wait_for_clock;
    bool ahead_named;
    std::vector<std::int64_t> handed;
    std::int64_t mark;
  } steps[] = {
      {"the first run", 0, false, true, {now - 7200}, now - 7200},
      {"a true file while the clock is more than a day behind", now - 3600, false, true, {now - 3600}, now - 3600},
      {"the clock within a day of the file", 0, true, false, {ahead}, ahead},
      {"a true file measured before it", now - 1800, false, false, {now - 1800}, ahead},
      {"nothing new", 0, false, false, {}, ahead},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.arrives) in.samples("pump", stamp(step.arrives).c_str(), 1);
    if (step.wait_for_clock)
      while (util::now_seconds() <= static_cast<double>(ahead - 86400))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::filesystem::remove(in.dir / "calls.log");
    auto r = in.run({}, "UTC");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("FUTURE: \"" + ahead_file + "\"") != std::string::npos, step.ahead_named) << r.err;
    std::vector<std::string> handed, want;
    static const std::regex time_re("ttrend_pgin_json <pump> <\\{\"Tag\":\"pump\",\"MeasureTime\":\"([^\"]+)Z\"");
    const std::string calls = in.calls();
    for (std::sregex_iterator it(calls.begin(), calls.end(), time_re), end; it != end; ++it)
      handed.push_back((*it)[1].str());
    for (std::int64_t t : step.handed) want.push_back(iso(t));
    EXPECT_EQ(handed, want) << calls;
    EXPECT_EQ(read_bytes(in.dir / "control/pump"), iso(step.mark) + "+00:00\n");
  }
}

}  // namespace

namespace {

// The settle time: files a moment old wait for a later run under the
// default ten minutes; TRM_PICKER_SETTLE_SECONDS (for tests) sets another,
// and a value that does not read as seconds is named and the default kept.
TEST(PickerE2E, TheSettleTimeAndItsTestSetting) {
  struct Case {
    const char* value;  // nullptr: not set
    int handed;
    const char* err;
  } cases[] = {
      {nullptr, 0, ""},
      {"0", 2, ""},
      {"3.6e3", 0, ""},
      {"abc", 0,
       "CONFIG WARNING: TRM_PICKER_SETTLE_SECONDS(\"abc\") is no number of seconds; the settle time stays 600 s\n\n"},
      {"-1", 0,
       "CONFIG WARNING: TRM_PICKER_SETTLE_SECONDS(\"-1\") is no number of seconds; the settle time stays 600 s\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(not set)");
    InstallFolder in;
    in.all_recorders();
    in.samples("pump", "20240501120000", 2);
    util::RunOptions o;
    o.cwd = in.dir.path();
    std::vector<std::string> args = {"-u", "TRM_PICKER_SETTLE_SECONDS", "TZ=UTC"};
    if (c.value) args.push_back(std::string("TRM_PICKER_SETTLE_SECONDS=") + c.value);
    args.push_back(TRM_TREND_PICKER_BIN);
    auto r = util::run_process("/usr/bin/env", args, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(count_of(in.calls(), "ttrend_pgin_json <pump>"), c.handed) << in.calls();
    if (c.handed == 0) {
      EXPECT_THAT(r.out, HasSubstr("# waiting for \"root/data/pump/20240501120000.trm\" and 1 more: changed ")) << r.out;
      EXPECT_FALSE(std::filesystem::exists(in.dir / "control/pump"));
    }
  }
}

}  // namespace
