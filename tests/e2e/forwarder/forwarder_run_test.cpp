// Runs of the built mqtt_forwarder against a real broker: report lines,
// payloads received, and the queue files afterwards.

#include <algorithm>
#include <chrono>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

#include "install.hpp"
#include "support/broker.hpp"
#include "support/lines.hpp"

namespace {

using testing::HasSubstr;

using forwarder_e2e::connected_line;
using forwarder_e2e::Install;
using forwarder_e2e::json_row;
using forwarder_e2e::queue_line;
using forwarder_e2e::TOPIC;
using testing_support::Broker;
using testing_support::lines_of;
using testing_support::Subscriber;
using Lines = std::vector<std::string>;

// An MQTT broker delivers at the lower of the publishing and the subscribing QoS, so a subscriber
// below the run's own level would lower what arrives; with 0 here, the check for QoS 2 in the
// first test could not hold.
testing_support::SubscriberOptions qos_opts(int qos) {
  testing_support::SubscriberOptions o;
  o.qos = qos;
  return o;
}

// The payload that json_row(n, tag) must become, written out by hand.
std::string payload(int n, const std::string& tag = "pump1") {
  return "{\"Tag\": \"" + tag +
         "\", \"MeasureTime\": \"2024-05-01T10:00:00+00:00\", \"Ident\": \"dev\\u00e9\", \"Seq\": " +
         std::to_string(n) + ", \"AccRMS_X\": 0.0125, \"VelPeak_Z\": 1.1, \"Temp\": 25.0}";
}

// The caller pads, because the width goes by display columns: "pump1" with its quotes takes 7 of
// 25 and gets 18 spaces; three full-width letters count double, 3 * 2 + 2 = 8, and get 17. A name
// past 25 columns gets none and is not cut.
std::string tag_line(const std::string& quoted_padded, int count) {
  char buf[32];
  std::snprintf(buf, sizeof buf, " %5d rows sent", count);
  return "Tag = " + quoted_padded + buf;
}

TEST(ForwarderRun, SendsEveryRowReportsPerTagAndRotates) {
  Broker broker;
  Subscriber sub(broker.port(), TOPIC, qos_opts(2));
  Install in;
  in.settings(broker.port(), "qos = 2\n");
  const std::string wide = "\xE3\x83\x9D\xE3\x83\xB3\xE3\x83\x97";  // three full-width letters
  const std::string long_tag(30, 'L');
  // Six lines: the third has no separator and ends in CRLF (it is set aside with a plain LF), and
  // the fifth starts with two spaces. pump1 comes back after another tag, so the run must report
  // it twice, as 2 rows and later as 1: the counts follow neighbouring lines.
  const std::string queue = queue_line("pump1", json_row(1)) + queue_line("pump1", json_row(2)) +
                            "no separator here\r\n" + queue_line(wide, json_row(3, wide)) + "  " +
                            queue_line("pump1", json_row(4)) + queue_line(long_tag, json_row(5, long_tag));
  in.write("mqtt_work.json", queue);
  in.write("mqtt_last_sent", "from an older run\n");

  auto t0 = std::chrono::steady_clock::now();
  auto r = in.run();
  auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "!! line 3 of \"mqtt_work.json\" cannot be sent (it holds no tag separator); it moved to "
                   "\"mqtt_torn_lines\"\n");
  EXPECT_EQ(in.read("mqtt_torn_lines"), "no separator here\n");
  Lines out = lines_of(r.out);
  ASSERT_EQ(out.size(), 9u) << r.out;
  EXPECT_EQ(
      Lines(out.begin(), out.begin() + 8),
      (Lines{connected_line(broker.port()), "mqtt config/connection OK", "",
             tag_line("\"pump1\"" + std::string(18, ' '), 2), tag_line("\"" + wide + "\"" + std::string(17, ' '), 1),
             tag_line("\"pump1\"" + std::string(18, ' '), 1), tag_line("\"" + long_tag + "\"", 1),
             "        5 rows sent in total"}));
  // The size in the report counts the payloads as published, not the queue's bytes; a kbyte is
  // 1000 bytes, so 1234 bytes would print as 1.234, right-aligned in ten columns.
  std::size_t bytes = 0;
  const std::vector<std::string> want = {payload(1), payload(2), payload(3, "\\u30dd\\u30f3\\u30d7"), payload(4),
                                         payload(5, long_tag)};
  for (const auto& p : want) bytes += p.size();
  char kb[32];
  std::snprintf(kb, sizeof kb, " %10.3f kbytes in ", bytes / 1000.0);
  EXPECT_EQ(out[8].rfind(kb, 0), 0u) << out[8];
  EXPECT_TRUE(std::regex_match(
      out[8], std::regex(R"( +[0-9]+\.[0-9]{3} kbytes in [0-9]+\.[0-9]{3} seconds = [0-9]+\.[0-9]{3} kbytes/s)")))
      << out[8];

