#include "picker/picker_run.hpp"
#include "picker/gather.hpp"
#include "picker/set_aside.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <sstream>

#include "fixtures.hpp"
#include "run_fixture.hpp"
#include "support/lines.hpp"
#include "support/temp_dir.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace {

using testing::HasSubstr;

using picker_test::Install;
using picker_test::ScopedTz;
using picker_test::trm_file;
using testing_support::read_bytes;
using testing_support::TempDir;
using testing_support::write_bytes;
using testing_support::write_script;

TEST(GetConf, LinesCommentsAndErrors) {
  struct Case {
    std::optional<std::string> text;
    std::optional<std::string> folder;
    bool utc;
    int exit;  // 0: returns
    const char* err;
  } cases[] = {
      {std::nullopt, std::nullopt, false, 0, "CONFIG WARNING: config file(\"trm_trend_linux.conf\") not found\n\n"},
      {"\n  \n", std::nullopt, false, 0, ""},
      {"root # data root\n# csv time\n# age\n# backups\n", "root/data", false, 0, ""},
      {"\n\nroot\nUtC  # utc wanted\n", "root/data", true, 0, ""},
      {"root\nutc+01:00\n", "root/data", false, 0, ""},
      {"root\r\nUTC\r\n", "root/data", true, 0, ""},
      {"# only a comment\nutc\n", "data", true, 0, ""},
      {"nowhere\n", std::nullopt, false, -1, "CONFIG ERROR: data_root(\"nowhere/data\") is not a directory\n\n"},
      // The system would see only "root" of "root\0junk": a NUL names no folder.
      {std::string("root\0junk\n", 10), std::nullopt, false, -1,
       "CONFIG ERROR: data_root(\"root\\x00junk/data\") is not a directory\n\n"},
  };
  for (const auto& c : cases) {
    Install in;
    std::filesystem::create_directories(in.dir / "root" / "data");
    std::filesystem::create_directories(in.dir / "data");
    if (c.text) in.conf(*c.text);
    try {
      picker::Conf conf = picker::get_conf(in.ctx);
      EXPECT_EQ(c.exit, 0);
      EXPECT_EQ(conf.data_folder, c.folder) << c.text.value_or("(none)");
      EXPECT_EQ(conf.csv_time_utc, c.utc) << c.text.value_or("(none)");
    } catch (const trend::Exit& e) {
      EXPECT_EQ(e.status, c.exit);
    }
    EXPECT_EQ(in.err.str(), c.err);
  }
}

