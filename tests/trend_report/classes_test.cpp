// The class settings file: sections for tags and patterns, their settings,
// the lines left out with a named complaint, and which section a tag takes.
#include "trend_report/classes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace {

using testing::HasSubstr;

using namespace trend_report;
using testing_support::TempDir;
using testing_support::write_bytes;

// Holds what a hand-edited file may bring: a byte order mark, a comment, CRLF line ends, empty
// lines and uneven blanks around names, "=" and "/". Both Fan sections match the tag Fan-7, so
// that tag draws its settings from two places.
constexpr const char* SAMPLE =
    "\xEF\xBB\xBF# Classes of the north hall\r\n"
    "[Fan-*]\r\n"
    "group = 1\r\n"
    "foundation = flexible\r\n"
    "\r\n"
    "[Fan-7]\r\n"
    "name = Cooling tower fan 7\r\n"
    "\r\n"
    "[Pump ?]\r\n"
    "limits = 1.8 / 4.5/7.1\r\n"
    "group=1\r\n"
    "[  \xE3\x83\x9D\xE3\x83\xB3\xE3\x83\x97*  ]\r\n"
    "  foundation   =   flexible  \r\n";

TEST(ReportClasses, SectionsAndSettings) {
  const ClassSettings settings = parse_class_settings(SAMPLE, CLASS_FILE);
  // The message is evaluated only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(settings.errors.empty()) << settings.errors.front();
  ASSERT_EQ(settings.sections.size(), 4u);
  EXPECT_EQ(settings.sections[0].pattern, "Fan-*");
  EXPECT_TRUE(settings.sections[0].wildcard);
  EXPECT_EQ(settings.sections[0].line, 2u);
  EXPECT_EQ(settings.sections[1].pattern, "Fan-7");
  EXPECT_FALSE(settings.sections[1].wildcard);
  // The blanks inside the brackets are not part of the pattern.
  EXPECT_EQ(settings.sections[3].pattern, "\xE3\x83\x9D\xE3\x83\xB3\xE3\x83\x97*");

  struct Case {
    std::string tag;
    std::string class_text;
    std::string display;
    // The last of the three limits: 7.1 for "1.8/4.5/7.1".
    double c_d;
  };
  // The loop below passes group 2 and rigid as the defaults, so "2 rigid" shows that no section
  // matched. The Japanese tag mixes both sources: its section sets only the foundation, and group
  // 2 is the default.
  const std::vector<Case> cases = {
      {"Fan-3", "1 flexible", "", 11.0},
      {"Fan-7", "1 flexible", "Cooling tower fan 7", 11.0},  // the exact section and the pattern's class
      {"Pump 2", "own 1.8/4.5/7.1", "", 7.1},                // own limits replace the group
      {"Pump 12", "2 rigid", "", 4.5},                       // "?" is one character
      {"fan-3", "2 rigid", "", 4.5},                         // names are exact, letter case too
      {"\xE3\x83\x9D\xE3\x83\xB3\xE3\x83\x97-1", "2 flexible", "", 7.1},
      {"Compressor", "2 rigid", "", 4.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    const TagClass tc = class_of(settings, c.tag, MachineGroup::Two, Foundation::Rigid);
    EXPECT_EQ(tc.text(), c.class_text);
    EXPECT_EQ(tc.display_name, c.display);
    EXPECT_EQ(tc.limits().c_d, c.c_d);
  }
  // What no section sets comes from the command line.
  EXPECT_EQ(class_of(settings, "Compressor", MachineGroup::One, Foundation::Flexible).text(), "1 flexible");
}

TEST(ReportClasses, BadLinesAreNamedAndTheRestHolds) {
  const std::string text =
      "group = 1\n"                      // 1: before any section
      "[Fan-*]\n"                        // 2
      "group = 3\n"                      // 3
      "foundation = concrete\n"          // 4
      "limits = 4.5/2.8/1.4\n"           // 5: not increasing
      "limits = 1/2\n"                   // 6
      "limits = 0/2/3\n"                 // 7
      "colour = red\n"                   // 8
      "just words\n"                     // 9
      "[Pump-1\n"                        // 10
      "[ ]\n"                            // 11
      "foundation = flexible\n"          // 12: still Fan-*
      "foundation = rigid\n"             // 13: twice
      "name =\n"                         // 14
      "[Pump-1]\n"                       // 15
      "limits = 2.0/4.0/6.0 # comment\n"  // 16: no comment after a value
      "name = P\xFF" "1\n";              // 17: a byte that is no UTF-8 shows as an escape
  const ClassSettings settings = parse_class_settings(text, CLASS_FILE);
  std::vector<std::string> expected = {
      "line 1: a setting before the first \"[tag]\" line",
      "line 3: group \"3\" is neither 1 nor 2",
      "line 4: foundation \"concrete\" is neither rigid nor flexible",
      "line 5: limits \"4.5/2.8/1.4\" are not three increasing positive numbers",
      "line 6: limits \"1/2\"",
      "line 7: limits \"0/2/3\"",
      "line 8: unknown setting \"colour\" (known: group, foundation, limits, name)",
      "line 9: neither \"[tag]\" nor \"setting = value\"",
      "line 10: a section line must end with \"]\"",
      "line 11: a section without a tag name",
      "line 13: foundation is set twice in this section",
      "line 14: an empty name",
      "line 16: limits \"2.0/4.0/6.0 # comment\"",
  };
  // Must stop the test on a mismatch, because the loop indexes both lists with the same number.
  ASSERT_EQ(settings.errors.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_THAT(settings.errors[i], HasSubstr(std::string(CLASS_FILE) + " " + expected[i]));
    EXPECT_THAT(settings.errors[i], HasSubstr("; the line is left out"));
  }
  const TagClass fan = class_of(settings, "Fan-2", MachineGroup::Two, Foundation::Rigid);
  EXPECT_EQ(fan.text(), "2 flexible");
  const TagClass pump = class_of(settings, "Pump-1", MachineGroup::Two, Foundation::Rigid);
  EXPECT_EQ(pump.text(), "2 rigid");
  // The byte 0xFF shows as the four characters \xff, followed by the 1. In the input the literal
  // is split before that 1, since a hex escape would otherwise take it in as a further digit.
  EXPECT_EQ(pump.display_name, "P\\xff1");
}

TEST(ReportClasses, PatternsMatchTheWholeName) {
  struct Case {
    const char* pattern;
    const char* tag;
    bool matches;
  };
  // A "*" may stand for nothing, as in "Fan-" and the empty tag, while "?" needs exactly one
  // character, so "P?mp" refuses "Pmp". In "*a*b*" the parts must come in order: "xxbxxaxx" has no
  // b after its a.
  const std::vector<Case> cases = {
      {"Fan-*", "Fan-1", true},
      {"Fan-*", "Fan-", true},
      {"Fan-*", "XFan-1", false},
      {"*-1", "Pump-1", true},
      {"*-1", "Pump-12", false},
      {"P?mp*", "Pump 7", true},
      {"P?mp", "Pmp", false},
      {"*a*b*", "xxaxxbxx", true},
      {"*a*b*", "xxbxxaxx", false},
      {"*", "", true},
      {"", "", true},
      {"", "a", false},
      {"\xE3\x83\x9D?", "\xE3\x83\x9D\xE3\x83\xB3", true},  // "?" is one character, not one byte
      {"**x", "abx", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tag_matches(c.pattern, c.tag), c.matches) << c.pattern << " " << c.tag;
  }
}

TEST(ReportClasses, TheFileIsReadWhenItIsThere) {
  TempDir dir;
  // A file that does not exist is no error: the result has neither sections nor complaints.
  const ClassSettings none = read_class_settings(dir / CLASS_FILE, CLASS_FILE);
  EXPECT_TRUE(none.sections.empty());
  EXPECT_TRUE(none.errors.empty());
  write_bytes(dir / CLASS_FILE, SAMPLE);
  EXPECT_EQ(read_class_settings(dir / CLASS_FILE, CLASS_FILE).sections.size(), 4u);
  // One byte more than 1 MiB (1,048,576). The text is a single comment line, so only its size can
  // bring the error.
  write_bytes(dir / "big.conf", std::string((1 << 20) + 1, '#'));
  const ClassSettings big = read_class_settings(dir / "big.conf", "big.conf");
  ASSERT_EQ(big.errors.size(), 1u);
  EXPECT_THAT(big.errors[0], HasSubstr("big.conf: larger than 1 MiB"));
  // The folder exists, so it must be reported and not pass for a missing file.
  const ClassSettings folder = read_class_settings(dir.path(), "folder");
  ASSERT_EQ(folder.errors.size(), 1u);
  EXPECT_THAT(folder.errors[0], HasSubstr("folder: not a regular file"));
}

}  // namespace