  // The forwarder's exit does not mean that the broker has already passed the last row on to this
  // subscriber, hence the wait before the comparison.
  ASSERT_TRUE(sub.wait_for(5, std::chrono::seconds(5)));
  EXPECT_EQ(sub.payloads(), want);
  for (const auto& m : sub.messages()) {
    EXPECT_EQ(m.topic, TOPIC);
    EXPECT_EQ(m.qos, 2);
    EXPECT_FALSE(m.retain);
  }
  // All acknowledged: the 10 s hold of QoS 2 ends early.
  EXPECT_LT(took, std::chrono::seconds(5));

  EXPECT_EQ(in.read("mqtt_work.json"), "");
  // The lines are kept as queued, 1.10 included, not as published; the line set aside and the two
  // leading spaces of the fifth are gone.
  EXPECT_EQ(in.read("mqtt_last_sent"), queue_line("pump1", json_row(1)) + queue_line("pump1", json_row(2)) +
                                           queue_line(wide, json_row(3, wide)) + queue_line("pump1", json_row(4)) +
                                           queue_line(long_tag, json_row(5, long_tag)));
  EXPECT_FALSE(in.exists("mqtt_temp.json"));

  // A second run finds nothing to send and leaves the last-sent file.
  const std::string last = in.read("mqtt_last_sent");
  r = in.run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(lines_of(r.out),
            (Lines{connected_line(broker.port()), "mqtt config/connection OK", "", "        0 rows sent in total"}));
  EXPECT_EQ(in.read("mqtt_last_sent"), last);
  // The temporary file stays behind, empty, when nothing was sent; after the first run, which sent
  // rows, it was gone.
  EXPECT_EQ(in.read("mqtt_temp.json"), "");
  EXPECT_EQ(sub.payloads().size(), 5u);
}

TEST(ForwarderRun, ItemsFileNarrowsEveryMessage) {
  Broker broker;
  Subscriber sub(broker.port(), TOPIC, qos_opts(0));
  Install in;
  in.settings(broker.port());
  // Tag and MeasureTime lead each message whether listed or not, then the items follow in file
  // order. The list names Tag, which is there already, and AccRMS_X twice, yet each appears once;
  // Missing, which no row has, becomes null, and the text after "#" is dropped.
  in.write("mqtt_items.conf", "# keys to send\nAccRMS_X\nMissing  # not in the rows\nTag\nAccRMS_X\n");
  in.write("mqtt_work.json", queue_line("pump1", json_row(7)) + queue_line("pump2", json_row(8, "pump2")));
  auto r = in.run();
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(sub.wait_for(2, std::chrono::seconds(5)));
  EXPECT_EQ(sub.payloads(),
            (std::vector<std::string>{"{\"Tag\": \"pump1\", \"MeasureTime\": \"2024-05-01T10:00:00+00:00\", "
                                      "\"AccRMS_X\": 0.0125, \"Missing\": null}",
                                      "{\"Tag\": \"pump2\", \"MeasureTime\": \"2024-05-01T10:00:00+00:00\", "
                                      "\"AccRMS_X\": 0.0125, \"Missing\": null}"}));
  EXPECT_EQ(in.read("mqtt_work.json"), "");
}

