/*
 * Checks the texts meant as script arguments: CSV header and row, JSON row and its Windows form,
 * script names and the displayed command line. Tests build their input with make_record from BASE
 * plus further overrides, then compare whole texts or their starts and ends. The last test goes
 * further and follows the quote state over a finished Windows line.
 */
#include "picker/plugin_texts.hpp"

#include <cmath>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits>

#include "util/csv_split.hpp"

namespace {

using testing::HasSubstr;
using testing::Not;

using picker::csv_row;
using picker::json_row;
using trend::Record;
using trend::Value;

/// A record with every key: texts "t", whole numbers 7, doubles 0.5, then
/// the overrides.
Record make_record(const std::vector<std::pair<std::string, Value>>& overrides) {
  Record r;
  for (const auto& [key, type] : trend::RESDICT) {
    Value v = type == trend::ValueType::Text    ? Value(std::string("t"))
              : type == trend::ValueType::Whole ? Value(std::int64_t{7})
                                                : Value(0.5);
    r.emplace_back(std::string(key), v);
  }
  // Overrides apply in list order, so the last one for a key wins, and a key that RESDICT lacks is
  // ignored. The tests rely on this when they append a second Ident to a copy of BASE.
  for (const auto& [key, value] : overrides)
    for (auto& [k, v] : r)
      if (k == key) v = value;
  return r;
}

const std::vector<std::pair<std::string, Value>> BASE = {{"Tag", std::string("pump1")},
                                                         {"MeasureTime", std::string("2024-05-01T03:04:56Z")},
                                                         {"Ident", std::string("DEV")},
                                                         {"FileName", std::string("20240501120456.trm")}};

TEST(PluginTexts, CsvHeaderListsColumnsWithOffset) {
  std::string h = picker::csvhdr_argument();
  // A search from the right that starts at 0 can match only at the start, so 0 means the header
  // begins with this text. Its first three bytes are the UTF-8 byte order mark.
  ASSERT_EQ(h.rfind("\xEF\xBB\xBFTag,MeasureTime,UTC_Offset,Ident,FileName,ODR,N_Samples,Act_ms,Vdd3V3,", 0), 0u);
  EXPECT_TRUE(h.ends_with(",VelRms3D,AP_RSSI,Dev_Tmp"));
  EXPECT_EQ(std::count(h.begin(), h.end(), ','), 35);
  EXPECT_THAT(h, Not(HasSubstr("\n")));
}

TEST(PluginTexts, JsonRowValueForms) {
  std::string row = json_row(make_record(BASE));
  EXPECT_EQ(row.rfind("{\"Tag\":\"pump1\",\"MeasureTime\":\"2024-05-01T03:04:56Z\",\"Ident\":\"DEV\","
                      "\"FileName\":\"20240501120456.trm\",\"ODR\":7,\"N_Samples\":7,\"Act_ms\":7,\"Vdd3V3\":0.5,",
                      0),
            0u)
      << row;
  EXPECT_TRUE(row.ends_with(",\"AP_RSSI\":7,\"Dev_Tmp\":0.5}"));
  EXPECT_THAT(row, Not(HasSubstr(" ")));

  // Texts come out as pure ASCII: U+1F600 lies above FFFF and so takes the surrogate pair d83d
  // de00. Finite doubles keep a fraction or an exponent, as in 1.0; NaN and -Infinity are bare
  // words that strict JSON does not know. The comma after a number pins its last digit.
  struct Case {
    const char* key;
    Value value;
    const char* text;
  } cases[] = {
      {"Ident", std::string("a\"b\\c"), "\"Ident\":\"a\\\"b\\\\c\""},
      {"Ident", std::string("t\tn\nr\r\b\f\x01\x7f"), "\"Ident\":\"t\\tn\\nr\\r\\b\\f\\u0001\\u007f\""},
      {"Tag", std::string("\xE6\xB8\xA9\xF0\x9F\x98\x80"), "\"Tag\":\"\\u6e29\\ud83d\\ude00\""},
      {"ODR", std::int64_t{-42}, "\"ODR\":-42,"},
      {"Vdd3V3", 1.0, "\"Vdd3V3\":1.0,"},
      {"Vdd3V3", -0.0, "\"Vdd3V3\":-0.0,"},
      {"Vdd3V3", 0.1, "\"Vdd3V3\":0.1,"},
      {"Vdd3V3", 0.00001, "\"Vdd3V3\":1e-05,"},
      {"Vdd3V3", 1.5e16, "\"Vdd3V3\":1.5e+16,"},
      {"Vdd3V3", 1234567.125, "\"Vdd3V3\":1234567.125,"},
      {"Vdd3V3", std::numeric_limits<double>::quiet_NaN(), "\"Vdd3V3\":NaN,"},
      {"Vdd3V3", -std::numeric_limits<double>::infinity(), "\"Vdd3V3\":-Infinity,"},
  };
  for (const auto& c : cases) {
    auto over = BASE;
    over.emplace_back(c.key, c.value);
    std::string text = json_row(make_record(over));
    EXPECT_THAT(text, HasSubstr(c.text)) << c.text << "\n" << text;
    for (char ch : text) EXPECT_TRUE(ch >= 0x20 && ch < 0x7f) << c.text;
  }
}

TEST(PluginTexts, JsonArgumentIsEscapedOnWindowsOnly) {
  auto over = BASE;
  over.emplace_back("Ident", std::string("a b\"c"));
  Record r = make_record(over);
  std::string plain = json_row(r);
  EXPECT_EQ(picker::json_argument(r, trend::LINUX_PLATFORM), plain);
  std::string win = picker::json_argument(r, trend::WINDOWS_PLATFORM);
  EXPECT_EQ(win.rfind("{\\\"Tag\\\":\\\"pump1\\\",", 0), 0u) << win;
  EXPECT_THAT(win, HasSubstr("\\\"Ident\\\":\\\"a\x11"
                             "b\\u0022c\\\""))
      << win;
  EXPECT_THAT(win, Not(HasSubstr(" ")));
  EXPECT_EQ(picker::windows_json_escape("\" \""), "\\\"\x11\\\"");
}

TEST(PluginTexts, WindowsJsonKeepsInterpreterCharactersOutOfItsStrings) {
  struct Case {
    std::string json, safe;
  };
  const std::vector<Case> cases = {
      // structure and numbers stay as they are
      {R"j({"a":1,"b":[2.5,-0.0],"c":NaN})j", R"j({"a":1,"b":[2.5,-0.0],"c":NaN})j"},
      {R"j({"Ident":"x&calc|y<z>w^v"})j", R"j({"Ident":"x\u0026calc\u007cy\u003cz\u003ew\u005ev"})j"},
      {R"j({"Ident":"50%!(a,b;c=d)"})j", R"j({"Ident":"50\u0025\u0021\u0028a\u002cb\u003bc\u003dd\u0029"})j"},
      // an escaped quote or backslash would merge with the backslash put before quotes
      {R"j({"Ident":"q\"w\\"})j", R"j({"Ident":"q\u0022w\u005c"})j"},
      {R"j({"Ident":"\u00e4\n\t"})j", R"j({"Ident":"\u00e4\n\t"})j"},
      {R"j({"a,b":"c"})j", R"j({"a\u002cb":"c"})j"},
  };
  for (const auto& c : cases) EXPECT_EQ(picker::windows_safe_json(c.json), c.safe) << c.json;
}

