// lock_child FOLDER: takes the run lock of the install folder FOLDER as the
// forwarder does (the handle that TRM_RUN_LOCK_FD names first, else waiting
// for the lock at most 0.2 s), writes its process ID to FOLDER\held and
// holds the lock until a file FOLDER\release appears (at most two
// minutes). Exit status 0 after the release, 3 when none came, 75 when the
// lock could not be had. The tests start it from
// a closing plug-in script in place of the forwarder.

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "trend_common/program.hpp"
#include "trend_common/run_lock.hpp"
#include "util/args.hpp"
#include "util/file.hpp"
#include "util/fs.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args = util::program_arguments(argc, argv);
  if (args.size() != 1) return 2;
  const std::filesystem::path folder = util::path_of(args[0]);
  std::optional<std::string> inherited;
  if (const char* value = std::getenv(trend::RUN_LOCK_ENV)) inherited = value;
  try {
    const trend::RunLock lock =
        trend::lock_waiting(folder, std::cerr, inherited, std::chrono::milliseconds(200), std::chrono::milliseconds(50));
    util::atomic_write(folder / "held", std::to_string(GetCurrentProcessId()));
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!util::file_state(folder / "release")) {
      if (std::chrono::steady_clock::now() >= until) return 3;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
  } catch (const trend::Exit& e) {
    return e.status;
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}