// Settings as people write and save them: a generated password ending in
// "=", files saved as "UTF-8 with BOM", a misspelt item, half credentials.
TEST(ForwarderRun, SettingsFilesAsEditorsSaveThem) {
  testing_support::BrokerOptions with_users;
  // The settings line then holds two "=" signs, and only the first may separate key and value; the
  // second belongs to the password.
  with_users.users = {{"plant", "c2VjcmV0="}};
  Broker broker(with_users);
  testing_support::SubscriberOptions sub_opts = qos_opts(1);
  sub_opts.user = "plant";
  sub_opts.password = "c2VjcmV0=";
  Subscriber sub(broker.port(), TOPIC, sub_opts);
  const std::string bom = "\xEF\xBB\xBF";
  // Seq is warned about although json_row carries it, and its value still goes out; temp differs
  // from the row's Temp by letter case and comes out as null. So the warning does not go by the
  // queued rows.
  const std::string items_warning = "CONFIG WARNING: \"mqtt_items.conf\": \"Seq\", \"temp\" are no record keys;"
                                    " every message carries null for them (keys are spelt exactly, letter case included)\n";
  struct Case {
    std::string name;
    std::string credentials;
    bool delivered;
    std::string err_has;
  } cases[] = {
      {"password with \"=\"", "conection_user = plant\nconection_pw = c2VjcmV0=\n", true, items_warning},
      {"user without password", "conection_user = plant\n", false,
       "CONFIG WARNING: \"mqtt_forwarder.conf\": conection_user is set but conection_pw is not: the broker gets no "
       "credentials\n"},
      {"misspelt key", "connection_user = plant\nconection_pw = c2VjcmV0=\n", false,
       "CONFIG WARNING: \"mqtt_forwarder.conf\": line 9 names a setting but is ignored: a setting is a key, spelt "
       "exactly as in the template, \"=\" and its value\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Install in;
    in.settings(broker.port(), "qos = 1\n" + c.credentials);
    // The mark lands directly in front of the first key; a reader that kept it would see an
    // unknown name there, as it would for Seq in the items file.
    in.write("mqtt_forwarder.conf", bom + in.read("mqtt_forwarder.conf"));
    in.write("mqtt_items.conf", bom + "Seq\ntemp\n");
    in.write("mqtt_work.json", queue_line("pump1", json_row(1)) + queue_line("pump1", json_row(2)));
    const std::size_t before = sub.payloads().size();
    auto r = in.run();
    // A refused login also ends with status 0; what tells the cases apart is the output and the
    // queue.
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.err, HasSubstr(c.err_has)) << r.err;
    if (c.delivered) {
      EXPECT_THAT(r.out, HasSubstr("2 rows sent in total")) << r.out;
      ASSERT_TRUE(sub.wait_for(before + 2, std::chrono::seconds(5)));
      EXPECT_EQ(sub.payloads().back(),
                "{\"Tag\": \"pump1\", \"MeasureTime\": \"2024-05-01T10:00:00+00:00\", \"Seq\": 2, \"temp\": null}");
      EXPECT_EQ(in.read("mqtt_work.json"), "");
    } else {
      EXPECT_THAT(r.out, HasSubstr("not authorised")) << r.out;
      EXPECT_EQ(in.read("mqtt_work.json"), queue_line("pump1", json_row(1)) + queue_line("pump1", json_row(2)));
    }
  }
}

