#include "headless_browser.hpp"

#include <unistd.h>

#include <cstdlib>
#include <gtest/gtest.h>
#include <sstream>

#include "support/temp_dir.hpp"
#include "util/process.hpp"
#include "util/text.hpp"

namespace testing_support {

namespace fs = std::filesystem;

namespace {

BrowserRun run_browser(std::vector<std::string> extra, int width, int height, const std::vector<std::string>& env,
                       int virtual_ms) {
  const std::string chromium = find_chromium();
  TempDir profile;  // a new empty profile for every run
  std::vector<std::string> args = {"-k",
                                   "10",
                                   "120",
                                   chromium,
                                   "--headless",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--user-data-dir=" + (profile / "profile").string(),
                                   "--enable-logging=stderr",
                                   "--hide-scrollbars",
                                   "--window-size=" + std::to_string(width) + "," + std::to_string(height)};
  // The sandbox cannot start for root (as in CI); every other user keeps it.
  if (::geteuid() == 0) args.push_back("--no-sandbox");
  if (virtual_ms > 0) args.push_back("--virtual-time-budget=" + std::to_string(virtual_ms));
  args.insert(args.end(), extra.begin(), extra.end());
  util::RunOptions options;
  options.env = {"HOME=" + profile.path().string()};
  options.env.insert(options.env.end(), env.begin(), env.end());
  // `timeout` ends the browser (its own child) should it hang.
  util::ProcessResult r = util::run_process("timeout", args, options);
  BrowserRun run{r.status, r.out, {}, r.err};
  for (const std::string& line : util::split_lines_basic(r.err)) {
    if (line.find(":CONSOLE") != std::string::npos) run.console.push_back(line);
  }
  return run;
}

std::string file_url(const fs::path& page) { return "file://" + fs::absolute(page).string(); }

}  // namespace

std::string find_chromium() {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const fs::path candidate = fs::path(dir.empty() ? "." : dir) / "chromium";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  ADD_FAILURE() << "chromium not found on PATH: run scripts/bootstrap (Debian package chromium)";
  throw std::runtime_error("chromium not found");
}

BrowserRun dump_dom(const fs::path& page, int width, int height, const std::vector<std::string>& env,
                    int virtual_ms, const std::vector<std::string>& flags) {
  std::vector<std::string> args = flags;
  args.push_back("--dump-dom");
  args.push_back(file_url(page));
  return run_browser(args, width, height, env, virtual_ms);
}

BrowserRun screenshot(const fs::path& page, const fs::path& png, int width, int height, int virtual_ms) {
  return run_browser({"--screenshot=" + fs::absolute(png).string(), file_url(page)}, width, height, {}, virtual_ms);
}

}  // namespace testing_support
