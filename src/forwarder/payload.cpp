#include "forwarder/payload.hpp"
#include "forwarder/payload_text.hpp"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

#include "util/fs.hpp"
#include "util/json_text.hpp"
#include "util/text.hpp"

namespace forwarder {

std::optional<std::vector<std::string>> read_items_conf(const std::filesystem::path& path) {
  std::optional<std::string> bytes = util::read_file_if_exists(path);
  if (!bytes) return std::nullopt;
  std::vector<std::string> keys(std::begin(FIXED_KEYS), std::end(FIXED_KEYS));
  for (const std::string& raw : util::split_lines_basic(util::decode_utf8_escaped(*bytes))) {
    std::string_view line = raw;
    line = line.substr(0, line.find('#'));
    std::string_view key = util::strip_unicode(line);
    if (key.empty()) continue;
    bool known = false;
    for (const auto& k : keys) known = known || k == key;
    if (!known) keys.emplace_back(key);
  }
  return keys;
}

namespace {
void append_u(std::string& out, unsigned cp) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04x", cp);
  out += buf;
}
}  // namespace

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
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    if (b(0) == 0xED && i + 2 < s.size() && b(1) >= 0xA0) {
      flush(i);
      append_u(out, 0xD000u | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu));
      i += 3;
      run = i;
    } else {
      ++i;
    }
  }
  flush(s.size());
  out += '"';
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
  std::size_t first = int_begin;  // first significant digit
  while (first < t.size() && (t[first] == '0' || t[first] == '.')) ++first;
  if (first == t.size()) return frac_len == 1;  // 0.0, -0.0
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

namespace {

// A parsed JSON value. Numbers keep their source text: integers are written
// back from it, other numbers are converted when written.
struct JsonMember;
struct Json {
  enum class Kind : unsigned char { Null, False, True, Integer, Real, String, Array, Object };
  Kind kind = Kind::Null;
  std::string text;  // Integer / Real: the number text; String: UTF-8 contents
  std::vector<Json> items;          // Array
  std::vector<JsonMember> members;  // Object
};

// One object member, shaped like std::pair; a pair of an incomplete Json
// inside Json does not build with every compiler (clang 14).
struct JsonMember {
  JsonMember(std::string key, Json value) : first(std::move(key)), second(std::move(value)) {}
  std::string first;
  Json second;
};

struct Frame {
  Json* value;
  Json* pending = nullptr;           // the member value that the next event fills
  std::vector<std::size_t> hashes;  // of the member keys, to find repeats fast
};

// Builds a Json tree from RapidJSON's SAX events.
class Builder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Builder> {
 public:
  explicit Builder(Json& root) : root_(root) {}

  bool Null() { return put(Json::Kind::Null, {}); }
  bool Bool(bool b) { return put(b ? Json::Kind::True : Json::Kind::False, {}); }
  bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
    std::string_view t(s, n);
    if (t == "NaN" || t == "Infinity" || t == "-Infinity") return put(Json::Kind::Real, t);
    bool letters = false, real = false;
    for (char c : t) {
      letters = letters || c == 'N' || c == 'I';
      real = real || c == '.' || c == 'e' || c == 'E';
    }
    if (letters) return false;  // Inf, -NaN and the like
    if (real) return put(Json::Kind::Real, t);
    if (t == "-0") t = "0";
    return put(Json::Kind::Integer, t);
  }
  bool String(const char* s, rapidjson::SizeType n, bool) { return put(Json::Kind::String, {s, n}); }
  bool StartObject() {
    Json* v = slot();
    v->kind = Json::Kind::Object;
    stack_.push_back(Frame{v, nullptr, {}});
    return true;
  }
  bool Key(const char* s, rapidjson::SizeType n, bool) {
    Frame& f = stack_.back();
    auto& members = f.value->members;
    std::string_view key(s, n);
    const std::size_t h = std::hash<std::string_view>{}(key);
    std::size_t at = members.size();
    for (std::size_t i = 0; i < f.hashes.size(); ++i) {
      if (f.hashes[i] == h && members[i].first == key) {
        at = i;
        break;
      }
    }
    if (at == members.size()) {
      members.emplace_back(std::string(key), Json{});
      f.hashes.push_back(h);
    } else {
      // A repeated key: its value is replaced where the key first stood.
      members[at].second = Json{};
    }
    f.pending = &members[at].second;
    return true;
  }
  bool EndObject(rapidjson::SizeType) {
    stack_.pop_back();
    return true;
  }
  bool StartArray() {
    Json* v = slot();
    v->kind = Json::Kind::Array;
    stack_.push_back(Frame{v, nullptr, {}});
    return true;
  }
  bool EndArray(rapidjson::SizeType) {
    stack_.pop_back();
    return true;
  }

