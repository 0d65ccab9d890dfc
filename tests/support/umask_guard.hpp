#pragma once
// The file-creation mask of a test, restored when the test's scope ends.

#include <sys/stat.h>

namespace testing_support {

/// Sets the process's file-creation mask to `mask` and puts the old one back
/// on destruction.
class UmaskGuard {
 public:
  explicit UmaskGuard(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskGuard() { ::umask(old_); }
  UmaskGuard(const UmaskGuard&) = delete;
  UmaskGuard& operator=(const UmaskGuard&) = delete;

 private:
  mode_t old_;
};

}  // namespace testing_support
