/*
 * Checks the version text of the tools and the one command line that makes them print it. A local
 * checker takes the project version alone or with a commit mark behind it; the first test runs it
 * on the real text and on made-up ones, so that a checker accepting too much is noticed. The
 * second test compares both the returned answer and the exact output for a row of argument lists.
 */
#include "version/version.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

// "1.0.0", "1.0.0 (commit 0123456789ab)" or "1.0.0 (commit 0123456789ab, modified)".
bool is_version_text(const std::string& text) {
  const std::string version = TREND_PROJECT_VERSION;
  if (text.rfind(version, 0) != 0) return false;
  std::string rest = text.substr(version.size());
  if (rest.empty()) return true;
  const std::string head = " (commit ";
  // With fewer than 12 characters after the head, the later substr that skips the commit would
  // start past the end and throw.
  if (rest.rfind(head, 0) != 0 || rest.size() < head.size() + 12) return false;
  const std::string commit = rest.substr(head.size(), 12);
  if (commit.find_first_not_of("0123456789abcdef") != std::string::npos) return false;
  rest = rest.substr(head.size() + 12);
  return rest == ")" || rest == ", modified)";
}

TEST(Version, TextIsTheProjectVersionAndTheCommit) {
  EXPECT_TRUE(is_version_text(std::string(trend::toolkit_version()))) << trend::toolkit_version();
  // The check itself tells the forms apart.
  EXPECT_TRUE(is_version_text(TREND_PROJECT_VERSION " (commit 0123456789ab, modified)"));
  // Eleven digits and the bracket make 12 characters, so the size check passes and the bracket
  // fails as a digit.
  EXPECT_FALSE(is_version_text(TREND_PROJECT_VERSION " (commit 0123456789a)"));
  EXPECT_FALSE(is_version_text("0" TREND_PROJECT_VERSION));
}

TEST(Version, OnlyTheSoleArgumentVersionAnswers) {
  struct Case {
    std::vector<std::string> args;
    bool answers;
  } cases[] = {
      {{"--version"}, true},
      {{}, false},
      {{"-V"}, false},
      {{"-v"}, false},
      {{"--versio"}, false},
      {{"--version=1"}, false},
      {{"--version", "x"}, false},
      {{"x", "--version"}, false},
      {{"-h"}, false},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    const std::string shown = c.args.empty() ? "(none)" : c.args[0] + " +" + std::to_string(c.args.size() - 1);
    EXPECT_EQ(trend::answer_version(c.args, "trm_trend_picker", out), c.answers) << shown;
    EXPECT_EQ(out.str(), c.answers ? "trm_trend_picker " + std::string(trend::toolkit_version()) + "\n" : "") << shown;
  }
}

}  // namespace
