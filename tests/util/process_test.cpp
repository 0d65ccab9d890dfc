/*
 * Runs small bash scripts through run_process and checks the status, both captured streams and the
 * exception when a program cannot start.
 */
#include "util/process.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "support/temp_dir.hpp"
#include "util/fs.hpp"
#include "util/time_util.hpp"

namespace {

using testing_support::TempDir;

TEST(Process, PassesArgumentsWithoutAShellAndCapturesBothStreams) {
  TempDir dir;
  testing_support::write_script(dir / "s.sh", "#!/bin/bash\nprintf '%s|' \"$@\"\necho err >&2\nexit 3\n");
  // printf repeats its format for each argument, so every bar closes one: the empty fourth
  // argument is the last bar. A shell in between would split "a b" and expand $HOME.
  auto r = util::run_process((dir / "s.sh").string(), {"a b", "$HOME", "'q'", ""});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "a b|$HOME|'q'||");
  EXPECT_EQ(r.err, "err\n");
}

TEST(Process, LargeStderrDoesNotBlock) {
  TempDir dir;
  // Stderr gets a full MiB before stdout gets a byte. A parent that read stdout to its end first
  // would wait forever once the stderr pipe filled up.
  testing_support::write_script(dir / "big.sh",
                                "#!/bin/bash\nhead -c 1048576 /dev/zero | tr '\\0' x >&2\n"
                                "head -c 1048576 /dev/zero | tr '\\0' y\n");
  auto r = util::run_process((dir / "big.sh").string(), {});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err.size(), 1048576u);
  EXPECT_EQ(r.out.size(), 1048576u);
}

TEST(Process, SignalCwdEnvAndStartFailure) {
  TempDir dir;
  testing_support::write_script(dir / "k.sh", "#!/bin/bash\nkill -TERM $$\n");
  // Death by a signal gives the negated number, here SIGTERM's 15, which no exit code can equal.
  EXPECT_EQ(util::run_process((dir / "k.sh").string(), {}).status, -15);

  testing_support::write_script(dir / "w.sh", "#!/bin/bash\npwd\necho \"$FOO\"\ncat\n");
  util::RunOptions o;
  o.cwd = dir.path();
  o.env = {"FOO=bar"};
  o.input = "fed";
  auto r = util::run_process((dir / "w.sh").string(), {}, o);
  // cat ends only when its input is closed after "fed".
  EXPECT_EQ(r.out, dir.path().string() + "\nbar\nfed");

  EXPECT_THROW(util::run_process((dir / "missing.sh").string(), {}), std::system_error);
  testing_support::write_bytes(dir / "noexec.sh", "#!/bin/bash\n");
  EXPECT_THROW(util::run_process((dir / "noexec.sh").string(), {}), std::system_error);
}

}  // namespace