// Runs that send nothing: what they print and which files they touch.
TEST(ForwarderRun, RunsThatSendNothing) {
  Broker broker;
  testing_support::BrokerOptions with_users;
  with_users.users = {{"admin", "secret-pw"}};
  // settings() leaves user and password empty, so this broker turns the login down, whereas the
  // port below has no listener at all.
  Broker locked(with_users);
  const int refused = testing_support::free_port();
  struct Case {
    std::string name;
    int port;
    std::string settings_extra;
    const char* queue;  // nullptr: no work queue file
    bool items_dir;
    int status;
    std::string out;
    std::string err_has;
    bool temp_created;
  };
  const std::string ok = connected_line(broker.port()) + "\nmqtt config/connection OK\n\n";
  // Settings and items errors end with status 1 before the connecting line is printed; a failed
  // connection or a missing queue still gives 0. The row t with {} could be sent, so an untouched
  // queue shows that the run stopped earlier.
  const Case cases[] = {
      {"empty queue", broker.port(), "", "", false, 0, ok + "        0 rows sent in total\n", "", true},
      {"only blank lines", broker.port(), "", "\n  \r\n", false, 0, ok + "        0 rows sent in total\n", "", true},
      {"missing queue", broker.port(), "", nullptr, false, 0, ok + "Error in connecting mqtt\n",
       "cannot open \"mqtt_work.json\": No such file or directory\n", false},
      {"refused port", refused, "", "t\a;\a{}\n", false, 0,
       "## Connecting to \"127.0.0.1:" + std::to_string(refused) + "\" Error in connecting mqtt\n",
       "could not connect to \"127.0.0.1:" + std::to_string(refused) + "\"", false},
      {"refused by the broker", locked.port(), "", "t\a;\a{}\n", false, 0,
       "## Connecting to \"127.0.0.1:" + std::to_string(locked.port()) +
           "\"  <Connection Refused: not authorised.>\nError in connecting mqtt\n",
       "!!! mqtt connection failure: ", false},
      {"bad settings", broker.port(), "qos = 3\n", "t\a;\a{}\n", false, 1, "", "bad value \"3\" for qos", false},
      {"unreadable items file", broker.port(), "", "t\a;\a{}\n", true, 1, "", "mqtt_items.conf", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Install in;
    in.settings(c.port, c.settings_extra);
    if (c.queue) in.write("mqtt_work.json", c.queue);
    // A directory under the file's name cannot be read as a file even by root, whom permission
    // bits would not stop.
    if (c.items_dir) std::filesystem::create_directory(in.dir / "mqtt_items.conf");
    in.write("mqtt_last_sent", "previous\n");
    auto r = in.run();
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    // The empty string is a substring of any text, so a silent run needs the exact comparison.
    if (c.err_has.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_THAT(r.err, HasSubstr(c.err_has)) << r.err;
    }
    if (c.queue) {
      EXPECT_EQ(in.read("mqtt_work.json"), c.queue);
    } else {
      EXPECT_FALSE(in.exists("mqtt_work.json"));
    }
    EXPECT_EQ(in.read("mqtt_last_sent"), "previous\n");
    // The file appears in the two cases that connect and open a queue; a run that fails before
    // that must not leave one.
    if (c.temp_created) {
      EXPECT_EQ(in.read("mqtt_temp.json"), "");
    } else {
      EXPECT_FALSE(in.exists("mqtt_temp.json"));
    }
  }
}

// A line that cannot be sent moves to the torn lines, named with its line
// number, and the rows after it go out in the same run; the next run finds
// nothing of it in the queue.
TEST(ForwarderRun, LinesThatCannotBeSentAreSetAsideAndTheRestGoOut) {
  Broker broker;
  struct Case {
    std::string name;
    bool items;
    Lines lines;
    std::vector<int> sent;  // the Seq numbers that go out
    // Matched by text below, so a line listed here must not also occur among those to be sent.
    Lines aside;            // the lines set aside, in order
    std::string err;
  };
  const std::string moved = "; it moved to \"mqtt_torn_lines\"\n";
  const Case cases[] = {
      {"bad JSON in the first tag",
       false,
       {"A\a;\a" + json_row(1), "A\a;\a{bad}", "A\a;\a" + json_row(3), "B\a;\a" + json_row(4)},
       {1, 3, 4},
       {"A\a;\a{bad}"},
       "!! line 2 of \"mqtt_work.json\" cannot be sent (invalid JSON row at offset 1: Missing a name for object "
       "member.)" + moved},
      {"bad JSON first of all, and last",
       false,
       {"A\a;\a{\"Seq\":", "A\a;\a" + json_row(2), "B\a;\a" + json_row(3), "B\a;\a{\"Seq\":4"},
       {2, 3},
       {"A\a;\a{\"Seq\":", "B\a;\a{\"Seq\":4"},
       "!! line 1 of \"mqtt_work.json\" cannot be sent (invalid JSON row at offset 7: Invalid value.)" + moved +
           "!! line 4 of \"mqtt_work.json\" cannot be sent (invalid JSON row at offset 8: Missing a comma or '}' "
           "after an object member.)" + moved},
      {"no separator, or two",
       false,
       {"no sep", "A\a;\a" + json_row(2), "x\a;\ay\a;\az"},
       {2},
       {"no sep", "x\a;\ay\a;\az"},
       "!! line 1 of \"mqtt_work.json\" cannot be sent (it holds no tag separator)" + moved +
           "!! line 3 of \"mqtt_work.json\" cannot be sent (it holds the tag separator more than once)" + moved},
      {"array row with a key list",
       true,
       {"A\a;\a" + json_row(1), "A\a;\a[1, 2]", "A\a;\a" + json_row(3)},
       {1, 3},
       {"A\a;\a[1, 2]"},
       "!! line 2 of \"mqtt_work.json\" cannot be sent (row is not a JSON object while a key list is set)" + moved},
      {"only lines that cannot be sent",
       false,
       {"A\a;\a{bad}"},
       {},
       {"A\a;\a{bad}"},
       "!! line 1 of \"mqtt_work.json\" cannot be sent (invalid JSON row at offset 1: Missing a name for object "
       "member.)" + moved},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case subscribes anew on the shared broker; the messages are not retained, so the counts
    // start from zero.
    Subscriber sub(broker.port(), TOPIC, qos_opts(1));
    Install in;
    in.settings(broker.port(), "qos = 1\n");
    if (c.items) in.write("mqtt_items.conf", "Seq\n");
    std::string queue, sent, aside;
    for (const std::string& line : c.lines) queue += line + "\n";
    for (const std::string& line : c.aside) aside += line + "\n";
    for (const std::string& line : c.lines)
      if (std::find(c.aside.begin(), c.aside.end(), line) == c.aside.end()) sent += line + "\n";
    in.write("mqtt_work.json", queue);
    in.write("mqtt_last_sent", "previous\n");
    auto r = in.run();
    EXPECT_EQ(r.status, 0);
    // With the key list Seq, the warning about it comes first on standard error. The 10 characters
    // skipped are "included)" and its line end, which leaves the lines about the queue.
    const std::string err = c.items ? r.err.substr(r.err.find("included)\n") + 10) : r.err;
    EXPECT_EQ(err, c.err);
    EXPECT_THAT(r.out, HasSubstr(std::to_string(c.sent.size()) + " rows sent in total")) << r.out;
    ASSERT_TRUE(sub.wait_for(c.sent.size(), std::chrono::seconds(5)));
    const Lines payloads = sub.payloads();
    ASSERT_EQ(payloads.size(), c.sent.size());
    // The class after the number keeps 1 from matching 10 and covers both places of Seq: a comma
    // follows in a whole row, a brace where the key list makes it the last member.
    for (std::size_t i = 0; i < c.sent.size(); ++i)
      EXPECT_TRUE(std::regex_search(payloads[i], std::regex("\"Seq\": " + std::to_string(c.sent[i]) + "[,}]")))
          << payloads[i];
    EXPECT_EQ(in.read("mqtt_torn_lines"), aside);
    EXPECT_EQ(in.read("mqtt_work.json"), "");
    // The last-sent file holds the lines sent in this run (none at all when
    // the run only set lines aside).
    EXPECT_EQ(in.read("mqtt_last_sent"), sent);

    // The next run sends nothing again and sets nothing aside again.
    r = in.run();
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.err, testing::Not(HasSubstr("!! line"))) << r.err;
    EXPECT_EQ(in.read("mqtt_torn_lines"), aside);
    EXPECT_EQ(sub.payloads().size(), c.sent.size());
  }
}

