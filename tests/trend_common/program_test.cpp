/*
 * Tests the frame that programs share: turning a body's result or exception into a process status,
 * the context handed to the body, the site configuration checks and command line parsing. Output
 * goes to string streams, or std::cout and std::cerr are redirected, so that texts can be compared
 * exactly. The tests of run_program record what the body received in the global seen, which each
 * block resets before its run.
 */
#include "trend_common/program.hpp"

#include <CLI/CLI.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace {

using testing::HasSubstr;
using testing::StartsWith;
using testing_support::TempDir;
using testing_support::write_bytes;

// Each body ends in a different way and run_main must turn that into a status. A status of -1 is
// expected as 255, its low eight bits, and a thrown int shows that exceptions outside
// std::exception are caught too.
TEST(RunMain, StatusesAndTheOneCatch) {
  struct Case {
    const char* what;
    std::function<int()> body;
    int status;
    const char* err;
  } cases[] = {
      {"plain status", [] { return 0; }, 0, ""},
      {"status -1 as the process sees it", [] { return -1; }, 255, ""},
      {"exit request", []() -> int { throw trend::Exit{2}; }, 2, ""},
      {"exit request -1", []() -> int { throw trend::Exit{-1}; }, 255, ""},
      {"failure", []() -> int { throw std::runtime_error("cannot read \"x\""); }, 1, "cannot read \"x\"\n"},
      {"failure that is no std::exception", []() -> int { throw 42; }, 1, "unknown failure\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out, err;
    EXPECT_EQ(trend::run_main(out, err, c.body), c.status) << c.what;
    EXPECT_EQ(err.str(), c.err) << c.what;
  }
}

TEST(RunMain, ExitIsNoStdException) {
  // A catch of std::exception on the way out must let the early exit pass.
  std::ostringstream out, err;
  int status = trend::run_main(out, err, []() -> int {
    try {
      throw trend::Exit{2};
    } catch (const std::exception&) {
      // If Exit derived from std::exception, this handler would swallow it and the status would be
      // 9.
      return 9;
    }
  });
  EXPECT_EQ(status, 2);
}

// Every program resolves the files of its install folder through the
// context: below a test's folder, or as they stand in the working folder.
TEST(ProgramContext, PathsOfTheInstallFolder) {
  namespace fs = std::filesystem;
  const fs::path root = fs::path("install") / "site";
  struct Case {
    const char* what;
    fs::path work_dir;
    std::string path;
    fs::path expected;
  } cases[] = {
      {"the working folder", "", "trend/A.csv", "trend/A.csv"},
      {"below the install folder", root, "trend/A.csv", root / "trend/A.csv"},
      {"the install folder itself", root, ".", root / "."},
      {"an empty path names nothing, also below a folder", root, "", ""},
      {"a path from the root stands for itself", root, "/data/root", "/data/root"},
  };
  for (const Case& c : cases) {
    trend::ProgramContext ctx;
    ctx.work_dir = c.work_dir;
    // Paths compare element by element, so root / "." differs from root and the result must not be
    // normalized. An empty path needs care as well: root / "" would yield root with a trailing
    // separator, not an empty path.
    EXPECT_EQ(ctx.at(c.path), c.expected) << c.what;
  }
  trend::ProgramContext ctx;
  ctx.work_dir = root;
  ctx.platform = &trend::WINDOWS_PLATFORM;
  EXPECT_EQ(ctx.site_conf_file(), root / "trm_trend_win.conf");
  ctx.platform = &trend::LINUX_PLATFORM;
  EXPECT_EQ(ctx.site_conf_file(), root / "trm_trend_linux.conf");
  // The fraction .25 is exact in binary, so comparing the doubles for equality is sound.
  ctx.clock = [] { return 1714532696.25; };
  EXPECT_EQ(ctx.now(), 1714532696.25);
}

// What the frame hands the body, seen from a body that records it.
struct Seen {
  int calls = 0;
  std::vector<std::string> args;
  trend::ProgramContext ctx;
};
// Global, so that the body lambda can fill it without capturing anything.
Seen seen;

// std::cout and std::cerr of the process, written to strings meanwhile.
class CapturedStreams {
 public:
  // rdbuf(new) installs the string buffer and returns the previous one, which is kept for the
  // destructor.
  CapturedStreams() : out_(std::cout.rdbuf(out.rdbuf())), err_(std::cerr.rdbuf(err.rdbuf())) {}
  ~CapturedStreams() {
    // Runs before the members are destroyed, so the global streams never point at a dead buffer.
    std::cout.rdbuf(out_);
    std::cerr.rdbuf(err_);
  }
  CapturedStreams(const CapturedStreams&) = delete;
  CapturedStreams& operator=(const CapturedStreams&) = delete;
  // Must stay declared before out_ and err_: members are initialized in declaration order, and the
  // initializers of those two use these streams.
  std::ostringstream out, err;

 private:
  std::streambuf* out_;
  std::streambuf* err_;
};

TEST(RunProgram, VersionFirstThenTheBodyWithTheProcessContextInsideTheOneCatch) {
  // Returning true tells run_program that the request is answered and the body must not run; false
  // lets it go on.
  const auto answer = [](const std::vector<std::string>& args, std::string_view name, std::ostream& out) {
    if (args != std::vector<std::string>{"--version"}) return false;
    out << name << " 9.9\n";
    return true;
  };
  const auto body = [](const trend::ProgramContext& ctx, const std::vector<std::string>& args) -> int {
    ++seen.calls;
    seen.args = args;
    seen.ctx = ctx;
    *ctx.out << "ran\n";
    if (args.size() > 1) throw std::runtime_error("cannot read \"" + args[1] + "\"");
    return -1;
  };
  // Writable arrays, because argv takes char* and string literals are const.
  char prog[] = "bin/trm_x", version[] = "--version", one[] = "a", two[] = "b b";
  {
    seen = {};
    CapturedStreams streams;
    char* argv[] = {prog, version, nullptr};
    EXPECT_EQ(trend::run_program(2, argv, "trm_x", answer, body), 0);
    EXPECT_EQ(streams.out.str(), "trm_x 9.9\n");
    EXPECT_EQ(seen.calls, 0) << "the body ran after --version";
  }
  {
    seen = {};
    CapturedStreams streams;
    char* argv[] = {prog, one, nullptr};
    EXPECT_EQ(trend::run_program(2, argv, "trm_x", answer, body), 255);
    EXPECT_EQ(streams.out.str(), "ran\n");
    ASSERT_EQ(seen.calls, 1);
    // The program name is not among the arguments; it arrives as started_as.
    EXPECT_EQ(seen.args, std::vector<std::string>{"a"});
    // The capture swaps only the buffers, so the context still points at the real std::cout
    // object.
    EXPECT_EQ(seen.ctx.out, &std::cout);
    EXPECT_EQ(seen.ctx.err, &std::cerr);
    EXPECT_TRUE(seen.ctx.work_dir.empty());
    EXPECT_EQ(seen.ctx.platform, &trend::CURRENT_PLATFORM);
    EXPECT_EQ(seen.ctx.started_as, "bin/trm_x");
    ASSERT_TRUE(seen.ctx.clock);
    // 1.7e9 seconds after the epoch falls in November 2023, so a clock that counts from process or
    // system start would fail here.
    EXPECT_GT(seen.ctx.now(), 1.7e9);
  }
  {
    seen = {};
    CapturedStreams streams;
    char* argv[] = {prog, one, two, nullptr};
    EXPECT_EQ(trend::run_program(3, argv, "trm_x", answer, body), 1);
    // Output written before the exception is kept, and the failure text goes to the error stream
    // alone.
    EXPECT_EQ(streams.out.str(), "ran\n");
    EXPECT_EQ(streams.err.str(), "cannot read \"b b\"\n");
  }
}

TEST(SiteConfFrame, WarningAndDataRootCheck) {
  TempDir dir;
  std::ostringstream err;
  EXPECT_FALSE(trend::read_site_conf_or_warn(dir / "none.conf", "none.conf", err));
  EXPECT_EQ(err.str(), "CONFIG WARNING: config file(\"none.conf\") not found\n\n");

  write_bytes(dir / "site.conf", "root # data root\nUTC\n");
  // Swapping with a fresh temporary stream empties err between the checks.
  std::ostringstream().swap(err);
  auto lines = trend::read_site_conf_or_warn(dir / "site.conf", "site.conf", err);
  ASSERT_TRUE(lines);
  // The comment goes together with the blank before it: "root # data root" reads as "root".
  EXPECT_EQ(*lines, (std::vector<std::string>{"root", "UTC"}));
  EXPECT_EQ(err.str(), "");

  trend::require_data_root(dir.path(), "shown", err);
  EXPECT_EQ(err.str(), "");
  try {
    trend::require_data_root(dir / "root", "root", err);
    ADD_FAILURE() << "no exit for a missing data root";
  } catch (const trend::Exit& e) {
    // The raw -1 is seen here because no run_main stands around the call to map it to 255.
    EXPECT_EQ(e.status, -1);
  }
  EXPECT_EQ(err.str(), "CONFIG ERROR: data_root(\"root\") is not a directory\n\n");

  // From a context: the platform's file of its install folder, by that name.
  std::ostringstream ctx_err;
  trend::ProgramContext ctx;
  ctx.work_dir = dir.path();
  ctx.err = &ctx_err;
  ctx.platform = &trend::WINDOWS_PLATFORM;
  EXPECT_FALSE(trend::read_site_conf_or_warn(ctx));
  EXPECT_EQ(ctx_err.str(), "CONFIG WARNING: config file(\"trm_trend_win.conf\") not found\n\n");
  write_bytes(dir / "trm_trend_linux.conf", "site root\n");
  ctx.platform = &trend::LINUX_PLATFORM;
  // Only the contents are swapped, so ctx.err still points at the same stream.
  std::ostringstream().swap(ctx_err);
  lines = trend::read_site_conf_or_warn(ctx);
  ASSERT_TRUE(lines);
  // The blank inside "site root" is kept.
  EXPECT_EQ(*lines, (std::vector<std::string>{"site root"}));
  EXPECT_EQ(ctx_err.str(), "");
}

// Covers one or two positionals, help, which wins even with an unknown option beside it, and the
// errors that end with status 2. With check_fails set, the parse itself succeeds and the extra
// check throws, which must be reported like any other usage error.
TEST(ParseCommandLine, OrderHelpAndUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    bool check_fails;
    int status;  // -100: parsed
    const char* first;
    const char* out_part;
    const char* err_start;
  } cases[] = {
      {{"x", "y"}, false, -100, "x", "", ""},         {{"x"}, false, -100, "x", "", ""},
      {{"-h"}, false, 0, "", "first positional", ""}, {{"--help", "--bogus"}, false, 0, "", "Usage:", ""},
      {{"--bogus"}, false, 2, "", "", "Usage: prog"}, {{"x", "y", "z"}, false, 2, "", "", "Usage: prog"},
      {{"x"}, true, 2, "", "", "Usage: prog"},
  };
  for (const auto& c : cases) {
    // Built anew for each case, so no parse result carries over to the next.
    CLI::App app{"A test program", "prog"};
    std::string first, second;
    app.add_option("first", first, "first positional");
    app.add_option("second", second, "second positional");
    std::ostringstream out, err;
    // Stays -100 only if parse_command_line returns normally, since the help and error cases leave
    // by Exit.
    int status = -100;
    try {
      trend::parse_command_line(app, c.args, out, err, "prog: error: ", [&] {
        if (c.check_fails) throw CLI::ConversionError("Could not convert: first = x");
      });
    } catch (const trend::Exit& e) {
      status = e.status;
    }
    EXPECT_EQ(status, c.status) << c.args[0];
    if (status == -100) {
      EXPECT_EQ(first, c.first);
      // A second argument that was not given leaves the variable empty.
      EXPECT_EQ(second, c.args.size() > 1 ? c.args[1] : "");
    }
    // An empty out_part matches any output; only the help cases name a text.
    EXPECT_THAT(out.str(), HasSubstr(c.out_part));
    if (status == 2) {
      EXPECT_THAT(err.str(), StartsWith(c.err_start));
      // The leading line break shows that the message starts a line of its own below the usage
      // text.
      EXPECT_THAT(err.str(), HasSubstr("\nprog: error: "));
      EXPECT_TRUE(err.str().ends_with("\n")) << err.str();
    } else {
      EXPECT_EQ(err.str(), "") << c.args[0];
    }
  }
}

}  // namespace
