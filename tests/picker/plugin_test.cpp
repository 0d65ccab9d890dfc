#include "picker/plugin.hpp"

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>

#include "picker/plugin_standard.hpp"
#include "picker/plugin_texts.hpp"
#include "trend_common/plugin_scripts.hpp"
#include "support/file_size_limit.hpp"
#include "support/temp_dir.hpp"
#include "util/csv_split.hpp"

namespace {

using testing::HasSubstr;

using testing_support::read_bytes;
using testing_support::TempDir;
using testing_support::write_script;

struct Plugins {
  TempDir dir;
  std::ostringstream out, err;
  picker::PluginEnv env(const trend::Platform& p = trend::LINUX_PLATFORM) { return {&p, dir.path(), &out, &err}; }
  /// A script that records each argument on its own line in calls.log.
  void recorder(const std::string& file) {
    write_script(dir / file,
                 "#!/bin/bash\n{ echo \"$(basename \"$0\") $#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } >> "
                 "calls.log\n");
  }
};

TEST(ExecCmd, MissingScriptIsSkippedSilently) {
  Plugins p;
  auto r = picker::exec_cmd(p.env(), "ttrend_pgin_json", {"a", "b"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(p.out.str() + p.err.str(), "");
}

TEST(ExecCmd, ArgumentsArriveUnquotedAndCloseIsEchoed) {
  Plugins p;
  p.recorder("ttrend_pgin_json.sh");
  picker::exec_cmd(p.env(), "ttrend_pgin_json", {"tag 1", "it's {\"a\": 1} $HOME `x`"});
  EXPECT_EQ(read_bytes(p.dir / "calls.log"), "ttrend_pgin_json.sh 2\ntag 1\nit's {\"a\": 1} $HOME `x`\n");
  EXPECT_EQ(p.out.str(), "");  // only the closing script is echoed

  write_script(p.dir / "ttrend_pgin_close.sh", "#!/bin/bash\necho forwarded 3\necho note >&2\n");
  auto r = picker::exec_cmd(p.env(), "ttrend_pgin_close", {});
  EXPECT_EQ(r.out, "forwarded 3\n");
  EXPECT_EQ(r.err, "note\n");
  EXPECT_EQ(p.out.str(), "\ncommandline: ./ttrend_pgin_close.sh\nforwarded 3\n\n");
  // What a script that succeeded wrote to its standard error is not dropped.
  EXPECT_EQ(p.err.str(), "## stderr of ./ttrend_pgin_close.sh:\nnote\n");
}

TEST(ExecCmd, FailingScriptWritesTheErrorReport) {
  Plugins p;
  write_script(p.dir / "ttrend_pgin_csvdata.sh", "#!/bin/bash\necho out-text\necho err-text >&2\nexit 3\n");
  EXPECT_THROW(picker::exec_cmd(p.env(), "ttrend_pgin_csvdata", {"t", "row"}), picker::PluginError);
  EXPECT_EQ(p.err.str(),
            "!! Error in subprocess,\nrc = 3\ncommandline:\n./ttrend_pgin_csvdata.sh 't' 'row'\n"
            "stdout:\nout-text\n\nstderr:\nerr-text\n\n");

  std::ostringstream().swap(p.err);
  write_script(p.dir / "ttrend_pgin_open.sh", "#!/bin/bash\nkill -TERM $$\n");
  EXPECT_THROW(picker::exec_cmd(p.env(), "ttrend_pgin_open", {}), picker::PluginError);
  EXPECT_THAT(p.err.str(), HasSubstr("rc = -15\n")) << p.err.str();

  // exists but cannot be started: reported, and a failure like any other
  std::ostringstream().swap(p.err);
  testing_support::write_bytes(p.dir / "ttrend_pgin_json.sh", "#!/bin/bash\necho hi\n");
  EXPECT_THROW(picker::exec_cmd(p.env(), "ttrend_pgin_json", {"t", "j"}), picker::PluginError);
  EXPECT_THAT(p.err.str(), HasSubstr("./ttrend_pgin_json.sh 't' 'j'")) << p.err.str();
  try {
    picker::exec_cmd(p.env(), "ttrend_pgin_json", {"t", "j"});
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Error in child process");
  }
}

TEST(ExecCmd, NonUtf8OutputIsDecodedAsCp932) {
  Plugins p;
  // "日本" in code page 932, then a byte that code page cannot decode
  write_script(p.dir / "ttrend_pgin_close.sh", "#!/bin/bash\nprintf '\\x93\\xfa\\x96\\x7b\\xa0'\necho ok >&2\n");
  auto r = picker::exec_cmd(p.env(), "ttrend_pgin_close", {});
  EXPECT_EQ(r.out, "\xE6\x97\xA5\xE6\x9C\xAC\\xa0");
  EXPECT_EQ(r.err, "ok\n");
  EXPECT_EQ(p.out.str(), "\ncommandline: ./ttrend_pgin_close.sh\n\xE6\x97\xA5\xE6\x9C\xAC\\xa0\n");
  auto [o, e] = picker::decode_outputs("caf\xC3\xA9", "x");
  EXPECT_EQ(o, "caf\xC3\xA9");
}

trend::Record record_for(const std::string& file_name, const std::string& time) {
  trend::Record r;
  for (const auto& [key, type] : trend::RESDICT) {
    trend::Value v = type == trend::ValueType::Text    ? trend::Value(std::string("x y,z;w=v"))
                     : type == trend::ValueType::Whole ? trend::Value(std::int64_t{1})
                                                       : trend::Value(2.5);
    if (key == "FileName") v = file_name;
    if (key == "MeasureTime") v = time;
    r.emplace_back(std::string(key), v);
  }
  return r;
}

/// Puts the stand-in command interpreter first in PATH for the scope.
class WindowsInterpreterOnPath {
 public:
  WindowsInterpreterOnPath() : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    std::string dir = std::filesystem::path(WINCMD_BIN).parent_path().string();
    ::setenv("PATH", (dir + ":" + old_).c_str(), 1);
  }
  ~WindowsInterpreterOnPath() { ::setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

TEST(SendData, CallOrderAndTextsOnBothProfiles) {
  // On Windows the calls go through the command interpreter, which hands
  // each argument to the script with its double quotes.
  WindowsInterpreterOnPath interpreter;
  for (const trend::Platform* platform : {&trend::LINUX_PLATFORM, &trend::WINDOWS_PLATFORM}) {
    const std::string q = platform->windows ? "\"" : "";
    Plugins p;
    std::string ext(platform->script_ext);
    for (const char* s : {"ttrend_pgin_csvhdr", "ttrend_pgin_json", "ttrend_pgin_csvdata"}) p.recorder(s + ext);
    picker::RecordsByPath dct{{"d/t/a", record_for("a", "2024-05-01T00:00:00Z")},
                              {"d/t/b", record_for("b", "2024-05-01T00:30:00Z")},
                              {"d/t/c", record_for("c", "2024-05-01T01:00:00Z")}};
    picker::NewFiles idx{{3, "d/t/c"}, {1, "d/t/a"}, {2, "d/t/b"}};  // given order is the call order
    picker::send_data(p.env(*platform), "t", idx, dct, false, 3600);

    const std::string t = q + "t" + q + "\n";
    std::string expected = "ttrend_pgin_csvhdr" + ext + " 2\n" + t + q + picker::csvhdr_argument() + q + "\n";
    for (const char* path : {"d/t/c", "d/t/a", "d/t/b"}) {
      const auto& rec = dct.at(path);
      expected += "ttrend_pgin_json" + ext + " 2\n" + t + q + picker::json_argument(rec, *platform) + q + "\n";
      // The CSV row quotes the tag, which holds a comma; cmd's line carries
      // those quotes doubled.
      const std::string row = picker::csv_row(rec, false, 3600);
      expected += "ttrend_pgin_csvdata" + ext + " 2\n" + t + q +
                  (platform->windows ? picker::windows_line_argument(row) : row) + q + "\n";
    }
    EXPECT_EQ(read_bytes(p.dir / "calls.log"), expected) << platform->name;
    if (platform->windows) {
      EXPECT_THAT(expected, HasSubstr("\\\"Tag\\\":\\\"x\x11y\\u002cz\\u003bw\\u003dv\\\""));
    }
  }
}

// On Windows the command line carries the safe form of the tag and the CSV
// texts (what cmd hands the script as %1 and %2, quotes included) and the
// environment the texts themselves; a call without arguments gets both
// entries empty, whatever the picker's own environment held.
TEST(SendData, WindowsCallsCarryTheExactTextsInTheEnvironment) {
  WindowsInterpreterOnPath interpreter;
  Plugins p;
  for (const char* s : {"ttrend_pgin_csvhdr.cmd", "ttrend_pgin_json.cmd", "ttrend_pgin_csvdata.cmd",
                        "ttrend_pgin_close.cmd"})
    write_script(p.dir / s,
                 "#!/bin/bash\n{ echo \"$(basename \"$0\") $#\"; printf '%s\\n' \"$@\" \"[$TRM_ARG1]\" "
                 "\"[$TRM_ARG2]\"; } >> calls.log\n");
  std::string printable;
  for (char c = ' '; c <= '~'; ++c) printable += c;
  trend::Record rec = record_for("20240501090000." + printable, "2024-05-01T00:00:00Z");
  for (auto& [key, value] : rec)
    if (key == "Ident") value = std::string("\xE6\xB8\xAC ") + printable;
  const std::string tag = "R&D %OS% !x! ^(\xE6\xB8\xAC)";
  ::setenv("TRM_ARG1", "left over", 1);
  picker::send_data(p.env(trend::WINDOWS_PLATFORM), tag, {{1, "f"}}, {{"f", rec}}, false, 0);
  picker::send_close(p.env(trend::WINDOWS_PLATFORM));
  ::unsetenv("TRM_ARG1");

  const std::string row = picker::csv_row(rec, false, 0), json = picker::json_row(rec);
  auto line = [](const std::string& text) { return "\"" + picker::windows_line_argument(text) + "\"\n"; };
  const std::string t = line(tag), exact_tag = "[" + tag + "]\n";
  EXPECT_EQ(read_bytes(p.dir / "calls.log"),
            "ttrend_pgin_csvhdr.cmd 2\n" + t + line(picker::csvhdr_argument()) + exact_tag + "[" +
                picker::csvhdr_argument() + "]\n" + "ttrend_pgin_json.cmd 2\n" + t + "\"" +
                picker::json_argument(rec, trend::WINDOWS_PLATFORM) + "\"\n" + exact_tag + "[" + json + "]\n" +
                "ttrend_pgin_csvdata.cmd 2\n" + t + line(row) + exact_tag + "[" + row + "]\n" +
                "ttrend_pgin_close.cmd 0\n[]\n[]\n");
  EXPECT_EQ(util::split_csv_records(row).at(0).at(3), "\xE6\xB8\xAC " + printable);
  EXPECT_THAT(p.out.str(), HasSubstr("commandline: ttrend_pgin_close.cmd\n"));
}

// cmd ends every echoed line with CR LF; the picker's own streams add the
// CR again on Windows, so the decoded text holds LF alone. A CR elsewhere
// stays, and Linux keeps the bytes as they came.
TEST(ExecCmd, WindowsOutputsLoseTheCrOfCrLf) {
  WindowsInterpreterOnPath interpreter;
  Plugins p;
  write_script(p.dir / "ttrend_pgin_close.cmd",
               "#!/bin/bash\nprintf 'sent 2\\r\\nx\\ry\\r\\n'\nprintf 'e\\r\\n' >&2\n");
  auto r = picker::exec_cmd(p.env(trend::WINDOWS_PLATFORM), "ttrend_pgin_close", {});
  EXPECT_EQ(r.out, "sent 2\nx\ry\n");
  EXPECT_EQ(r.err, "e\n");
  EXPECT_EQ(p.out.str(), "\ncommandline: ttrend_pgin_close.cmd\nsent 2\nx\ry\n\n");

  write_script(p.dir / "ttrend_pgin_open.cmd", "#!/bin/bash\nprintf 'o\\r\\n'\nprintf 'e\\r\\n' >&2\nexit 1\n");
  EXPECT_THROW(picker::exec_cmd(p.env(trend::WINDOWS_PLATFORM), "ttrend_pgin_open", {}), picker::PluginError);
  EXPECT_EQ(p.err.str(), "## stderr of ttrend_pgin_close.cmd:\ne\n"
                        "!! Error in subprocess,\nrc = 1\ncommandline:\nttrend_pgin_open.cmd\nstdout:\no\n\nstderr:\ne\n\n");

  write_script(p.dir / "ttrend_pgin_close.sh", "#!/bin/bash\nprintf 'sent 2\\r\\n'\n");
  EXPECT_EQ(picker::exec_cmd(p.env(), "ttrend_pgin_close", {}).out, "sent 2\r\n");
}

// Which scripts run for a tag's records is decided at the tag's start: one
// that appears meanwhile runs from the next tag on, one that goes is not
// started again.
TEST(SendData, TheScriptsOfATagAreThoseThereAtItsStart) {
  Plugins p;
  write_script(p.dir / "ttrend_pgin_csvhdr.sh",
               "#!/bin/bash\necho csvhdr >> calls.log\n"
               "printf '#!/bin/bash\\necho json >> calls.log\\n' > ttrend_pgin_json.sh\n"
               "chmod +x ttrend_pgin_json.sh\n");
  write_script(p.dir / "ttrend_pgin_csvdata.sh", "#!/bin/bash\necho csvdata >> calls.log\nrm \"$0\"\n");
  picker::RecordsByPath dct{{"a", record_for("a", "2024-05-01T00:00:00Z")},
                            {"b", record_for("b", "2024-05-01T00:30:00Z")}};
  picker::send_data(p.env(), "t", {{1, "a"}, {2, "b"}}, dct, true, 0);
  EXPECT_EQ(read_bytes(p.dir / "calls.log"), "csvhdr\ncsvdata\n");
  ASSERT_TRUE(std::filesystem::exists(p.dir / "ttrend_pgin_json.sh"));
  picker::send_data(p.env(), "u", {{1, "a"}, {2, "b"}}, dct, true, 0);
  EXPECT_EQ(read_bytes(p.dir / "calls.log"), "csvhdr\ncsvdata\ncsvhdr\njson\njson\n");
}

TEST(SendData, NoRecordsNoCallsAndFailureStopsTheTag) {
  Plugins p;
  for (const char* s : {"ttrend_pgin_csvhdr.sh", "ttrend_pgin_json.sh"}) p.recorder(s);
  picker::send_data(p.env(), "t", {}, {}, true, 0);
  EXPECT_FALSE(std::filesystem::exists(p.dir / "calls.log"));

  // the CSV data script fails on its second call
  write_script(p.dir / "ttrend_pgin_csvdata.sh",
               "#!/bin/bash\necho csvdata >> calls.log\n[ -f once ] && exit 1\ntouch once\n");
  picker::RecordsByPath dct{{"a", record_for("a", "2024-05-01T00:00:00Z")},
                            {"b", record_for("b", "2024-05-01T00:30:00Z")},
                            {"c", record_for("c", "2024-05-01T01:00:00Z")}};
  EXPECT_THROW(picker::send_data(p.env(), "t", {{1, "a"}, {2, "b"}, {3, "c"}}, dct, true, 0), picker::PluginError);
  std::string log = read_bytes(p.dir / "calls.log");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3 + 3 + 1 + 3 + 1) << log;  // hdr, json a, csv a, json b, csv b
  EXPECT_TRUE(log.ends_with("\ncsvdata\n"));
}

namespace standard {

using picker::StandardScripts;

const char* const STANDARD[] = {"ttrend_pgin_csvhdr", "ttrend_pgin_json", "ttrend_pgin_csvdata"};

/// An install folder with the standard CSV and JSON scripts as the
/// installers write them, or, `forced`, the same scripts with a comment
/// line more: they do the same work, but as scripts.
struct Site {
  explicit Site(bool forced) {
    std::filesystem::create_directories(dir / "trend");
    for (const char* name : STANDARD) {
      std::string text = trend::standard_plugin_bytes(trend::LINUX_PLATFORM, dir.path().string(), name);
      if (forced) text += "# the same work, run as a script\n";
      write_script(dir / (std::string(name) + ".sh"), text);
    }
  }
  picker::PluginEnv env() {
    picker::PluginEnv e{&trend::LINUX_PLATFORM, dir.path(), &out, &err};
    e.scripts_started = &started;
    e.standard_appends = &appends;
    return e;
  }
  /// The files that the scripts write, by name, as bytes.
  std::map<std::string, std::string> written() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
      const std::string name = std::filesystem::relative(entry.path(), dir.path()).string();
      if (name.ends_with(".sh")) continue;
      files[name] = entry.is_symlink()        ? "link to " + std::filesystem::read_symlink(entry).string()
                    : entry.is_regular_file() ? read_bytes(entry.path())
                    : entry.is_directory()    ? "folder"
                                              : "other";
    }
    return files;
  }
  TempDir dir;
  std::ostringstream out, err;
  std::uint64_t started = 0, appends = 0;
};

/// Sets an environment entry for the scope.
class EnvEntry {
 public:
  EnvEntry(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvEntry() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A script is standard when its bytes are exactly the installers' for this
// platform and install folder; the closing script too is known, any other
// name is not.
TEST(StandardScripts, KnownByTheirExactBytesForThePlatformAndInstallFolder) {
  for (const trend::Platform* platform : {&trend::LINUX_PLATFORM, &trend::WINDOWS_PLATFORM}) {
    SCOPED_TRACE(platform->name);
    const trend::Platform& other = platform->windows ? trend::LINUX_PLATFORM : trend::WINDOWS_PLATFORM;
    const std::string inst = platform->windows ? "D:\\trend 100%" : "/opt/trend site";
    for (std::string_view name :
         {trend::SCRIPT_SEND_CSVHDR, trend::SCRIPT_SEND_JSON, trend::SCRIPT_SEND_CSVDATA, trend::SCRIPT_SEND_CLOSE}) {
      SCOPED_TRACE(std::string(name));
      // What the installers of this build wrote, read back from the files
      // that the installers' tests hold them to.
      const std::string installed = read_bytes(std::filesystem::path(TREND_SOURCE_DIR) / "tests/installers/expected" /
                                               (platform->windows ? "windows" : "linux") /
                                               (std::string(name) + std::string(platform->script_ext)));
      EXPECT_TRUE(picker::is_standard_script(*platform, inst, name, installed));
      std::string changed = installed;
      changed[changed.size() / 2] ^= 0x20;
      const struct {
        const char* what;
        bool standard;
      } cases[] = {{"one byte changed", picker::is_standard_script(*platform, inst, name, changed)},
                   {"one line more", picker::is_standard_script(*platform, inst, name, installed + "rem\n")},
                   {"last line end gone",
                    picker::is_standard_script(*platform, inst, name, installed.substr(0, installed.size() - 1))},
                   {"another install folder", picker::is_standard_script(*platform, inst + "2", name, installed)},
                   {"the other platform", picker::is_standard_script(other, inst, name, installed)},
                   {"another script name", picker::is_standard_script(*platform, inst, "ttrend_pgin_open", installed)}};
      for (const auto& c : cases) EXPECT_FALSE(c.standard) << c.what;
    }
  }
}

// On disk: the three scripts as installed are found; a changed one, one
// that cannot be run, an environment that changes what bash does, or a dd
// of another's in PATH leaves that script, or all, to run.
TEST(StandardScripts, FoundOnDiskOnlyWhereTheScriptWouldDoJustThat) {
  Site site(false);
  auto found = [&] {
    StandardScripts s = picker::find_standard_scripts(site.env());
    return std::to_string(s.csvhdr) + std::to_string(s.json) + std::to_string(s.csvdata);
  };
  EXPECT_EQ(found(), "111");
  EXPECT_EQ(picker::standard_scripts_line(trend::LINUX_PLATFORM, picker::find_standard_scripts(site.env())),
            "plug-ins  done by the picker (as installed): ttrend_pgin_csvhdr.sh ttrend_pgin_json.sh "
            "ttrend_pgin_csvdata.sh\n");
  {
    EnvEntry bash_env("BASH_ENV", (site.dir / "startup").string());
    EXPECT_EQ(found(), "000");
  }
  {
    EnvEntry function("BASH_FUNC_dd%%", "() { :; }");
    EXPECT_EQ(found(), "000");
  }
  {
    std::filesystem::create_directories(site.dir / "bin");
    write_script(site.dir / "bin" / "dd", "#!/bin/bash\nexit 0\n");
    EnvEntry path("PATH", (site.dir / "bin").string() + ":" + std::getenv("PATH"));
    EXPECT_EQ(found(), "000");
  }
  EXPECT_EQ(found(), "111");

  std::string json = read_bytes(site.dir / "ttrend_pgin_json.sh");
  json.replace(json.find("mqtt_work.json"), 14, "mqtt_work.jsom");
  testing_support::write_bytes(site.dir / "ttrend_pgin_json.sh", json);
  EXPECT_EQ(found(), "101");
  std::filesystem::permissions(site.dir / "ttrend_pgin_csvdata.sh", std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::remove);
  EXPECT_EQ(found(), "100");
  EXPECT_EQ(picker::standard_scripts_line(trend::LINUX_PLATFORM, picker::find_standard_scripts(site.env())),
            "plug-ins  done by the picker (as installed): ttrend_pgin_csvhdr.sh\n");
  std::filesystem::remove(site.dir / "ttrend_pgin_csvhdr.sh");
  EXPECT_EQ(picker::standard_scripts_line(trend::LINUX_PLATFORM, picker::find_standard_scripts(site.env())), "");
}

trend::Record hostile_record(const std::string& tag, const std::string& ident, const std::string& time) {
  trend::Record r = record_for("20240501000000.csv", time);
  for (auto& [key, value] : r) {
    if (key == "Tag") value = tag;
    if (key == "Ident") value = ident;
  }
  return r;
}

// The standard appends write byte for byte what the scripts write: the same
// trend files and work queue, for texts that the shell might take apart
// (comma, quote, line ends, echo's options, patterns, backslashes, non-ASCII,
// empty) and tags of the same kind, over a first run and one that appends
// to existing files. No script is started on the standard path.
TEST(StandardScripts, HostileRowsGiveTheSameBytesAsTheScripts) {
  const std::string idents[] = {"a,b", "say \"hi\"", "line1\nline2", "cr\rlf",     "-n", "-e",     "-neE",
                                "*",   "[a]?",       "a\\c\\n",      "$HOME `id`", "",   "測定 1", "\t x "};
  const std::string tags[] = {"pump A", "-n", "ポンプ*", "a\\b"};
  Site scripts(true), fast(false);
  for (int round = 0; round < 2; ++round) {
    for (const std::string& tag : tags) {
      picker::RecordsByPath dct;
      picker::NewFiles idx;
      int i = 0;
      for (const std::string& ident : idents) {
        const std::string path = tag + "/" + std::to_string(i);
        dct.emplace(path, hostile_record(tag, ident,
                                         "2024-05-0" + std::to_string(round + 1) + "T00:" + (i < 10 ? "0" : "") +
                                             std::to_string(i) + ":00Z"));
        idx.emplace_back(++i, path);
      }
      for (Site* site : {&scripts, &fast})
        EXPECT_EQ(picker::send_data(site->env(), tag, idx, dct, round == 1, 9 * 3600), idx.size());
    }
  }
  const auto expected = scripts.written();
  ASSERT_EQ(expected.size(), 6u) << "trend/, four trend files and the work queue";
  EXPECT_EQ(fast.written(), expected);
  EXPECT_THAT(expected.at("trend/-n.csv"), testing::StartsWith(picker::csvhdr_argument() + "\n-n,"));
  EXPECT_EQ(scripts.appends, 0u);
  const std::uint64_t calls = 2 * std::size(tags) * (1 + 2 * std::size(idents));
  EXPECT_EQ(fast.appends, calls);
  EXPECT_EQ(fast.started, calls) << "each append counts as a script for the flush before the mark";
  EXPECT_EQ(fast.out.str() + fast.err.str(), scripts.out.str() + scripts.err.str());
  EXPECT_EQ(fast.err.str(), "");
}

// Where the script's dd refuses the target (a symbolic link, a FIFO, a
// folder, no trend folder) or the file system refuses the bytes, the
// picker runs the script: the same report, the same failure, the same
// files, and nothing waits on a FIFO.
TEST(StandardScripts, RefusedTargetsAndAFullFileGiveTheScriptsOutcome) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> prepare;
    bool fails;
  };
  const Case cases[] = {
      {"a link to a regular file as trend file",
       [](const std::filesystem::path& d) {
         testing_support::write_bytes(d / "elsewhere.csv", "kept\n");
         std::filesystem::create_symlink("../elsewhere.csv", d / "trend" / "t.csv");
       },
       true},
      {"a dangling link as trend file",
       [](const std::filesystem::path& d) { std::filesystem::create_symlink("../nowhere.csv", d / "trend" / "t.csv"); },
       true},
      {"a FIFO as trend file",
       [](const std::filesystem::path& d) { ASSERT_EQ(::mkfifo((d / "trend" / "t.csv").c_str(), 0644), 0); }, true},
      {"a folder as trend file",
       [](const std::filesystem::path& d) { std::filesystem::create_directory(d / "trend" / "t.csv"); }, true},
      {"no trend folder", [](const std::filesystem::path& d) { std::filesystem::remove(d / "trend"); }, true},
      {"a FIFO as work queue",
       [](const std::filesystem::path& d) { ASSERT_EQ(::mkfifo((d / "mqtt_work.json").c_str(), 0644), 0); }, true},
      {"a link as work queue",
       [](const std::filesystem::path& d) {
         testing_support::write_bytes(d / "elsewhere.json", "");
         std::filesystem::create_symlink("elsewhere.json", d / "mqtt_work.json");
       },
       true},
      {"a file the next row would not fit in",
       [](const std::filesystem::path& d) {
         // The header fits, the first record's row goes beyond the size
         // limit that the scripts inherit too: dd writes what fits and fails.
         testing_support::write_bytes(d / "trend" / "t.csv", std::string(2000, 'x') + "\n");
       },
       true},
  };
  picker::RecordsByPath dct{{"a", record_for("a", "2024-05-01T00:00:00Z")}, {"b", record_for("b", "2024-05-01T00:30:00Z")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Site scripts(true), fast(false);
    std::string outcome[2];
    int i = 0;
    for (Site* site : {&scripts, &fast}) {
      c.prepare(site->dir.path());
      std::optional<testing_support::FileSizeLimit> limit;
      if (std::string(c.what).starts_with("a file the next")) limit.emplace(2100);
      bool failed = false;
      try {
        picker::send_data(site->env(), "t", {{1, "a"}, {2, "b"}}, dct, true, 0);
      } catch (const picker::PluginError&) {
        failed = true;
      }
      limit.reset();
      EXPECT_EQ(failed, c.fails);
      outcome[i++] = site->err.str();
    }
    EXPECT_THAT(outcome[0], HasSubstr("!! Error in subprocess,\nrc = 1\n"));
    EXPECT_EQ(outcome[1], outcome[0]);
    EXPECT_EQ(fast.written(), scripts.written());
  }
}

}  // namespace standard

}  // namespace
