// The ager killed (SIGKILL) at every file operation of its backup and
// rewrite: each trend CSV file holds either its old or its new content, and
// after a normal run the file is trimmed and its old content is in a
// backup generation. A full disk at each write gives a clear error and
// leaves the file's previous content.

#include <atomic>
#include <filesystem>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/broker.hpp"
#include "support/temp_dir.hpp"
#include "trace.hpp"
#include "util/process.hpp"

namespace {

using testing::HasSubstr;

namespace fs = std::filesystem;
using reliability::Program;
using testing_support::read_bytes;
using testing_support::TempDir;
using testing_support::write_bytes;

const char* FILES[] = {"Pump1.csv", "Pump2.csv"};

// Rows far from the age limit on both sides, so that every run, whenever it
// happens, keeps and drops the same rows.
std::string trend_content(const std::string& tag) {
  std::string s = "\xef\xbb\xbfTag,MeasureTime,UTC_Offset,Ident,Vdd3V3\n";
  for (int year : {2001, 2002, 2003}) s += tag + "," + std::to_string(year) + "/01/01 00:00:00,9.0,TRM,3.3\n";
  for (int i = 0; i < 3; ++i) s += tag + ",2099/01/0" + std::to_string(i + 1) + " 12:00:00,9.0,TRM,3.3\n";
  return s;
}

void make_install(const fs::path& dir) {
  write_bytes(dir / "trm_trend_linux.conf", dir.string() + "\n# utc\n400\n3\n");
  for (const char* f : FILES) write_bytes(dir / "trend" / f, trend_content(std::string(f).substr(0, 5)));
}

Program ager(const fs::path& dir) {
  Program p{TRM_TREND_CSV_AGE_BIN, {}, {}, false, {}};
  p.options.cwd = dir;
  return p;
}

std::string unzip_member(const fs::path& zip, const std::string& member) {
  auto r = util::run_process(testing_support::require_tool("unzip"), {"-p", zip.string(), member});
  return r.status == 0 ? r.out : std::string();
}

bool some_backup_holds(const fs::path& dir, const std::string& file, const std::string& content) {
  for (int g = 1; g <= 3; ++g) {
    fs::path zip = dir / "trend" / "backup" / (file + "." + std::to_string(g) + ".zip");
    if (fs::exists(zip) && unzip_member(zip, file) == content) return true;
  }
  return false;
}

bool touches_install(const reliability::TracedCall& c, const fs::path& dir) {
  static const char* OPS[] = {"openat", "write",     "rename", "renameat", "renameat2", "unlink", "unlinkat",
                              "fsync",  "fdatasync", "close",  "mkdir",    "ftruncate", "read",   "fchmod"};
  bool op = false;
  for (const char* o : OPS) op = op || c.name == o;
  // By an fd decoded to its path, or by a path relative to the install.
  return op && (c.text.find(dir.string() + "/trend") != std::string::npos ||
                c.text.find("\"trend/") != std::string::npos || c.text.find("\"./trend/") != std::string::npos);
}

class AgerCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    make_install(reference_.path());
    for (const char* f : FILES) old_[f] = read_bytes(reference_ / "trend" / f);
    auto traced = reliability::trace_run(ager(reference_.path()), "file,desc");
    ASSERT_EQ(traced.result.status, 0) << traced.result.err;
    for (const char* f : FILES) {
      new_[f] = read_bytes(reference_ / "trend" / f);
      ASSERT_NE(new_[f], old_[f]) << "the reference run must trim " << f;
    }
    calls_ = traced.calls;
  }

  TempDir reference_;
  std::map<std::string, std::string> old_, new_;
  std::vector<reliability::TracedCall> calls_;
};

TEST_F(AgerCrash, EveryFileIsOldOrNewAtEveryKillAndNothingIsLost) {
  // The reference run traced the real paths of its own folder; each crash
  // point is found again by its ordinal in a fresh folder of the same shape.
  auto points = reliability::crash_points(calls_, [&](const auto& c) { return touches_install(c, reference_.path()); });
  ASSERT_GT(points.size(), 10u) << "the reference trace shows too few file operations";
  // Each ager run takes milliseconds: every point is tried, also in the
  // ordinary test run.

  std::atomic<int> tried{0}, stopped{0}, lost{0}, torn{0};
  std::mutex report;
  std::vector<std::function<void()>> jobs;
  for (const auto& point : points) {
    jobs.push_back([&, point] {
      TempDir dir;
      // Same path length as the reference, so the traced ordinals match.
      make_install(dir.path());
      auto killed = reliability::inject_run(ager(dir.path()),
                                            point.syscall + ":signal=KILL:when=" + std::to_string(point.ordinal));
      ++tried;
      stopped += killed.status == -9;
      for (const char* f : FILES) {
        std::string now = read_bytes(dir / "trend" / f);
        if (now != old_[f] && now != new_[f]) {
          ++torn;
          std::lock_guard lock(report);
          ADD_FAILURE() << f << " is neither old nor new after a kill at " << point.what;
        }
      }
      auto normal = reliability::plain_run(ager(dir.path()));
      EXPECT_EQ(normal.status, 0) << normal.err;
      for (const char* f : FILES) {
        EXPECT_EQ(read_bytes(dir / "trend" / f), new_[f]) << f << " after the kill at " << point.what;
        if (!some_backup_holds(dir.path(), f, old_[f])) {
          ++lost;
          std::lock_guard lock(report);
          ADD_FAILURE() << "no backup of " << f << " holds its old rows after a kill at " << point.what << " (status "
                        << killed.status << ")";
        }
      }
    });
  }
  reliability::run_parallel(std::move(jobs), reliability::sweep_workers());
  std::cout << "ager crash points tried: " << tried << ", stopped by the kill " << stopped << ", torn files: " << torn
            << ", old contents lost: " << lost << "\n";
  // A sanitizer runtime reads and closes files of its own (how often varies
  // from run to run), which can move a call past its traced ordinal.
  EXPECT_GE(stopped * 5, tried * 4) << "too few kills happened at their points";
}

TEST_F(AgerCrash, FullDiskAtEveryWriteGivesAnErrorAndKeepsTheFile) {
  auto points = reliability::crash_points(calls_, [&](const auto& c) {
    return c.name == "write" && c.text.find(reference_.path().string() + "/trend") != std::string::npos;
  });
  ASSERT_GE(points.size(), 2u) << "the reference run writes the backups and the rewrites";
  int tried = 0;
  for (const auto& point : points) {
    TempDir dir;
    make_install(dir.path());
    auto r = reliability::inject_run(ager(dir.path()), "write:error=ENOSPC:when=" + std::to_string(point.ordinal));
    ++tried;
    EXPECT_EQ(r.status, 1) << "a full disk at " << point.what << " must fail the run";
    EXPECT_THAT(r.err, HasSubstr("No space left on device")) << "the error names the cause; stderr: " << r.err;
    for (const char* f : FILES) {
      std::string now = read_bytes(dir / "trend" / f);
      EXPECT_TRUE(now == old_[f] || now == new_[f]) << f << " torn by a full disk at " << point.what;
    }
  }
  std::cout << "ager full-disk points tried: " << tried << "\n";
}

}  // namespace