TEST(ArgParser, SelectsTagFolders) {
  Install in;
  in.conf("root\n");
  for (const char* d : {"b", "a", "+plus_x", "+PLUS_y", "c"})
    std::filesystem::create_directories(in.dir / "root/data" / d);
  write_bytes(in.dir / "root/data/file.trm", "");
  auto a = picker::read_run_settings(in.ctx, {});
  std::sort(a.data_dir.begin(), a.data_dir.end());
  EXPECT_EQ(a.data_dir, (std::vector<std::string>{"root/data/a", "root/data/b", "root/data/c"}));

  a = picker::read_run_settings(in.ctx, {"root/data/+plus_x/"});
  EXPECT_EQ(a.data_dir, std::vector<std::string>{"root/data/+plus_x/"});
  EXPECT_EQ(picker::build_tag_map(a).at(0).first, "+plus_x");

  struct Case {
    std::vector<std::string> args;
    int status;
    const char* out_part;
    const char* err_part;
  } cases[] = {
      {{"--help"}, 0, "Pick up trends from tremola measurenemt data", ""},
      {{"-h"}, 0, "source data directory/folder", ""},
      {{"a", "b"}, 2, "", "trm_trend_picker: error:"},
      {{"--bogus"}, 2, "", "Usage:"},
      {{"missing"}, -1, "", "ARG ERROR: data_dir(\"missing\") is not a directory\n\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream().swap(in.out);
    std::ostringstream().swap(in.err);
    try {
      picker::read_run_settings(in.ctx, c.args);
      ADD_FAILURE() << c.args[0];
    } catch (const trend::Exit& e) {
      EXPECT_EQ(e.status, c.status) << c.args[0];
    }
    EXPECT_THAT(in.out.str(), HasSubstr(c.out_part)) << in.out.str();
    EXPECT_THAT(in.err.str(), HasSubstr(c.err_part)) << in.err.str();
  }

  Install empty;
  empty.conf("root\n");
  std::filesystem::create_directories(empty.dir / "root/data/+plus_only");
  EXPECT_THROW(picker::read_run_settings(empty.ctx, {}), trend::Exit);
  EXPECT_EQ(empty.out.str(), "ERROR: No valid subdir/subfolder found under \"root/data\"\n");
}

// A gateway's share may let others make entries in the data folder: a link
// that another user made there is not followed (it could point the run at
// any folder that root may read), and is named; a link that this user or
// root made is a tag folder like any other.
TEST(ArgParser, ALinkThatAnotherUserMadeInTheDataFolderIsNoTagFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a link another owner";
  Install in;
  in.conf("root\n");
  std::filesystem::create_directories(in.dir / "root/data/real");
  std::filesystem::create_directories(in.dir / "elsewhere");
  in.trm("real", "20240501000100");
  std::filesystem::create_directory_symlink(in.dir / "elsewhere", in.dir / "root/data/own");
  std::filesystem::create_directory_symlink(in.dir / "elsewhere", in.dir / "root/data/planted");
  ASSERT_EQ(::lchown((in.dir / "root/data/planted").c_str(), 65534, 65534), 0);
  auto a = picker::read_run_settings(in.ctx, {});
  EXPECT_THAT(a.data_dir, testing::UnorderedElementsAre("root/data/real", "root/data/own"));
  EXPECT_EQ(in.err.str(),
            "SKIPPED: \"root/data/planted\" is a symbolic link that another user made (uid 65534); it is not followed\n");
  // Named on the command line, a folder is the user's own choice.
  std::ostringstream().swap(in.err);
  a = picker::read_run_settings(in.ctx, {"root/data/planted"});
  EXPECT_EQ(a.data_dir, std::vector<std::string>{"root/data/planted"});
  EXPECT_EQ(in.err.str(), "");
}

TEST(FetchData, NewFilesSortedStablyAfterTheMark) {
  Install in;
  in.trm("t", "20240501000300");
  in.trm("t", "20240501000100");
  in.trm("t", "20240501000200", "second.trm");
  in.trm("t", "20240501000200", "first.TRM");
  write_bytes(in.dir / "root/data/t/notes.txt", "x");
  std::filesystem::create_directories(in.dir / "root/data/t/sub.trm");
  std::filesystem::create_symlink("20240501000100.trm", in.dir / "root/data/t/link.trm");
  std::filesystem::create_symlink("missing.trm", in.dir / "root/data/t/dangling.trm");

  auto listed = picker::find_data(in.ctx, "root/data/t");
  EXPECT_EQ(listed.size(), 4u);  // the four files; no link, not even one to a regular file
  auto mark = *picker::parse_mark("2024-05-01T00:01:00+00:00");
  auto [idx, dct] = picker::fetch_data(in.ctx, "root/data/t", mark);
  ASSERT_EQ(idx.size(), 3u);
  // The links are named, once each; the folder and the other name are not.
  EXPECT_THAT(testing_support::lines_of(in.err.str()),
              testing::UnorderedElementsAre(
                  "SKIPPED: \"root/data/t/link.trm\" is a symbolic link; only regular files are read",
                  "SKIPPED: \"root/data/t/dangling.trm\" is a symbolic link; only regular files are read"));
  EXPECT_EQ(idx[0].first, idx[1].first);
  EXPECT_EQ(idx[2].second, "root/data/t/20240501000300.trm");
  // the two equal times keep listing order
  std::vector<std::string> order;
  for (const auto& p : listed)
    if (p.ends_with("first.TRM") || p.ends_with("second.trm")) order.push_back(p);
  EXPECT_EQ(idx[0].second, order[0]);
  EXPECT_EQ(idx[1].second, order[1]);
  EXPECT_EQ(dct.size(), 3u);

  // a mark without offset cannot be compared once there is a file
  auto naive = *picker::parse_mark("2024-05-01T00:01:00");
  EXPECT_THROW(picker::fetch_data(in.ctx, "root/data/t", naive), std::runtime_error);
  std::filesystem::create_directories(in.dir / "root/data/empty");
  EXPECT_TRUE(picker::fetch_data(in.ctx, "root/data/empty", naive).first.empty());
}

TEST(Gatherer, AFileReadsAsTheFileNameItHoldsWhateverItIsCalled) {
  // The measurement times of files named by their stamps are worked out
  // with the listing (the next tag's ahead, beside the current tag's reads);
  // a file called otherwise, or holding another FileName, still reads as
  // what its FileName says, under rules with a gap and a fold. The first
  // tag takes its own listing, the second the one made ahead.
  Install in;
  ScopedTz berlin("Europe/Berlin");
  in.ctx.read_threads = 8;
  const struct {
    const char* name;
    const char* holds;
  } odd[] = {
      {"20241027023000.trm", "20240331023000"},  // named in the fold, holds a time in the gap
      {"20240331023000.trm", "20241027023000"},  // and the other way round
      {"20240715120000.trm", "20240715120000.trm"},
      {"pump.trm", "20240716120000"},            // a name without a time
      {"20240717120000.trm", "20240717120001"},  // a second apart
      {"20240718120000.trm", "x"},               // unreadable: set aside
  };
  for (const char* tag : {"a", "b"}) {
    for (int i = 0; i < 100; ++i) in.trm(tag, "202406" + std::to_string(10 + i / 24) + (i % 24 < 10 ? "0" : "") +
                                                  std::to_string(i % 24) + "0000");
    for (const auto& o : odd) write_bytes(in.dir / "root/data" / tag / o.name, trm_file("D", o.holds, {}));
  }
  const picker::Mark mark = *picker::parse_mark("2000-01-01T00:00:00+00:00");
  picker::Gatherer gatherer(in.ctx, true);
  for (const char* tag : {"a", "b"}) {
    if (std::string(tag) == "a") gatherer.list_next(std::pair<std::string, std::string>("b", "root/data/b"));
    const std::string folder = "root/data/" + std::string(tag);
    auto [files, records] = gatherer.fetch(tag, folder, mark);
    gatherer.save_index(tag, picker::NOTHING_HANDED);
    ASSERT_EQ(files.size(), 105u) << tag;
    for (const auto& [when, path] : files) {
      const picker::ParsedFile serial = picker::data_parser((in.dir / path).string());
      EXPECT_EQ(when, serial.measure_time) << path;
      EXPECT_EQ(records.at(path), serial.record) << path;
    }
    EXPECT_THAT(in.err.str(), HasSubstr("\"" + folder + "/20240718120000.trm\": file name \"x\" does not start"))
        << in.err.str();
  }
}

// The list of files set aside lies in the install folder: a link or a FIFO
// planted under its name is neither written through nor waited on; the
// failure names the list and says why, and what the link points to stays
// as it was.
TEST(SetAside, TheListIsAppendedToButNeverThroughALinkOrIntoAFifo) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path& dir)> plant;
    const char* reason;  ///< empty: the line is appended
  } cases[] = {
      {"no list yet", [](const std::filesystem::path&) {}, ""},
      {"a list", [](const std::filesystem::path& dir) { write_bytes(dir / picker::SET_ASIDE_FILE, "earlier\n"); },
       ""},
      {"a link to a file elsewhere",
       [](const std::filesystem::path& dir) {
         std::filesystem::create_symlink(dir / "elsewhere", dir / picker::SET_ASIDE_FILE);
       },
       "a symbolic link, not a regular file"},
      {"a link to nothing",
       [](const std::filesystem::path& dir) {
         std::filesystem::create_symlink(dir / "nowhere", dir / picker::SET_ASIDE_FILE);
       },
       "a symbolic link, not a regular file"},
      {"a FIFO",
       [](const std::filesystem::path& dir) {
         ASSERT_EQ(::mkfifo((dir / picker::SET_ASIDE_FILE).c_str(), 0644), 0);
       },
       "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Install in;
    std::uint64_t count = 0;
    in.ctx.set_aside_count = &count;
    write_bytes(in.dir / "elsewhere", "KEEP");
    c.plant(in.dir.path());
    const std::filesystem::path list = in.dir / picker::SET_ASIDE_FILE;
    const std::string before = std::filesystem::is_regular_file(list) ? read_bytes(list) : "";
    const std::string line = picker::set_aside_line(1714532696, "root/data/t/x.trm", "damaged") + "\n";
    if (*c.reason == '\0') {
      picker::set_aside(in.ctx, "root/data/t/x.trm", "damaged");
      EXPECT_EQ(read_bytes(list), before + line);
      EXPECT_EQ(count, 1u);
    } else {
      try {
        picker::set_aside(in.ctx, "root/data/t/x.trm", "damaged");
        ADD_FAILURE() << "no failure";
      } catch (const util::IoError& e) {
        EXPECT_EQ(std::string(e.what()), "cannot write \"" + list.string() + "\": " + c.reason);
      }
      EXPECT_EQ(count, 0u);
      EXPECT_FALSE(std::filesystem::is_regular_file(std::filesystem::symlink_status(list)));
      EXPECT_FALSE(std::filesystem::exists(in.dir / "nowhere"));
    }
    EXPECT_EQ(read_bytes(in.dir / "elsewhere"), "KEEP");
    EXPECT_EQ(in.err.str(), "SET ASIDE: \"root/data/t/x.trm\": damaged\n");
  }
}

