// The payload writer through a full tree of the row: slower than the
// stream filter, but it handles every row, repeated keys at any depth
// included.

#include "forwarder/payload_tree.hpp"

#include <memory>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include "forwarder/payload.hpp"
#include "forwarder/payload_text.hpp"

namespace forwarder {

namespace {

// A parsed JSON value. Numbers keep their source text: integers are written
// back from it, other numbers are converted when written.
struct JsonMember;
struct Json {
  enum class Kind : unsigned char { Null, False, True, Integer, Real, String, Array, Object };
  Kind kind = Kind::Null;
  std::string text;                 // Integer / Real: the number text; String: UTF-8 contents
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
  Json* pending = nullptr;          // the member value that the next event fills
  std::vector<std::size_t> hashes;  // of the member keys, to find repeats fast
};

// Builds a Json tree from RapidJSON's SAX events.
class Builder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Builder> {
 public:
  explicit Builder(Json& root) : root_(root) {}

  bool Null() { return put(Json::Kind::Null, {}); }
  bool Bool(bool b) { return put(b ? Json::Kind::True : Json::Kind::False, {}); }
  bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
    std::optional<NumberText> number = classify_number({s, n});
    if (!number) return false;
    return put(number->real ? Json::Kind::Real : Json::Kind::Integer, number->text);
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
    const char* what =
        ok.Code() == rapidjson::kParseErrorTermination ? "Invalid value." : rapidjson::GetParseError_En(ok.Code());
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
