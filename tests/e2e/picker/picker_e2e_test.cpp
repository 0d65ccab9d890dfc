// Runs the built trm_trend_picker in a fresh install folder with real bash
// plug-in scripts that record their calls.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <regex>

#include "support/lines.hpp"
#include "support/temp_dir.hpp"
#include "tools/sample_maker.hpp"
#include "util/file_lock.hpp"
#include "util/process.hpp"

namespace {

using testing::HasSubstr;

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
    tools::write_series(dir / "root/data" / tag, tools::SampleKind::Trm, tools::SampleSpec(),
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
