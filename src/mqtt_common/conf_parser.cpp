/*
 * Turns the bytes of a settings file into a Conf, or throws ConfValueError. Each line is cut at
 * "#", split at its first "=" and matched exactly against the known keys; its value is checked and
 * typed at once, so a bad number ends the parse before missing keys are looked for. Lines that
 * merely resemble a setting, and half-given credentials, produce warnings on the Conf instead of a
 * failure. The accessors read the typed values and fill in defaults for absent ones.
 */
#include "mqtt_common/conf_parser.hpp"

#include <algorithm>
#include <array>

#include "util/fs.hpp"
#include "util/number_text.hpp"
#include "util/text.hpp"

namespace mqtt_common {

namespace {

// The keys every settings file holds, absent ones as None. "borker_host",
// "borker_port", "conection_user" and "conection_pw" are spelt as the
// settings files in the field spell them: they are the file format, not
// typos to fix.
constexpr std::array<std::string_view, 7> PRESET_KEYS = {"client_id",      "borker_host",  "borker_port", "topic",
                                                         "conection_user", "conection_pw", "cert_file"};
// Unlike the preset keys, these have no entry until a line sets them, so find returns null for an
// absent one.
constexpr std::array<std::string_view, 3> OPTIONAL_KEYS = {"qos", "clean", "limit_kbytes_s"};
// Has to stay a subset of PRESET_KEYS: the last check in conf_parse_bytes dereferences find's
// result without a null test.
constexpr std::array<std::string_view, 4> REQUIRED_KEYS = {"client_id", "borker_host", "borker_port", "topic"};

struct IntRange {
  std::string_view key;
  std::int64_t low;
  std::int64_t high;
};
// A key listed here is stored as an integer, any other as text. Both bounds are inclusive and fit
// an int, which keeps the casts in port, qos and limit_kbytes_s lossless.
constexpr std::array<IntRange, 3> INT_KEYS = {{
    {"borker_port", 1, 65535},
    {"qos", 0, 2},
    {"limit_kbytes_s", 2, 10000},
}};

bool known_key(std::string_view key) {
  return std::find(PRESET_KEYS.begin(), PRESET_KEYS.end(), key) != PRESET_KEYS.end() ||
         std::find(OPTIONAL_KEYS.begin(), OPTIONAL_KEYS.end(), key) != OPTIONAL_KEYS.end();
}

const IntRange* int_key(std::string_view key) {
  for (const auto& r : INT_KEYS)
    if (r.key == key) return &r;
  return nullptr;
}

std::string bad_value(std::string_view shown, std::string_view key) {
  return "bad value \"" + std::string(shown) + "\" for " + std::string(key);
}

// Reads "+080", "-3", "12" as a whole number. The number's plain decimal
// form (no "+", no leading zeros) goes to `plain`; it is exact even when the
// digits do not fit in 64 bits, in which case `fits` is false.
bool read_whole(std::string_view text, std::string& plain, std::int64_t& number, bool& fits) {
  bool negative = false;
  // Takes off one sign at most; in "+-3" the remaining "-3" does not start with a digit and is
  // refused below.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  const util::DigitRun run = util::read_digit_run(text, 0);
  // The digits must reach the end of the text: "12a" has a run of 2 in 3 characters and is
  // refused.
  if (run.digits != text.size()) return false;
  // "+080" gives "80". Text of zeros only finds no other character and becomes "0", which also
  // loses its minus sign, so "-0" gives "0".
  const auto first = text.find_first_not_of('0');
  const std::string_view digits = first == std::string_view::npos ? "0" : text.substr(first);
  plain.clear();
  if (negative && digits != "0") plain += '-';
  plain += digits;
  fits = run.value <= static_cast<std::uint64_t>(INT64_MAX);
  // Stays 0 when the digits do not fit, so a caller has to test fits before it trusts the number.
  number = 0;
  if (fits) {
    number = static_cast<std::int64_t>(run.value);
    if (negative) number = -number;
  }
  return true;
}

ConfValue read_value(std::string_view key, std::string_view value) {
  const IntRange* range = int_key(key);
  if (!range) return std::string(value);
  std::string plain;
  std::int64_t number = 0;
  bool fits = false;
  // An empty value fails here too, so "borker_port=" is reported as a bad value and not as
  // missing.
  if (!read_whole(value, plain, number, fits)) throw ConfValueError(bad_value(value, key));
  // Shows the normalised number where the check above shows the text as typed: a port of "+070000"
  // is reported as "70000".
  if (!fits || number < range->low || number > range->high) throw ConfValueError(bad_value(plain, key));
  return number;
}

}  // namespace

Conf::Conf() {
  for (auto key : PRESET_KEYS) entries_.push_back({std::string(key), std::monostate{}});
}

// The pointer leads into entries_, so use it before the next set, which may append to that
// container.
const ConfValue* Conf::find(std::string_view key) const {
  for (const auto& e : entries_)
    if (e.key == key) return &e.value;
  return nullptr;
}

// A repeated key overwrites the earlier value in place, so the last line in the file wins.
void Conf::set(std::string_view key, ConfValue value) {
  for (auto& e : entries_) {
    if (e.key == key) {
      e.value = std::move(value);
      return;
    }
  }
  entries_.push_back({std::string(key), std::move(value)});
}

// Gives nothing for an absent key, for a preset one still unset and for a value stored as an
// integer.
std::optional<std::string> Conf::text(std::string_view key) const {
  const ConfValue* v = find(key);
  if (v && std::holds_alternative<std::string>(*v)) return std::get<std::string>(*v);
  return std::nullopt;
}

std::optional<std::int64_t> Conf::integer(std::string_view key) const {
  const ConfValue* v = find(key);
  if (v && std::holds_alternative<std::int64_t>(*v)) return std::get<std::int64_t>(*v);
  return std::nullopt;
}

std::string Conf::client_id() const { return text("client_id").value_or(""); }
std::string Conf::host() const { return text("borker_host").value_or(""); }
// The 0 can appear only on a Conf that was not parsed: parsing demands the key and a value of at
// least 1.
int Conf::port() const { return static_cast<int>(integer("borker_port").value_or(0)); }
std::string Conf::topic() const { return text("topic").value_or(""); }
int Conf::qos() const { return static_cast<int>(integer("qos").value_or(0)); }

// Absent means true, but once the key is present only "true", in any letter case, counts; "1",
// "yes" and an empty value all give false.
bool Conf::clean() const {
  const auto v = text("clean");
  return !v || util::to_lower_ascii(*v) == "true";
}

std::optional<int> Conf::limit_kbytes_s() const {
  const auto v = integer("limit_kbytes_s");
  if (!v) return std::nullopt;
  return static_cast<int>(*v);
}

namespace {

// A line that is meant for a key but does not set it: its first word, in
// lower case, begins with a key or with the key's common spelling.
bool looks_like_a_key(std::string_view text) {
  // The usual spellings of the four oddly spelt keys. They are never accepted as keys, only
  // recognised so that the line can be warned about.
  static constexpr std::array<std::string_view, 4> SPELLINGS = {"broker_host", "broker_port", "connection_user",
                                                                "connection_pw"};
  const std::string lower = util::to_lower_ascii(util::strip_unicode(text));
  // rfind with position 0 tests for a prefix, so "Topics = x" and a "client_id" without "=" are
  // both caught.
  auto starts = [&](std::string_view key) { return lower.rfind(key, 0) == 0; };
  return std::any_of(PRESET_KEYS.begin(), PRESET_KEYS.end(), starts) ||
         std::any_of(OPTIONAL_KEYS.begin(), OPTIONAL_KEYS.end(), starts) ||
         std::any_of(SPELLINGS.begin(), SPELLINGS.end(), starts);
}

bool non_empty_text(const Conf& conf, std::string_view key) {
  const auto v = conf.text(key);
  return v && !v->empty();
}

}  // namespace

Conf conf_parse_bytes(std::string_view bytes) {
  Conf conf;
  // A byte-order mark (an editor's "UTF-8 with BOM") is no part of the first key.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  const std::string text = util::decode_utf8_replace(bytes);
  std::vector<std::size_t> ignored;
  // Blank and comment lines are counted as well, so the numbers in the warning match those in an
  // editor.
  std::size_t number = 0;
  for (const std::string& whole : util::split_lines(text)) {
    ++number;
    std::string_view line = whole;
    // There is no quoting or escape, so a "#" inside a value ends it as well: "topic=a#b" sets
    // "a".
    if (const auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    // The key ends at the first "=": a value may hold more of them.
    const auto eq = line.find('=');
    // Without "=" eq is npos and the whole line becomes the key; the test below then rejects it
    // even if it is spelt correctly.
    const std::string_view key = util::strip_unicode(line.substr(0, eq));
    if (eq == std::string_view::npos || !known_key(key)) {
      if (looks_like_a_key(line)) ignored.push_back(number);
      continue;
    }
    // With "=" as the last character, eq + 1 equals the line's length, which substr allows, and
    // the value is empty.
    const std::string_view value = util::strip_unicode(line.substr(eq + 1));
    conf.set(key, read_value(key, value));
  }
  if (!ignored.empty()) {
    std::string lines;
    for (std::size_t n : ignored) lines += (lines.empty() ? "" : ", ") + std::to_string(n);
    conf.warn(std::string(ignored.size() == 1 ? "line " : "lines ") + lines +
              (ignored.size() == 1 ? " names a setting but is" : " name a setting but are") +
              " ignored: a setting is a key, spelt exactly as in the template, \"=\" and its value");
  }
  const bool user = non_empty_text(conf, "conection_user"), password = non_empty_text(conf, "conection_pw");
  // Both set or both unset passes silently; an empty value counts as unset.
  if (user != password) {
    conf.warn(user ? "conection_user is set but conection_pw is not: the broker gets no credentials"
                   : "conection_pw is set but conection_user is not: the broker gets no credentials");
  }
  // Stops at the first missing key in list order. An empty text counts as missing, while the port,
  // once stored, is an integer and cannot be empty.
  for (auto key : REQUIRED_KEYS) {
    const ConfValue* v = conf.find(key);
    const bool missing = std::holds_alternative<std::monostate>(*v) ||
                         (std::holds_alternative<std::string>(*v) && std::get<std::string>(*v).empty());
    if (missing) throw ConfValueError("mqtt_conf[\"" + std::string(key) + "\"] missing");
  }
  return conf;
}

Conf conf_parser(const std::filesystem::path& input_file) { return conf_parse_bytes(util::read_file(input_file)); }

}  // namespace mqtt_common
