// The forwarder's connection cut by a relay at chosen moments of the MQTT
// handshakes and kept down for two seconds, while the broker and a
// subscriber stay up: every row arrives, at QoS 2 with a persistent session
// exactly once, the run reconnects once and goes on (no reconnect storm),
// and the queue files end as after an undisturbed run. Against a broker
// with its stock queue limits and against the test brokers' settings.

#include <chrono>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <iostream>
#include <ostream>
#include <thread>

#include "forwarder_fixture.hpp"
#include "support/broker.hpp"
#include "support/relay.hpp"
#include "support/temp_dir.hpp"

namespace {

using testing::HasSubstr;
using testing::Not;

using namespace reliability;
using testing_support::Broker;
using testing_support::BrokerOptions;
using testing_support::CutRule;
using testing_support::Direction;
using testing_support::PacketType;
using testing_support::Relay;
using testing_support::Subscriber;
using testing_support::SubscriberOptions;
using testing_support::TempDir;

struct Drop {
  const char* name;
  int qos;
  bool clean;
  bool stock_broker;
  Direction direction;  // the cut comes right after the 40th packet of
  PacketType packet;    // this kind going this way
};

void PrintTo(const Drop& v, std::ostream* os) { *os << v.name; }

class ConnectionDrop : public ::testing::TestWithParam<Drop> {};

// The rows that a client may have on the wire when the connection drops;
// only those can reach the subscriber twice.
constexpr int IN_FLIGHT = 20;

TEST_P(ConnectionDrop, EveryRowArrivesAndTheQueueEmpties) {
  const Drop& drop = GetParam();
  BrokerOptions options;
  options.stock_limits = drop.stock_broker;
  Broker broker(options);
  Relay relay(broker.port());
  relay.cut_when(CutRule{drop.direction, drop.packet, 40, std::chrono::milliseconds(2000)});
  const std::string topic = std::string("reliability/drop/") + drop.name;
  SubscriberOptions sub_options;
  sub_options.qos = 2;
  Subscriber sub(broker.port(), topic, sub_options);

  TempDir dir;
  // 20 kbytes/s and rows of about 250 bytes: 80 rows a second, so the cut
  // comes half a second into the run and the rest goes out after it.
  QueueContent content;
  content.rows_per_tag = 60;
  content.qos = drop.qos;
  content.limit_kbytes_s = 20;
  content.payload_bytes = 160;
  const auto seqs = make_forwarder_install(dir.path(), relay.port(), topic, std::string("drop_") + drop.name, content);
  if (!drop.clean) {
    testing_support::write_bytes(dir / "mqtt_forwarder.conf",
                                 testing_support::read_bytes(dir / "mqtt_forwarder.conf") + "clean = false\n");
  }
  const std::string queue = testing_support::read_bytes(dir / "mqtt_work.json");

  const auto run = plain_run(forwarder(dir.path()));
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("      120 rows sent in total\n")) << run.out;
  EXPECT_THAT(run.err, Not(HasSubstr("not confirmed"))) << run.err;
  EXPECT_EQ(relay.cuts(), 1) << "the cut did not happen";
  // One reconnect after the outage, no more.
  EXPECT_EQ(relay.connections(), 2);

  auto all_arrived = [&] { return count_seqs(sub.payloads()).size() == seqs.size(); };
  for (int i = 0; i < 100 && !all_arrived(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto [lost, twice] = arrivals(seqs, sub.payloads());
  EXPECT_EQ(lost, 0) << run.out << run.err;
  if (drop.qos == 2 && !drop.clean) {
    EXPECT_EQ(twice, 0) << "QoS 2 with a persistent session delivers exactly once";
  } else {
    EXPECT_LE(twice, IN_FLIGHT);
  }
  // Every row confirmed: the queue files as after a run without a drop.
  EXPECT_EQ(testing_support::read_bytes(dir / "mqtt_work.json"), "");
  EXPECT_EQ(testing_support::read_bytes(dir / "mqtt_last_sent"), queue);
  EXPECT_FALSE(std::filesystem::exists(dir / "mqtt_temp.json"));
  std::cout << "connection drop " << drop.name << ": rows " << seqs.size() << ", lost " << lost << ", twice " << twice
            << "\n";
}

constexpr Direction TO_BROKER = Direction::ToBroker;
constexpr Direction TO_CLIENT = Direction::ToClient;

INSTANTIATE_TEST_SUITE_P(Cuts, ConnectionDrop,
                         ::testing::Values(
                             // QoS 2: PUBREC delivered, its PUBREL never reaches the broker; the
                             // broker got the PUBREL, its PUBCOMP is lost; PUBLISH on the wire.
                             Drop{"qos2_clean_after_pubrec", 2, true, false, TO_CLIENT, PacketType::PUBREC},
                             Drop{"qos2_clean_after_pubrel", 2, true, false, TO_BROKER, PacketType::PUBREL},
                             Drop{"qos2_clean_after_publish_stock", 2, true, true, TO_BROKER, PacketType::PUBLISH},
                             Drop{"qos2_clean_after_pubrec_stock", 2, true, true, TO_CLIENT, PacketType::PUBREC},
                             Drop{"qos2_session_after_pubrec", 2, false, false, TO_CLIENT, PacketType::PUBREC},
                             Drop{"qos2_session_after_pubrel_stock", 2, false, true, TO_BROKER, PacketType::PUBREL},
                             Drop{"qos2_session_after_publish", 2, false, false, TO_BROKER, PacketType::PUBLISH},
                             Drop{"qos2_session_after_publish_stock", 2, false, true, TO_BROKER, PacketType::PUBLISH},
                             // QoS 1: PUBLISH on the wire, PUBACK lost.
                             Drop{"qos1_clean_after_publish", 1, true, false, TO_BROKER, PacketType::PUBLISH},
                             Drop{"qos1_clean_after_puback_stock", 1, true, true, TO_CLIENT, PacketType::PUBACK},
                             Drop{"qos1_session_after_publish_stock", 1, false, true, TO_BROKER, PacketType::PUBLISH},
                             Drop{"qos1_session_after_puback", 1, false, false, TO_CLIENT, PacketType::PUBACK}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
