#include "trend_common/platform.hpp"

#include <gtest/gtest.h>

namespace {

// The build picks the profile of the platform it runs on: a Windows program
// reads the Windows site configuration file (the Windows lane runs this).
TEST(Platform, TheBuildReadsTheSiteConfigurationFileOfItsPlatform) {
  EXPECT_EQ(trend::CONF_FILE, trend::ON_WINDOWS ? "trm_trend_win.conf" : "trm_trend_linux.conf");
}

}  // namespace
