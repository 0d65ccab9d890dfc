// Every script that the two installers write, for both platforms, against
// its exact text in tests/installers/expected/<platform>/<name>: a change of
// a script text shows as the diff of a real script.
//
// TREND_UPDATE_EXPECTED=1 rewrites the expected files from the code; the
// test then fails, so that the new texts are read before they are committed.

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

#include "installers/mqtt_setup.hpp"
#include "installers/trend_setup.hpp"
#include "support/temp_dir.hpp"

namespace installers {
namespace {

using testing_support::read_bytes;
using testing_support::write_bytes;

struct PlatformCase {
  const trend::Platform* platform;
  const char* folder;    ///< of the expected files, under tests/installers/expected
  const char* inst_dir;  ///< with a blank, and on Windows a % that cmd would expand
};

const PlatformCase PLATFORMS[] = {
    {&trend::LINUX_PLATFORM, "linux", "/opt/trend site"},
    {&trend::WINDOWS_PLATFORM, "windows", "D:\\trend 100%"},
};

TEST(InstallerScripts, EveryScriptIsItsExpectedFile) {
  const bool update = std::getenv("TREND_UPDATE_EXPECTED") != nullptr;
  for (const PlatformCase& c : PLATFORMS) {
    const std::filesystem::path dir = std::filesystem::path(TREND_SOURCE_DIR) / "tests/installers/expected" / c.folder;
    std::vector<InstallFile> files = trend_scripts(*c.platform, c.inst_dir);
    for (InstallFile& f : mqtt_scripts(*c.platform, c.inst_dir)) files.push_back(std::move(f));
    // The task files of the Windows schedule, as text: the installer writes
    // them in UTF-16 (the Windows lane compares those bytes).
    if (c.platform->windows)
      for (InstallFile& f : schedule_task_files(c.inst_dir)) files.push_back(std::move(f));
    std::set<std::string> names;
    for (const InstallFile& f : files) {
      names.insert(f.name);
      const std::string bytes = file_bytes(*c.platform, f.content);
      if (update) {
        write_bytes(dir / f.name, bytes);
        continue;
      }
      ASSERT_TRUE(std::filesystem::is_regular_file(dir / f.name)) << "no expected file " << (dir / f.name);
      EXPECT_EQ(bytes, read_bytes(dir / f.name)) << c.folder << "/" << f.name;
    }
    EXPECT_EQ(names.size(), files.size()) << c.folder << ": two scripts of one name";
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      EXPECT_TRUE(names.count(entry.path().filename().string()))
          << "expected file without its script: " << entry.path();
  }
  EXPECT_FALSE(update) << "expected files rewritten; read the diff before committing it";
}

}  // namespace
}  // namespace installers
