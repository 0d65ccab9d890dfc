#include "forwarder/items_conf.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "util/fs.hpp"

namespace {

using testing_support::TempDir;

TEST(ReadItemsConf, BuildsTheKeyList) {
  TempDir dir;
  EXPECT_EQ(forwarder::read_items_conf(dir / "mqtt_items.conf"), std::nullopt);

  struct Case {
    std::string text;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"", {"Tag", "MeasureTime"}},
      {"# only comments\n   # indented\n\n", {"Tag", "MeasureTime"}},
      {"Ident\r\nAccRMS_X  # rms\rTag\n\xE3\x80\x80VelRMS_Y\xC2\xA0\nIdent\nMeasureTime\n",
       {"Tag", "MeasureTime", "Ident", "AccRMS_X", "VelRMS_Y"}},
      {"tag\nTAG\n", {"Tag", "MeasureTime", "tag", "TAG"}},
      {"a b\n#x\nc", {"Tag", "MeasureTime", "a b", "c"}},
  };
  for (const auto& c : cases) {
    testing_support::write_bytes(dir / "mqtt_items.conf", c.text);
    EXPECT_EQ(forwarder::read_items_conf(dir / "mqtt_items.conf"), c.want) << c.text;
  }

  std::filesystem::create_directory(dir / "folder.conf");
  EXPECT_THROW(forwarder::read_items_conf(dir / "folder.conf"), util::IoError);
}

}  // namespace