TEST(RunPicker, ABackslashInATagFolderNameIsPartOfTheTag) {
  Install in;
  in.ctx.platform = &trend::LINUX_PLATFORM;
  in.conf("root\n");
  in.trm("x\\pump", "20240501000100");
  in.trm("pump", "20240501000200");
  in.trm("pump", "20240501000300", "weird\\name.trm");
  EXPECT_EQ(picker::run_picker(in.ctx, {}), 0) << in.err.str();
  const std::string out = in.out.str();
  EXPECT_THAT(out, HasSubstr("\" (2 found)\n")) << out;
  EXPECT_THAT(out, HasSubstr("# start processing " + util::mix_format("\"x\\pump\"", 30) + "    1 ")) << out;
  EXPECT_THAT(out, HasSubstr("# start processing " + util::mix_format("\"pump\"", 30) + "    2 ")) << out;
  EXPECT_EQ(read_bytes(in.dir / "control/x\\pump"), "2024-05-01T00:01:00+00:00\n");
  EXPECT_EQ(read_bytes(in.dir / "control/pump"), "2024-05-01T00:03:00+00:00\n");
  EXPECT_EQ(in.err.str(), "");
}

TEST(RunPicker, ReportLinesMarksAndFailureReport) {
  Install in;
  in.conf("root\nlocal\n");
  in.trm("pump1", "20240501000100");
  in.trm("pump1", "20240501000200");
  std::filesystem::create_directories(in.dir / "root/data/fan");
  write_bytes(in.dir / "control/fan", "2030-01-01T00:00:00+00:00\n");
  int status = picker::run_picker(in.ctx, {"root/data/pump1"});
  EXPECT_EQ(status, 0) << in.err.str();
  EXPECT_EQ(in.out.str(),
            "# trm_trend_picker setting:\n"
            "data_dir  \"root/data/pump1\"\n"
            "csv time  JST\n\n"
            "                                                      (local TZ)  (UTC)      (sec)\n"
            "                   tag                            rows hh:mm:ss last_proc & elapsed\n"
            "# start processing \"pump1\"                           2 12:04:56 1970/01/01 00:00:00\n"
            "#       ended                                          12:04:56 0.000\n");
  EXPECT_EQ(read_bytes(in.dir / "control/pump1"), "2024-05-01T00:02:00+00:00\n");

  // listing mode, a file that cannot be read: set aside, the run goes on
  std::ostringstream().swap(in.out);
  in.trm("pump1", "20240501000300");
  write_bytes(in.dir / "root/data/fan/20240501000500.trm", "short");
  status = picker::run_picker(in.ctx, {});
  EXPECT_EQ(status, picker::INCOMPLETE_STATUS);
  EXPECT_THAT(in.out.str(), HasSubstr("data_dir  \"root/data/*\" (2 found)\n")) << in.out.str();
  EXPECT_EQ(in.err.str(), "SET ASIDE: \"root/data/fan/20240501000500.trm\": binary measurement file \"" +
                              (in.dir / "root/data/fan/20240501000500.trm").string() +
                              "\" is 5 bytes long, shorter than its 512-byte header\n");
  EXPECT_EQ(read_bytes(in.dir / "control/fan"), "2030-01-01T00:00:00+00:00\n");
  EXPECT_EQ(read_bytes(in.dir / "control/pump1"), "2024-05-01T00:03:00+00:00\n");

  // a mark that cannot be read ends the run with the failure report
  std::ostringstream().swap(in.err);
  std::filesystem::remove(in.dir / "control/fan");
  std::filesystem::create_directories(in.dir / "control/fan");
  in.trm("pump1", "20240501000400");
  status = picker::run_picker(in.ctx, {});
  EXPECT_EQ(status, picker::INCOMPLETE_STATUS);
  EXPECT_THAT(in.err.str(), HasSubstr("Uncaught exception: ")) << in.err.str();
  EXPECT_THAT(in.err.str(), HasSubstr("  in reading the mark of tag \"fan\"\n")) << in.err.str();
}

