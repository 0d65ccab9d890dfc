// The install folder on a small tmpfs that is full, or mounted read-only:
// the forwarder sends no row whose record it cannot keep, names the real
// cause in one line on standard error, and leaves the queue as it was, at
// every run while the disk stays so. Mounting needs root, as the crontab
// test does.

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ostream>
#include <sys/mount.h>
#include <thread>

#include "forwarder_fixture.hpp"
#include "support/broker.hpp"
#include "support/temp_dir.hpp"

namespace {

using testing::HasSubstr;

namespace fs = std::filesystem;
using namespace reliability;
using testing_support::Broker;
using testing_support::Subscriber;
using testing_support::TempDir;

// A tmpfs of `size` bytes mounted on a fresh folder, unmounted at the end.
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& size) {
    if (::geteuid() != 0) throw std::runtime_error("this test mounts a tmpfs and needs root");
    if (::mount("tmpfs", where_.path().c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0)
      throw std::runtime_error(std::string("cannot mount a tmpfs: ") + std::strerror(errno));
  }
  ~SmallDisk() { ::umount2(where_.path().c_str(), MNT_DETACH); }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  const fs::path& path() const { return where_.path(); }

  // Fills what is left with one file.
  void fill() const {
    std::ofstream f(path() / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (f.write(block.data(), block.size())) {
    }
  }
  void remount_read_only() const {
    if (::mount(nullptr, path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
      throw std::runtime_error(std::string("cannot remount read-only: ") + std::strerror(errno));
  }

 private:
  TempDir where_;
};

struct DiskCase {
  const char* name;
  bool read_only;  // else full
  const char* cause;
};

void PrintTo(const DiskCase& v, std::ostream* os) { *os << v.name; }

class ForwarderDisk : public ::testing::TestWithParam<DiskCase> {};

TEST_P(ForwarderDisk, SendsNothingAndNamesTheCause) {
  const DiskCase& c = GetParam();
  Broker broker;
  const std::string topic = std::string("reliability/disk/") + c.name;
  Subscriber sub(broker.port(), topic);
  SmallDisk disk("256k");
  QueueContent content;
  content.rows_per_tag = 20;
  const auto seqs = make_forwarder_install(disk.path(), broker.port(), topic, std::string("disk_") + c.name, content);
  const std::string queue = testing_support::read_bytes(disk.path() / "mqtt_work.json");
  if (c.read_only) {
    disk.remount_read_only();
  } else {
    disk.fill();
  }

  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    const auto r = plain_run(forwarder(disk.path()));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("mqtt config/connection OK\n\n")) << r.out;
    EXPECT_TRUE(r.out.ends_with("Error in connecting mqtt\n")) << r.out;
    EXPECT_EQ(r.err, std::string(c.cause) + "\n");
    EXPECT_EQ(testing_support::read_bytes(disk.path() / "mqtt_work.json"), queue);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(sub.payloads().size(), 0u) << "rows went out whose record could not be kept";
}

INSTANTIATE_TEST_SUITE_P(
    Disks, ForwarderDisk,
    ::testing::Values(DiskCase{"full", false, "cannot write \"mqtt_temp.json\": No space left on device"},
                      DiskCase{"read_only", true, "cannot create \"mqtt_temp.json\": Read-only file system"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
