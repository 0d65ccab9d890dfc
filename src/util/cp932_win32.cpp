// Code page 932 through the Win32 code page functions.

#include <windows.h>

#include <string>

#include "util/cp932.hpp"
#include "util/text.hpp"
#include "util/win32_text.hpp"

namespace util {

namespace {

constexpr UINT CP932 = 932;

// Decodes `bytes` as code page 932 when every byte belongs to a character.
bool decode_exactly(std::string_view bytes, std::wstring& out) {
  int n = MultiByteToWideChar(CP932, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (n <= 0) return false;
  out.resize(static_cast<std::size_t>(n));
  MultiByteToWideChar(CP932, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), out.data(), n);
  return true;
}

}  // namespace

struct Cp932Encoder::State {};

Cp932Encoder::Cp932Encoder() : state_(std::make_unique<State>()) {
  if (!IsValidCodePage(CP932)) throw std::runtime_error("the system cannot convert code page 932");
}
Cp932Encoder::~Cp932Encoder() = default;

std::size_t Cp932Encoder::length(std::string_view one_char) {
  std::wstring wide = win32::widen(one_char);
  char buf[8];
  BOOL used_default = FALSE;
  int n = WideCharToMultiByte(CP932, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), buf,
                              sizeof buf, nullptr, &used_default);
  return n <= 0 || used_default ? 0 : static_cast<std::size_t>(n);
}

std::string decode_cp932_escaped(std::string_view bytes) {
  std::string out;
  std::wstring wide;
  for (std::size_t i = 0; i < bytes.size();) {
    auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    // A lead byte with its trail byte, or a single-byte character.
    std::size_t len = IsDBCSLeadByteEx(CP932, b) && i + 1 < bytes.size() ? 2 : 1;
    if (decode_exactly(bytes.substr(i, len), wide)) {
      out += win32::narrow(wide);
      i += len;
    } else {
      append_hex_escape(out, b);
      ++i;
    }
  }
  return out;
}

}  // namespace util
