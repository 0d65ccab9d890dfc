#pragma once
// A picker run context over a fresh install folder, for the run's tests.

#include <sstream>
#include <string>

#include "fixtures.hpp"
#include "picker/run_context.hpp"
#include "support/temp_dir.hpp"

namespace picker_test {

/// A fresh install folder, TZ=UTC, LOCAL_TZ JST, a fixed clock
/// (2024-05-01T03:04:56.25Z) and no settle time.
struct Install {
  ScopedTz tz{"UTC"};
  testing_support::TempDir dir;
  std::ostringstream out, err;
  picker::RunContext ctx;
  Install() {
    ctx.work_dir = dir.path();
    ctx.out = &out;
    ctx.err = &err;
    ctx.local_tz = {9 * 3600, "JST"};
    ctx.clock = [] { return 1714532696.25; };  // 2024-05-01T03:04:56Z
    ctx.settle_seconds = 0;                    // the files a test writes count as settled at once
  }
  void conf(const std::string& text) { testing_support::write_bytes(dir / "trm_trend_linux.conf", text); }
  void trm(const std::string& tag, const std::string& stamp, const std::string& name = "") {
    testing_support::write_bytes(dir / "root" / "data" / tag / (name.empty() ? stamp + ".trm" : name),
                                 trm_file("D", stamp, {}));
  }
};

}  // namespace picker_test