 private:
  // Where the next value goes. The parent's vectors do not change while a
  // child container is open, so the pointers on the stack stay valid.
  Json* slot() {
    if (stack_.empty()) return &root_;
    Frame& f = stack_.back();
    if (f.value->kind == Json::Kind::Array) {
      f.value->items.emplace_back();
      return &f.value->items.back();
    }
    Json* v = f.pending;
    f.pending = nullptr;
    return v;
  }
  bool put(Json::Kind kind, std::string_view text) {
    Json* v = slot();
    v->kind = kind;
    v->text.assign(text);
    return true;
  }

  Json& root_;
  std::vector<Frame> stack_;
};

Json parse_row(std::string_view row) {
  Json root;
  Builder builder(root);
  rapidjson::Reader reader;
  rapidjson::MemoryStream stream(row.data(), row.size());
  constexpr unsigned FLAGS = rapidjson::kParseNanAndInfFlag | rapidjson::kParseNumbersAsStringsFlag;
  rapidjson::ParseResult ok = reader.Parse<FLAGS>(stream, builder);
  if (!ok) {
    const char* what = ok.Code() == rapidjson::kParseErrorTermination ? "Invalid value."
                                                                      : rapidjson::GetParseError_En(ok.Code());
    throw RowError("invalid JSON row at offset " + std::to_string(ok.Offset()) + ": " + what);
  }
  return root;
}

void write_number(std::string& out, const Json& v) {
  if (v.kind == Json::Kind::Integer) {
    out += v.text;
  } else {
    append_real(out, v.text);
  }
}

void write_json(std::string& out, const Json& v) {
  switch (v.kind) {
    case Json::Kind::Null: out += "null"; return;
    case Json::Kind::False: out += "false"; return;
    case Json::Kind::True: out += "true"; return;
    case Json::Kind::Integer:
    case Json::Kind::Real: write_number(out, v); return;
    case Json::Kind::String: append_string(out, v.text); return;
    case Json::Kind::Array:
      out += '[';
      for (std::size_t i = 0; i < v.items.size(); ++i) {
        if (i) out += ", ";
        write_json(out, v.items[i]);
      }
      out += ']';
      return;
    case Json::Kind::Object:
      out += '{';
      for (std::size_t i = 0; i < v.members.size(); ++i) {
        if (i) out += ", ";
        append_string(out, v.members[i].first);
        out += ": ";
        write_json(out, v.members[i].second);
      }
      out += '}';
      return;
  }
}

}  // namespace

std::string filter_items_tree(std::string_view row, const std::optional<std::vector<std::string>>& conf) {
  Json value = parse_row(row);
  std::string out;
  out.reserve(row.size() + row.size() / 8 + 16);
  if (!conf) {
    write_json(out, value);
    return out;
  }
  if (value.kind != Json::Kind::Object) throw RowError("row is not a JSON object while a key list is set");
  static const Json NULL_VALUE;
  out += '{';
  bool first = true;
  for (std::size_t k = 0; k < conf->size(); ++k) {
    const std::string& key = (*conf)[k];
    bool repeated = false;
    for (std::size_t j = 0; j < k && !repeated; ++j) repeated = (*conf)[j] == key;
    if (repeated) continue;
    const Json* found = &NULL_VALUE;
    for (const auto& m : value.members) {
      if (m.first == key) {
        found = &m.second;
        break;
      }
    }
    if (!first) out += ", ";
    first = false;
    append_string(out, key);
    out += ": ";
    write_json(out, *found);
  }
  out += '}';
  return out;
}

}  // namespace forwarder
