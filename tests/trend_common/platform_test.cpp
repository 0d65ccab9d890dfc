#include "trend_common/platform.hpp"

#include <gtest/gtest.h>
#include <set>

#include "support/temp_dir.hpp"
#include "trend_common/schema.hpp"
#include "trend_common/site_conf.hpp"

namespace {

TEST(Platform, ProfilesDiffer) {
  EXPECT_EQ(trend::WINDOWS_PLATFORM.script_ext, ".cmd");
  EXPECT_EQ(trend::LINUX_PLATFORM.script_pfx, "./");
  EXPECT_EQ(trend::CONF_FILE, trend::ON_WINDOWS ? "trm_trend_win.conf" : "trm_trend_linux.conf");
}

}  // namespace
