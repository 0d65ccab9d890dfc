#include "forwarder/payload_text.hpp"

#include <cstdlib>
#include <limits>

#include "util/json_text.hpp"
#include "util/text.hpp"

namespace forwarder {

// A string whose bytes are not well-formed UTF-8 can only come from a lone
// low surrogate escape (\udc00), which the reader stores as its three-byte
// form. Such a code point is written back as its escape.
void append_string(std::string& out, std::string_view s) {
  bool plain = true;
  for (char c : s) plain = plain && c >= 0x20 && c <= 0x7E && c != '"' && c != '\\';
  if (plain) {
    out += '"';
    out += s;
    out += '"';
    return;
  }
  if (util::is_valid_utf8(s)) {
    util::append_json_string(out, s);
    return;
  }
  out += '"';
  std::size_t run = 0;  // start of the current well-formed run
  auto flush = [&](std::size_t end) {
    std::string part;
    util::append_json_string(part, s.substr(run, end - run));
    out.append(part, 1, part.size() - 2);
  };
  for (std::size_t i = 0; i < s.size();) {
    const util::Utf8Sequence seq = util::utf8_sequence_at(s, i, util::Surrogates::accepted);
    if (seq.length > 0 && util::is_surrogate(seq.cp)) {
      flush(i);
      util::append_u_escape(out, static_cast<unsigned>(seq.cp));
      i += seq.length;
      run = i;
    } else {
      i += seq.length > 0 ? seq.length : 1;
    }
  }
  flush(s.size());
  out += '"';
}

std::optional<NumberText> classify_number(std::string_view t) {
  if (t == "NaN" || t == "Infinity" || t == "-Infinity") return NumberText{true, t};
  bool letters = false, real = false;
  for (char c : t) {
    letters = letters || c == 'N' || c == 'I';
    real = real || c == '.' || c == 'e' || c == 'E';
  }
  if (letters) return std::nullopt;
  if (real) return NumberText{true, t};
  return NumberText{false, t == "-0" ? std::string_view("0") : t};
}

// True when `t` is already the shortest round-trip text of its double in
// the written form: plain notation, at most 15 significant digits (which
// every such decimal keeps through a double, and no shorter decimal
// shares), no superfluous zeros, and a magnitude from 1e-4 up.
bool is_shortest_real(std::string_view t) {
  std::size_t i = t.empty() || t[0] != '-' ? 0 : 1;
  const std::size_t int_begin = i;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  const std::size_t int_len = i - int_begin;
  if (int_len == 0 || (int_len > 1 && t[int_begin] == '0')) return false;
  if (i >= t.size() || t[i] != '.') return false;
  const std::size_t frac_begin = ++i;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  const std::size_t frac_len = i - frac_begin;
  if (i != t.size() || frac_len == 0) return false;
  if (t[t.size() - 1] == '0' && frac_len != 1) return false;  // 1.10, 2.00
  std::size_t first = int_begin;                              // first significant digit
  while (first < t.size() && (t[first] == '0' || t[first] == '.')) ++first;
  if (first == t.size()) return frac_len == 1;                                      // 0.0, -0.0
  if (int_len == 1 && t[int_begin] == '0' && first - frac_begin > 3) return false;  // below 1e-4
  const std::size_t digits = t.size() - first - (first < frac_begin ? 1 : 0);
  return digits <= 15;
}

void append_real(std::string& out, std::string_view text) {
  if (is_shortest_real(text)) {
    out += text;
    return;
  }
  double d;
  if (text == "NaN") {
    d = std::numeric_limits<double>::quiet_NaN();
  } else if (text == "Infinity") {
    d = std::numeric_limits<double>::infinity();
  } else if (text == "-Infinity") {
    d = -std::numeric_limits<double>::infinity();
  } else {
    // strtod rounds correctly and gives ±HUGE_VAL (written as Infinity)
    // beyond the double range; the text is plain ASCII in the C locale.
    d = std::strtod(std::string(text).c_str(), nullptr);
  }
  out += util::json_double(d);
}

}  // namespace forwarder
