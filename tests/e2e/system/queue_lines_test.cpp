// Work queue lines that cannot be sent, through the installed scripts: a
// line torn by a power cut during an append (which the next picker run's
// append then runs into), a line whose JSON does not parse, a line without
// a separator. Each is moved to the file of torn lines and named in the
// picker's error log, and every measurement still reaches the broker in the
// same scheduled run.

#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "install_folder.hpp"
#include "support/broker.hpp"
#include "support/temp_dir.hpp"
#include "tools/sample_maker.hpp"
#include "util/time_util.hpp"

namespace system_test {
namespace {

using testing::HasSubstr;

namespace fs = std::filesystem;
using testing_support::read_bytes;
using testing_support::write_bytes;

const std::string SEP = "\a;\a";
const std::string TOPIC = "queue/lines";

std::string replace_once(std::string text, const std::string& from, const std::string& to) {
  std::size_t pos = text.find(from);
  if (pos == std::string::npos) throw std::runtime_error("no \"" + from + "\" in:\n" + text);
  return text.replace(pos, from.size(), to);
}

TEST(QueueLines, LinesThatCannotBeSentAreSetAsideAndEveryMeasurementArrives) {
  testing_support::Broker broker;
  testing_support::SubscriberOptions qos1;
  qos1.qos = 1;
  testing_support::Subscriber subscriber(broker.port(), TOPIC, qos1);
  // An earlier row of another tag that the broker has not had yet.
  const std::string earlier = "Fan" + SEP + "{\"Tag\":\"Fan\",\"MeasureTime\":\"2024-01-01T00:00:00Z\",\"FileName\":\"early.trm\"}";
  struct Case {
    const char* label;
    std::string queue;                 // the work queue before the run
    std::vector<std::string> aside;    // the lines that go to the torn lines, in order
    std::vector<std::string> named;    // what the picker's error log says of them
    std::vector<std::string> arrive;   // FileNames besides those of the run
  };
  const std::string torn = "Pump1" + SEP + "{\"Tag\":\"Pump1\",\"MeasureTime\":\"2024-";
  const std::vector<Case> cases = {
      {"a torn last line, joined by the next append", earlier + "\n" + torn, {torn},
       {"!! line 2 of \"mqtt_work.json\" cannot be sent (invalid JSON row at offset "},
       {"early.trm"}},
      {"JSON that does not parse, ahead of good rows", "Pump1" + SEP + "{bad}\n" + earlier + "\n",
       {"Pump1" + SEP + "{bad}"},
       {"!! line 1 of \"mqtt_work.json\" cannot be sent (invalid JSON row at offset 1: "},
       {"early.trm"}},
      {"a line without a separator", "garbage\n", {"garbage"},
       {"!! line 1 of \"mqtt_work.json\" cannot be sent (it holds no tag separator); it moved to "
        "\"mqtt_torn_lines\""},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    InstallFolder inst("queue lines");
    for (const char* installer : {"trm_trend_setup", "mqtt_installer"}) {
      util::ProcessResult r = inst.run_here(installer);
      ASSERT_EQ(r.status, 0) << describe(r);
    }
    const fs::path root = inst.temp() / "site-data";
    std::string conf = read_bytes(inst / "trm_trend_linux.conf");
    conf = replace_once(conf, "/home/user/trm_base/TREM_ROOT\t", root.string() + "\t");
    write_bytes(inst / "trm_trend_linux.conf", conf);
    std::string settings = read_bytes(inst / "mqtt_forwarder.conf");
    settings = replace_once(settings, "borker_host = localhost\n", "borker_host = 127.0.0.1\n");
    settings = replace_once(settings, "borker_port = 1883\n", "borker_port = " + std::to_string(broker.port()) + "\n");
    settings = replace_once(settings, "topic = tremola/measurements\n", "topic = " + TOPIC + "\n");
    write_bytes(inst / "mqtt_forwarder.conf", settings + "qos = 1\n");
    write_bytes(inst / "mqtt_work.json", c.queue);

    // Two new measurements of one tag.
    tools::SampleShape shape;
    auto now = static_cast<std::int64_t>(util::now_seconds());
    now -= now % 60;
    const auto files = tools::write_series(root / "data" / "Pump1", tools::SampleKind::Trm, shape,
                                           util::seconds_to_civil(now + TEST_TZ_OFFSET - 7200), 2, 3600);
    std::vector<std::string> arrive = c.arrive;
    for (const fs::path& f : files) arrive.push_back(f.filename().string());

    const std::size_t before = subscriber.payloads().size();
    util::ProcessResult job = inst.run_as_cron("job_picker.sh");
    ASSERT_EQ(job.status, 0) << describe(job);
    const std::string err_log = read_bytes(inst / "picker_err.log");
    for (const std::string& text : c.named) EXPECT_THAT(err_log, HasSubstr(text)) << err_log;

    // Every measurement arrives once, in this run.
    ASSERT_TRUE(subscriber.wait_for(before + arrive.size(), std::chrono::seconds(10))) << err_log;
    const std::vector<std::string> payloads = subscriber.payloads();
    for (const std::string& name : arrive) {
      std::size_t n = 0;
      for (std::size_t i = before; i < payloads.size(); ++i)
        n += payloads[i].find("\"FileName\": \"" + name + "\"") != std::string::npos ? 1 : 0;
      EXPECT_EQ(n, 1u) << name;
    }
    EXPECT_EQ(payloads.size(), before + arrive.size());
    std::string aside;
    for (const std::string& line : c.aside) aside += line + "\n";
    EXPECT_EQ(read_bytes(inst / "mqtt_torn_lines"), aside);
    EXPECT_EQ(read_bytes(inst / "mqtt_work.json"), "");
  }
}

}  // namespace
}  // namespace system_test
