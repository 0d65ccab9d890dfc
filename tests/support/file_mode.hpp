#pragma once
// The permission bits of a file, as the tests of written files check them.

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace testing_support {

/// The permission bits (07777) of `p`; a failed stat fails the test.
inline mode_t mode_of(const std::filesystem::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

}  // namespace testing_support
