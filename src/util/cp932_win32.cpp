// Code page 932 through the Win32 code page functions.

#include <windows.h>

#include <string>
#include <utility>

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
  if (wide.size() == 1) {
    // The code page's table reaches these characters from a second code
    // point too (the JIS variants); Windows converts only the first one.
    static constexpr std::pair<wchar_t, wchar_t> VARIANTS[] = {{0x00A5, 0x005C}, {0x203E, 0x007E}, {0x2014, 0x2015},
                                                               {0x301C, 0xFF5E}, {0x2016, 0x2225}, {0x2212, 0xFF0D},
                                                               {0x00A2, 0xFFE0}, {0x00A3, 0xFFE1}, {0x00AC, 0xFFE2}};
    for (const auto& [variant, own] : VARIANTS)
      if (wide[0] == variant) wide[0] = own;
    // Code points that Windows gives the bytes outside the code page.
    if (wide[0] == 0x0080 || (wide[0] >= 0xF8F0 && wide[0] <= 0xF8F3)) return 0;
  }
  char buf[8];
  BOOL used_default = FALSE;
  int n = WideCharToMultiByte(CP932, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), buf, sizeof buf,
                              nullptr, &used_default);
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
    // 0x80, 0xA0 and 0xFD..0xFF are no characters of the code page, though
    // Windows maps them to private or control code points.
    if (b == 0x80 || b == 0xA0 || b >= 0xFD) {
      append_hex_escape(out, b);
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