TEST(RunPicker, ATagSeesWhatTheScriptsOfTheTagsBeforeItPutInItsFolder) {
  // The next tag's folder is listed while a tag's files are read; a script
  // that ran meanwhile may have changed that folder, so it is listed again.
  Install in;
  in.conf("root\n");
  in.trm("x", "20240501000100");
  in.trm("y", "20240501000200");
  for (const char* tag : {"x", "y"})
    write_bytes(in.dir / "spare" / tag / "20240501000300.trm", trm_file("D", "20240501000300", {}));
  // The first record's data script (of whichever tag comes first) adds a
  // new file to both folders: only the tag after it can still see its own.
  write_script(in.dir / "ttrend_pgin_csvdata.sh",
               "#!/bin/bash\nif [ -d spare ]; then\n"
               "  mv spare/x/*.trm root/data/x/ && mv spare/y/*.trm root/data/y/ && rm -r spare\nfi\n");
  EXPECT_EQ(picker::run_picker(in.ctx, {}), 0) << in.err.str();
  const std::string out = in.out.str();
  std::vector<std::string> started;
  for (const std::string& line : testing_support::lines_of(out))
    if (line.starts_with("# start processing ")) started.push_back(line);
  ASSERT_EQ(started.size(), 2u) << out;
  const std::string first = started[0].find("\"x\"") != std::string::npos ? "x" : "y";
  const std::string second = first == "x" ? "y" : "x";
  EXPECT_THAT(started[0], HasSubstr(util::mix_format("\"" + first + "\"", 30) + "    1 ")) << out;
  EXPECT_THAT(started[1], HasSubstr(util::mix_format("\"" + second + "\"", 30) + "    2 ")) << out;
  EXPECT_EQ(read_bytes(in.dir / "control" / second), "2024-05-01T00:03:00+00:00\n");
  EXPECT_FALSE(std::filesystem::exists(in.dir / "spare"));
}

