/*
 * Feeds settings text to conf_parse_bytes and checks the resulting Conf from three sides: the
 * ordered entries, the warnings, and the typed getters. Inputs are mostly the four valid lines of
 * REQUIRED plus the lines that a case is about, so a failure points at the added lines. Rejected
 * input is compared by its complete exception text, which makes these tests sensitive to wording.
 * The last test goes through conf_parser and a temporary folder instead, to cover reading from
 * disk.
 */
#include "mqtt_common/conf_parser.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "util/fs.hpp"

namespace mqtt_common {
namespace {

using testing::HasSubstr;

const std::string REQUIRED = "client_id = c1\nborker_host = h\nborker_port = 1883\ntopic = t\n";

// The record as "key=value" items: absent as "key", texts quoted, integers bare.
std::vector<std::string> listing(const Conf& conf) {
  std::vector<std::string> out;
  for (const auto& e : conf.entries()) {
    // A key that was not given holds monostate and is listed bare, which keeps it apart from a key
    // given with empty text: conection_user against conection_user="".
    if (std::holds_alternative<std::monostate>(e.value))
      out.push_back(e.key);
    else if (const auto* s = std::get_if<std::string>(&e.value))
      out.push_back(e.key + "=\"" + *s + "\"");
    else
      out.push_back(e.key + "=" + std::to_string(std::get<std::int64_t>(e.value)));
  }
  return out;
}

// Returns the exception text, or a marker that equals none of the expected messages, so input that
// is wrongly accepted shows up as a plain mismatch. An exception of another type is not caught and
// fails the calling test.
std::string failure_of(const std::string& bytes) {
  try {
    conf_parse_bytes(bytes);
  } catch (const ConfValueError& e) {
    return e.what();
  }
  return "(no failure)";
}

// Comparing vectors checks the order as well as the values. Seven keys from client_id to cert_file
// come first even when absent, and the remaining optional keys follow in the order they first
// appear. In the third case limit_kbytes_s opens the input with 64, yet it is listed after
// cert_file with 128 from its later line, and qos ends as 2.
TEST(ConfParser, RecordOrderAndValues) {
  struct Case {
    std::string name;
    std::string bytes;
    std::vector<std::string> record;
  } cases[] = {
      {"required keys only",
       REQUIRED,
       {"client_id=\"c1\"", "borker_host=\"h\"", "borker_port=1883", "topic=\"t\"", "conection_user", "conection_pw",
        "cert_file"}},
      {"template with empty optional texts",
       "client_id = trm_1\nborker_host = localhost\nborker_port = 1883\ntopic = tremola/measurements\n"
       "conection_user = \nconection_pw = \ncert_file = \n",
       {"client_id=\"trm_1\"", "borker_host=\"localhost\"", "borker_port=1883", "topic=\"tremola/measurements\"",
        "conection_user=\"\"", "conection_pw=\"\"", "cert_file=\"\""}},
      {"optional keys in first-occurrence order, later line changes value not place",
       "limit_kbytes_s = 64\n" + REQUIRED + "clean = no\nqos = 1\nlimit_kbytes_s = 128\nqos = 2\n",
       {"client_id=\"c1\"", "borker_host=\"h\"", "borker_port=1883", "topic=\"t\"", "conection_user", "conection_pw",
        "cert_file", "limit_kbytes_s=128", "clean=\"no\"", "qos=2"}},
      {"sign and leading zeros",
       REQUIRED + "borker_port = +080\nqos = -0\n",
       {"client_id=\"c1\"", "borker_host=\"h\"", "borker_port=80", "topic=\"t\"", "conection_user", "conection_pw",
        "cert_file", "qos=0"}},
      {"comments, unknown keys, letter case, lines with no '='; a value split at the first '='",
       "# heading\n" + REQUIRED +
           "Topic = other\nconection_user = u # who\nconection_pw = c2VjcmV0=\nfoo = bar\n"
           "just text\n\n cert_file = C:\\certs\\ca.pem\nclean = a = b\n",
       {"client_id=\"c1\"", "borker_host=\"h\"", "borker_port=1883", "topic=\"t\"", "conection_user=\"u\"",
        "conection_pw=\"c2VjcmV0=\"", "cert_file=\"C:\\certs\\ca.pem\"", "clean=\"a = b\""}},
      {"every line end and Unicode white space",
       "client_id\xc2\xa0=\xe3\x80\x80 c1 \rborker_host = h\x0b"
       "borker_port = 1\x0c"
       "topic = t\x1c"
       "conection_user = u\x1d"
       "conection_pw = p\x1e"
       "cert_file = f\xc2\x85"
       "qos = 1\xe2\x80\xa8"
       "clean = x\xe2\x80\xa9"
       "limit_kbytes_s = 2\r\n",
       {"client_id=\"c1\"", "borker_host=\"h\"", "borker_port=1", "topic=\"t\"", "conection_user=\"u\"",
        "conection_pw=\"p\"", "cert_file=\"f\"", "qos=1", "clean=\"x\"", "limit_kbytes_s=2"}},
      {"bad UTF-8 becomes one replacement character per bad sequence",
       REQUIRED + "conection_user = a\xff\xfe"
                  "b\xe3\x80"
                  "c\xed\xa0\x80"
                  "d\n",
       {"client_id=\"c1\"", "borker_host=\"h\"", "borker_port=1883", "topic=\"t\"",
        "conection_user=\"a\xef\xbf\xbd\xef\xbf\xbd"
        "b\xef\xbf\xbd"
        "c\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"
        "d\"",
        "conection_pw", "cert_file"}},
      {"a byte-order mark at the start is skipped",
       "\xef\xbb\xbf" + REQUIRED + "conection_user = \xef\xbb\xbfu\n",
       {"client_id=\"c1\"", "borker_host=\"h\"", "borker_port=1883", "topic=\"t\"",
        "conection_user=\"\xef\xbb\xbfu\"", "conection_pw", "cert_file"}},
  };
  // The bad UTF-8 case fixes how replacements are counted: the cut-off sequence e3 80 becomes one
  // replacement character, while the encoded surrogate ed a0 80 becomes three, one for each byte.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(listing(conf_parse_bytes(c.bytes)), c.record);
  }
}

TEST(ConfParser, WarningsForLinesThatSetNothingAndHalfCredentials) {
  struct Case {
    std::string name;
    std::string bytes;
    std::vector<std::string> warnings;
  } cases[] = {
      {"nothing doubtful", REQUIRED + "conection_user = u\nconection_pw = p=\n# conection_pw p\nfoo\n", {}},
      {"template: both empty", REQUIRED + "conection_user = \nconection_pw = \n", {}},
      {"a key in other letter case, without '=', spelt right",
       REQUIRED + "Topic = other\nconection_pw p\nconnection_user = u\nbroker_port: 1\nfoo = bar\n",
       {"lines 5, 6, 7, 8 name a setting but are ignored: a setting is a key, spelt exactly as in the template, "
        "\"=\" and its value"}},
      {"a user without a password",
       REQUIRED + "conection_user = u\nconection_pw = # the password had a #\n",
       {"conection_user is set but conection_pw is not: the broker gets no credentials"}},
      {"one ignored line", "qos: 1\n" + REQUIRED,
       {"line 1 names a setting but is ignored: a setting is a key, spelt exactly as in the template, \"=\" and "
        "its value"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Whole lists are compared, so an unexpected extra warning fails a case, including those that
    // expect an empty list.
    EXPECT_EQ(conf_parse_bytes(c.bytes).warnings(), c.warnings);
  }
}

// A number that parses but is out of range is quoted in normalised form, so "+3" is reported as
// "3" and "-007" as "-7"; text that is no whole number is quoted as written. Missing keys are
// looked for in the order client_id, borker_host, borker_port, topic, and the first one found
// missing is named. An empty client_id counts as missing, whereas an empty borker_port is a bad
// value.
TEST(ConfParser, FailureMessages) {
  struct Case {
    std::string bytes;
    std::string message;
  } cases[] = {
      {REQUIRED + "borker_port = 0\n", "bad value \"0\" for borker_port"},
      {REQUIRED + "borker_port = 65536\n", "bad value \"65536\" for borker_port"},
      {REQUIRED + "borker_port = 99999999999999999999999\n", "bad value \"99999999999999999999999\" for borker_port"},
      {REQUIRED + "borker_port = 0x50\n", "bad value \"0x50\" for borker_port"},
      {REQUIRED + "borker_port = 80.0\n", "bad value \"80.0\" for borker_port"},
      {REQUIRED + "borker_port = \n", "bad value \"\" for borker_port"},
      {REQUIRED + "borker_port = +\n", "bad value \"+\" for borker_port"},
      {REQUIRED + "qos = +3\n", "bad value \"3\" for qos"},
      {REQUIRED + "qos = -007\n", "bad value \"-7\" for qos"},
      {REQUIRED + "qos = two\n", "bad value \"two\" for qos"},
      {REQUIRED + "qos = 1\nqos = 5\n", "bad value \"5\" for qos"},
      {REQUIRED + "limit_kbytes_s = 1\n", "bad value \"1\" for limit_kbytes_s"},
      {REQUIRED + "limit_kbytes_s = 10001\n", "bad value \"10001\" for limit_kbytes_s"},
      // The first failing line ends the reading, even with a good line later.
      {"borker_port = 0\n" + REQUIRED, "bad value \"0\" for borker_port"},
      // Non-ASCII digits are not decimal digits.
      {REQUIRED + "qos = \xef\xbc\x91\n", "bad value \"\xef\xbc\x91\" for qos"},
      {"borker_host = h\nborker_port = 1\ntopic = t\n", "mqtt_conf[\"client_id\"] missing"},
      {"client_id =\n" + REQUIRED.substr(REQUIRED.find('\n') + 1), "mqtt_conf[\"client_id\"] missing"},
      {"topic = t\n", "mqtt_conf[\"client_id\"] missing"},
      {"client_id = c\ntopic = t\n", "mqtt_conf[\"borker_host\"] missing"},
      {"client_id = c\nborker_host = h\n", "mqtt_conf[\"borker_port\"] missing"},
      {"client_id = c\nborker_host = h\nborker_port = 1\nTopic = t\n", "mqtt_conf[\"topic\"] missing"},
      {"", "mqtt_conf[\"client_id\"] missing"},
  };
  for (const auto& c : cases) {
    // These cases have no name, so the input itself labels a failure.
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(failure_of(c.bytes), c.message);
  }
}

// Covers the defaults for absent keys: qos 0, clean true and no limit. For clean, absent and empty
// differ: without the line it is true, but "clean =" gives false, as do "yes" and "1". TRUE and
// True both count as true.
TEST(ConfParser, TypedViews) {
  struct Case {
    std::string more;
    int qos;
    bool clean;
    std::optional<int> limit;
  } cases[] = {
      {"", 0, true, std::nullopt},
      {"qos = 2\nclean = TRUE\nlimit_kbytes_s = 640\n", 2, true, 640},
      {"clean = True\n", 0, true, std::nullopt},
      {"clean = yes\n", 0, false, std::nullopt},
      {"clean = 1\n", 0, false, std::nullopt},
      {"clean =\n", 0, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.more);
    const Conf conf = conf_parse_bytes(REQUIRED + c.more);
    EXPECT_EQ(conf.qos(), c.qos);
    EXPECT_EQ(conf.clean(), c.clean);
    // Both sides are optionals, so an absent limit and a limit of some number can't be confused.
    EXPECT_EQ(conf.limit_kbytes_s(), c.limit);
    EXPECT_EQ(conf.client_id(), "c1");
    EXPECT_EQ(conf.host(), "h");
    EXPECT_EQ(conf.port(), 1883);
    EXPECT_EQ(conf.topic(), "t");
  }
}

TEST(ConfParser, ReadsTheNamedFileAndReportsAMissingOne) {
  testing_support::TempDir dir;
  testing_support::write_bytes(dir / "mqtt_forwarder.conf", REQUIRED + "qos = 1\n");
  EXPECT_EQ(conf_parser(dir / "mqtt_forwarder.conf").qos(), 1);
  // A missing file has to surface as util::IoError and not as ConfValueError, so callers can tell
  // an unreadable file from bad contents. Another exception type would pass this handler and fail
  // the test.
  try {
    conf_parser(dir / "absent.conf");
    FAIL() << "no failure for a missing file";
  } catch (const util::IoError& e) {
    EXPECT_THAT(std::string(e.what()), HasSubstr("absent.conf")) << e.what();
  }
  EXPECT_STREQ(DEFAULT_CONF, "mqtt_forwarder.conf");
}

}  // namespace
}  // namespace mqtt_common
