// The parts of the file handle that are the same on every system; the
// system calls sit in file_posix.cpp and file_win32.cpp.

#include "util/file.hpp"

#include <utility>

namespace util {

File::~File() { release(); }

File::File(File&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) { other.handle_ = INVALID; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    other.handle_ = INVALID;
  }
  return *this;
}

}  // namespace util
