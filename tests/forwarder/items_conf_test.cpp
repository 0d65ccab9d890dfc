/*
 * Writes one key-list text after another to a scratch folder, reads it back with read_items_conf,
 * and compares both the returned list and the unknown keys it reports. A missing file, an empty
 * one and a folder in the file's place give three different results.
 */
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
    std::vector<std::string> unknown;  // keys that are no record key
  };
  // In the third text CR LF, lone CR and LF each end a line, the ideographic and no-break spaces
  // are trimmed, and the second Ident is dropped. Dev_tmp, written twice, is reported once.
  const Case cases[] = {
      {"", {"Tag", "MeasureTime"}, {}},
      {"# only comments\n   # indented\n\n", {"Tag", "MeasureTime"}, {}},
      {"Ident\r\nAccRMS_X  # rms\rTag\n\xE3\x80\x80VelRMS_Y\xC2\xA0\nIdent\nMeasureTime\n",
       {"Tag", "MeasureTime", "Ident", "AccRMS_X", "VelRMS_Y"},
       {"AccRMS_X", "VelRMS_Y"}},
      {"tag\nTAG\n", {"Tag", "MeasureTime", "tag", "TAG"}, {"tag", "TAG"}},
      {"a b\n#x\nc", {"Tag", "MeasureTime", "a b", "c"}, {"a b", "c"}},
      // Saved as "UTF-8 with BOM": the mark is no part of the first key.
      {"\xEF\xBB\xBFVelRms3D\nDev_tmp\nDev_Tmp\nDev_tmp\n",
       {"Tag", "MeasureTime", "VelRms3D", "Dev_tmp", "Dev_Tmp"},
       {"Dev_tmp"}},
      {"VelRms3D\n\xEF\xBB\xBF" "Dev_Tmp\n", {"Tag", "MeasureTime", "VelRms3D", "\xEF\xBB\xBF" "Dev_Tmp"},
       {"\xEF\xBB\xBF" "Dev_Tmp"}},
  };
  for (const auto& c : cases) {
    testing_support::write_bytes(dir / "mqtt_items.conf", c.text);
    std::vector<std::string> unknown;
    EXPECT_EQ(forwarder::read_items_conf(dir / "mqtt_items.conf", &unknown), c.want) << c.text;
    EXPECT_EQ(unknown, c.unknown) << c.text;
  }

  // A path that exists but is no readable file must throw, not pass for a missing list.
  std::filesystem::create_directory(dir / "folder.conf");
  EXPECT_THROW(forwarder::read_items_conf(dir / "folder.conf"), util::IoError);
}

}  // namespace