// A last line without a line end is an append that did not finish. A whole
// row gets its line end and goes out; anything else moves to the torn-lines
// file. Either way the row that the JSON plug-in script appends next stands
// on a line of its own and goes out with the next run, also when the run
// that found the unfinished line could not connect.
TEST(ForwarderRun, AnUnfinishedLastLineIsNeverJoinedWithTheNextRow) {
  Broker broker;
  const std::string good = "A\a;\a" + json_row(1, "A") + "\n";
  struct Case {
    std::string name;
    // The second case has an empty JSON part. The third keeps 30 characters of it and ends inside
    // the date, right after "2024, so it has a separator but does not parse. The last has only the
    // start of the separator.
    std::string tail;  // the last line, without a line end
    bool whole;        // it is a row that goes out
  } cases[] = {
      {"a whole row", "A\a;\a" + json_row(2, "A"), true},
      {"the tag alone (a kill between two appends)", "A\a;\a", false},
      {"a row cut short (a full disk)", "A\a;\a" + json_row(2, "A").substr(0, 30), false},
      {"no separator yet", "A\a", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Subscriber sub(broker.port(), TOPIC, qos_opts(1));
    Install in;
    in.write("mqtt_work.json", good + c.tail);
    // First with the broker out of reach: the queue is mended all the same.
    in.settings(testing_support::free_port(), "qos = 1\n");
    auto r = in.run();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    if (c.whole) {
      EXPECT_THAT(r.err, HasSubstr("!! the last line of \"mqtt_work.json\" had no line end; it got one\n")) << r.err;
      EXPECT_EQ(in.read("mqtt_work.json"), good + c.tail + "\n");
      EXPECT_FALSE(in.exists("mqtt_torn_lines"));
    } else {
      // The size reported is that of the tail without the line end that the torn-lines file adds:
      // 4 for the tag with its separator, 34 for the cut row, 2 for the started separator.
      EXPECT_THAT(r.err,
                  HasSubstr("!! the last line of \"mqtt_work.json\" had no line end and holds no whole row; its " +
                            std::to_string(c.tail.size()) + " bytes moved to \"mqtt_torn_lines\"\n"))
          << r.err;
      EXPECT_EQ(in.read("mqtt_work.json"), good);
      EXPECT_EQ(in.read("mqtt_torn_lines"), c.tail + "\n");
    }
    // The next picker run appends a row, as the installed JSON script does.
    const std::string next = "B\a;\a" + json_row(3, "B") + "\n";
    // Appended straight behind the current bytes: had the tail still lacked its line end, B's row
    // would share its line.
    in.write("mqtt_work.json", in.read("mqtt_work.json") + next);
    in.settings(broker.port(), "qos = 1\n");
    r = in.run();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    const std::size_t rows = c.whole ? 3 : 2;
    EXPECT_TRUE(sub.wait_for(rows, std::chrono::seconds(5)));
    std::vector<std::string> want = {payload(1, "A")};
    if (c.whole) want.push_back(payload(2, "A"));
    want.push_back(payload(3, "B"));
    EXPECT_EQ(sub.payloads(), want);
    EXPECT_EQ(in.read("mqtt_work.json"), "");
  }
}

}  // namespace