TEST(RunPicker, ExitStatusesAndClosingScript) {
  struct Case {
    const char* what;
    std::optional<std::string> conf;
    std::vector<std::string> args;
    const char* close_body;
    int status;
  } cases[] = {
      {"help", "root\n", {"-h"}, "exit 0", 0},
      {"usage", "root\n", {"x", "y"}, "exit 0", 2},
      {"bad data root", "nowhere\n", {}, "exit 0", -1},
      {"bad data_dir", "root\n", {"nowhere"}, "exit 0", -1},
      {"no conf, listing", std::nullopt, {}, "exit 0", picker::INCOMPLETE_STATUS},
      {"closing fails", "root\n", {}, "exit 4", 1},
      {"closing fails after usage error", "root\n", {"x", "y"}, "exit 4", 1},
  };
  for (const auto& c : cases) {
    Install in;
    std::filesystem::create_directories(in.dir / "root/data/t");
    if (c.conf) in.conf(*c.conf);
    write_script(in.dir / "ttrend_pgin_open.sh", "#!/bin/bash\necho open >> calls.log\n");
    write_script(in.dir / "ttrend_pgin_close.sh",
                 std::string("#!/bin/bash\necho close >> calls.log\n") + c.close_body + "\n");
    EXPECT_EQ(picker::run_picker(in.ctx, c.args), c.status) << c.what << "\n" << in.err.str();
    EXPECT_EQ(read_bytes(in.dir / "calls.log"), "open\nclose\n") << c.what;
    if (c.status == 1) {
      EXPECT_TRUE(in.err.str().ends_with("\nError in child process\n")) << in.err.str();
    }
  }
}

}  // namespace