TEST(PluginTexts, CsvRowFieldsAndOffsets) {
  auto over = BASE;
  over.emplace_back("Dev_Tmp", 36.25);
  over.emplace_back("Vdd3V3", 2.0005);
  over.emplace_back("HAccPkX", -0.0);
  over.emplace_back("VelPkX", std::numeric_limits<double>::quiet_NaN());
  over.emplace_back("VelPkY", std::numeric_limits<double>::infinity());
  over.emplace_back("AP_RSSI", std::int64_t{-58});
  Record r = make_record(over);
  // With true as the second argument the time stays in UTC and the offset reads 0.0, although nine
  // hours are passed in.
  std::string row = csv_row(r, true, 9 * 3600);
  EXPECT_EQ(row.rfind("pump1,2024/05/01 03:04:56,0.0,DEV,20240501120456.trm,7,7,7,2.001,0.500,", 0), 0u) << row;
  EXPECT_THAT(row, HasSubstr(",-0.000,"));
  EXPECT_THAT(row, HasSubstr(",nan,inf,"));
  // Dev_Tmp has one decimal: 36.25 is an exact tie in binary and goes to the even digit, 36.2.
  EXPECT_TRUE(row.ends_with(",-58,36.2")) << row;
  EXPECT_EQ(std::count(row.begin(), row.end(), ','), 35);

  // With false the offset shifts the time and shows in hours with one decimal. -12600 seconds are
  // -3.5 hours, which takes 03:04:56 back to 23:34:56 on the day before; 20700 seconds are 5.75
  // hours, shown as 5.8, while the time itself moves by the full 5:45.
  struct Case {
    long offset;
    const char* time_and_offset;
  } cases[] = {
      {9 * 3600, ",2024/05/01 12:04:56,9.0,"},
      {-(3 * 3600 + 1800), ",2024/04/30 23:34:56,-3.5,"},
      {5 * 3600 + 2700, ",2024/05/01 08:49:56,5.8,"},
      {0, ",2024/05/01 03:04:56,0.0,"},
  };
  for (const auto& c : cases) EXPECT_THAT(csv_row(r, false, c.offset), HasSubstr(c.time_and_offset)) << c.offset;

  // an empty text in the first column still leaves one field per column
  auto empty_tag = over;
  empty_tag.emplace_back("Tag", std::string());
  std::string no_tag = csv_row(make_record(empty_tag), true, 0);
  EXPECT_EQ(no_tag.rfind(",2024/05/01 03:04:56,0.0,DEV,", 0), 0u) << no_tag;
  EXPECT_EQ(std::count(no_tag.begin(), no_tag.end(), ','), 35);

  // Text fields that hold a comma, a quote or a line end still read back as
  // one row of one field per column.
  auto texts = over;
  texts.emplace_back("Tag", std::string("Pump 3, DE"));
  texts.emplace_back("Ident", std::string("\"Pump, north\""));
  texts.emplace_back("FileName", std::string("a\nb.trm"));
  std::string quoted = csv_row(make_record(texts), true, 0);
  // A comma or a quote puts the field in quotes and doubles the quotes inside, so an Ident that
  // begins with a quote starts with three. The line end in FileName becomes a space instead, which
  // keeps the row on one line.
  EXPECT_EQ(quoted.rfind("\"Pump 3, DE\",2024/05/01 03:04:56,0.0,\"\"\"Pump, north\"\"\",a b.trm,7,", 0), 0u) << quoted;
  const auto records = util::split_csv_records(quoted);
  ASSERT_EQ(records.size(), 1u) << quoted;
  EXPECT_EQ(records[0].size(), 36u) << quoted;
  EXPECT_EQ(records[0][3], "\"Pump, north\"");
  over.emplace_back("MeasureTime", std::string("garbage"));
  EXPECT_THROW(csv_row(make_record(over), true, 0), std::invalid_argument);
}

