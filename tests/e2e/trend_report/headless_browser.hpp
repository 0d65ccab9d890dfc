#pragma once
// Debian's chromium, headless, as the report's tests start it: found on
// PATH, a fresh empty profile per run, no network services of its own.

#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

struct BrowserRun {
  int status = 0;
  std::string out;                   ///< standard output (the DOM for dump_dom)
  std::vector<std::string> console;  ///< every message the page wrote to the console
  std::string err;                   ///< the whole log on standard error
};

/// The chromium on PATH; fails the calling test with a message naming
/// scripts/bootstrap when there is none.
std::string find_chromium();

/// Opens `page` in a window of `width` x `height` and prints the DOM after
/// its scripts have run. `env` ("NAME=VALUE") is added to the browser's
/// environment (TZ, say); with a `virtual_ms` budget the browser runs the
/// page's timers and drawing for that much virtual time before it prints;
/// `flags` go to the browser (as --force-dark-mode).
BrowserRun dump_dom(const std::filesystem::path& page, int width, int height, const std::vector<std::string>& env = {},
                    int virtual_ms = 0, const std::vector<std::string>& flags = {});

/// Opens `page` in a window of `width` x `height` and saves a PNG of it.
BrowserRun screenshot(const std::filesystem::path& page, const std::filesystem::path& png, int width, int height,
                      int virtual_ms = 0);

}  // namespace testing_support
