// The built picker with its file index: the index lives in picker_index/,
// and a run under other time-zone rules reads every file again, also when
// only the content of the zone file changed.

#include <filesystem>
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "tools/sample_maker.hpp"
#include "util/process.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::read_bytes;
using testing_support::TempDir;
using testing_support::write_bytes;
using testing_support::write_script;

int json_calls(const fs::path& dir) {
  if (!fs::exists(dir / "calls.log")) return 0;
  std::string log = read_bytes(dir / "calls.log");
  fs::remove(dir / "calls.log");
  int n = 0;
  for (std::size_t at = 0; (at = log.find("json", at)) != std::string::npos; ++at) ++n;
  return n;
}

/// Puts the zone file `name` of the system at `to` under a new inode, as a
/// package update of the zone data does.
void install_zone(const std::string& name, const fs::path& to) {
  const fs::path from = fs::path("/usr/share/zoneinfo") / name;
  ASSERT_TRUE(fs::exists(from)) << from << " is missing: install tzdata (scripts/bootstrap)";
  write_bytes(to.string() + ".new", read_bytes(from));
  fs::rename(to.string() + ".new", to);
}

TEST(PickerIndexE2E, NewZoneFileContentUnderTheSameTzReadsEveryFileAgain) {
  TempDir dir;
  write_bytes(dir / "trm_trend_linux.conf", "root\n");
  write_script(dir / "ttrend_pgin_json.sh", "#!/bin/bash\necho \"json $2\" >> calls.log\n");
  fs::create_directories(dir / "root/data/pump");
  tools::write_series(dir / "root/data/pump", tools::SampleKind::Trm, tools::SampleShape(),
                      tools::parse_time_stamp("20240501000100"), 3, 60);
  install_zone("UTC", dir / "zone");

  util::RunOptions o;
  o.cwd = dir.path();
  // A file changed within the settle time is neither handed over nor kept
  // in the index: with none, the files just written are both.
  o.env = {"TZ=:" + (dir / "zone").string(), "TRM_PICKER_SETTLE_SECONDS=0"};
  auto run = [&] {
    auto r = util::run_process(TRM_TREND_PICKER_BIN, {}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
  };
  run();
  EXPECT_EQ(json_calls(dir.path()), 3);
  EXPECT_TRUE(fs::is_regular_file(dir / "picker_index/pump.idx"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "control"), {}), 1) << "only the mark in control/";
  EXPECT_EQ(read_bytes(dir / "control/pump"), "2024-05-01T00:03:00+00:00\n");
  run();
  EXPECT_EQ(json_calls(dir.path()), 0);

  // Same TZ text, other rules: 00:01 in New York (-04:00 in May) is 04:01 UTC.
  install_zone("America/New_York", dir / "zone");
  run();
  EXPECT_EQ(json_calls(dir.path()), 3);
  EXPECT_EQ(read_bytes(dir / "control/pump"), "2024-05-01T04:03:00+00:00\n");
  run();
  EXPECT_EQ(json_calls(dir.path()), 0);
}

}  // namespace
