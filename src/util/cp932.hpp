#pragma once
// Code page 932 through the system's converter: cp932_posix.cpp (iconv)
// and cp932_win32.cpp (the Win32 code page functions); the build picks one.

#include <cstddef>
#include <memory>
#include <string_view>

namespace util {

/// Measures code page 932 encodings. Holds the system's converter, so one
/// object serves a run of calls.
class Cp932Encoder {
 public:
  /// Throws std::runtime_error when the system has no converter for the code page.
  Cp932Encoder();
  ~Cp932Encoder();
  Cp932Encoder(const Cp932Encoder&) = delete;
  Cp932Encoder& operator=(const Cp932Encoder&) = delete;

  /// Bytes of the code page 932 encoding of `one_char`, one well-formed
  /// UTF-8 sequence; 0 when the code page cannot encode it.
  std::size_t length(std::string_view one_char);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace util