TEST(PluginTexts, ScriptPathAndCommandLineDisplay) {
  EXPECT_EQ(picker::script_path(trend::LINUX_PLATFORM, "ttrend_pgin_json"), "./ttrend_pgin_json.sh");
  EXPECT_EQ(picker::script_path(trend::WINDOWS_PLATFORM, "ttrend_pgin_json"), "ttrend_pgin_json.cmd");
  // The script name stands bare. Linux arguments go in single quotes, Windows ones in double
  // quotes with the backslashes they already hold left alone.
  EXPECT_EQ(picker::command_line_display(trend::LINUX_PLATFORM, "./x.sh", {}), "./x.sh");
  EXPECT_EQ(picker::command_line_display(trend::LINUX_PLATFORM, "./x.sh", {"tag 1", "{\"a\":1}"}),
            "./x.sh 'tag 1' '{\"a\":1}'");
  EXPECT_EQ(picker::command_line_display(trend::WINDOWS_PLATFORM, "x.cmd", {"tag", "{\\\"a\\\":1}"}),
            "x.cmd \"tag\" \"{\\\"a\\\":1}\"");
}

// The tag and the CSV texts on the Windows command line: cmd reads the line
// with its quote state flipped at every double quote, and acts outside the
// quotes on & | < > ^ ( ) and everywhere on "%". The safe form keeps every
// letter of the text inside the quotes and holds no "%" or line end. The
// loop below is a stand-in for that rule of Windows' cmd: Wine's cmd keeps
// it too, but expands "%" and "!" again in what it substituted, which the
// end-to-end test under Wine cannot tell from the rule (the standard scripts
// never expand a text, so neither cmd changes one).
TEST(PluginTexts, WindowsLineArgumentLeavesCmdNothingToAct) {
  // A quote is doubled, and a percent sign or a control character becomes an underscore, so CR and
  // LF give two. UTF-8 bytes above ASCII pass unchanged.
  struct Case {
    std::string text, line;
  } cases[] = {
      {"Pump 1", "Pump 1"},
      {"R&D (a|b) <c> ^d !e! ,;=", "R&D (a|b) <c> ^d !e! ,;="},
      {"q\"&cmd&\"", "q\"\"&cmd&\"\""},
      {"%OS%x", "_OS_x"},
      {"a\r\nb\tc\x01", "a__b_c_"},
      {"\xE6\xB8\xAC\xE5\xAE\x9A", "\xE6\xB8\xAC\xE5\xAE\x9A"},
  };
  for (const Case& c : cases) EXPECT_EQ(picker::windows_line_argument(c.text), c.line) << c.text;

  std::string printable;
  for (char c = ' '; c <= '~'; ++c) printable += c;
  for (const std::string& text : {printable, "\"" + printable, printable + "\"\"\"", std::string("\\\"&x")}) {
    const std::string line = picker::command_line_display(trend::WINDOWS_PLATFORM, "s.cmd",
                                                          {picker::windows_line_argument(text), "x"});
    bool quoted = false;
    // The scan skips the bare script name. A doubled quote flips the state twice, so an & after it
    // still counts as inside the quotes.
    for (std::size_t i = std::string("s.cmd ").size(); i < line.size(); ++i) {
      if (line[i] == '"') {
        quoted = !quoted;
      } else if (std::string_view("&|<>^()").find(line[i]) != std::string_view::npos) {
        EXPECT_TRUE(quoted) << "'" << line[i] << "' at " << i << " of " << line;
      }
      EXPECT_NE(line[i], '%') << line;
    }
    EXPECT_FALSE(quoted) << line;
  }
}

}  // namespace
