// The parts of the file handle that are the same on every system; the
// system calls sit in file_posix.cpp and file_win32.cpp.

#include "util/file.hpp"

#include <cerrno>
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

void write_all(File& file, std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t n = write_once(file, bytes);
    // A write that takes nothing without an error: the disk is full.
    if (n == 0) throw IoError("cannot write", file.path(), ENOSPC);
    bytes.remove_prefix(n);
  }
}

}  // namespace util
