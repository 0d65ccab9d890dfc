// The payload writer for the common case: one pass over the row that writes
// the output as it reads, keeping only the top-level members apart (for the
// key list and for repeated keys). A repeated key below the top level hands
// the row to the tree reader.

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>


#include "forwarder/payload.hpp"
#include "forwarder/payload_text.hpp"

namespace forwarder {

namespace {

// A cheap hash for short keys; equal hashes are always confirmed by a
// comparison (or, below the top level, sent to the tree reader).
std::size_t key_hash(std::string_view key) {
  std::size_t h = key.size();
  for (unsigned char c : key) h = h * 131 + c;
  return h;
}

class Streamer : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Streamer> {
 public:
  struct Member {
    std::size_t key_off, key_len, hash, val_off, val_len;
  };
  struct Level {
    enum Kind : unsigned char { Top, Object, Array } kind;
    std::size_t count = 0;
    std::vector<std::size_t> hashes;  // nested objects: of the keys so far
  };

  std::string buf;     // written values
  std::string keys;    // top-level keys, raw UTF-8
  std::vector<Member> members;
  std::vector<Level> stack;
  bool top_object = false;
  bool needs_tree = false;
  std::size_t pending = 0;  // member whose value is being read
  std::size_t value_start = 0;

  void reset() {
    buf.clear();
    keys.clear();
    members.clear();
    stack.clear();
    top_object = needs_tree = false;
  }

  bool Null() { return scalar("null"); }
  bool Bool(bool b) { return scalar(b ? "true" : "false"); }
  bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
    std::string_view t(s, n);
    if (t == "NaN" || t == "Infinity" || t == "-Infinity") return scalar_real(t);
    bool letters = false, real = false;
    for (char c : t) {
      letters = letters || c == 'N' || c == 'I';
      real = real || c == '.' || c == 'e' || c == 'E';
    }
    if (letters) return false;
    if (real) return scalar_real(t);
    return scalar(t == "-0" ? std::string_view("0") : t);
  }
  bool String(const char* s, rapidjson::SizeType n, bool) {
    before_value();
    append_string(buf, {s, n});
    return after_value();
  }
  bool Key(const char* s, rapidjson::SizeType n, bool) {
    std::string_view key(s, n);
    const std::size_t h = key_hash(key);
    Level& level = stack.back();
    if (level.kind == Level::Top) {
      pending = members.size();
      for (std::size_t i = 0; i < members.size(); ++i) {
        const Member& m = members[i];
        if (m.hash == h && std::string_view(keys).substr(m.key_off, m.key_len) == key) {
          pending = i;  // a repeated key: its last value, at its first place
          break;
        }
      }
      if (pending == members.size()) {
        members.push_back(Member{keys.size(), n, h, 0, 0});
        keys.append(key);
      }
      return true;
    }
    for (std::size_t seen : level.hashes) {
      if (seen == h) {
        needs_tree = true;
        return false;
      }
    }
    level.hashes.push_back(h);
    if (level.count++) buf += ", ";
    append_string(buf, key);
    buf += ": ";
    return true;
  }
  bool StartObject() {
    if (stack.empty()) {
      top_object = true;
      stack.push_back(Level{Level::Top, 0, {}});
      return true;
    }
    before_value();
    buf += '{';
    stack.push_back(Level{Level::Object, 0, {}});
    return true;
  }
  bool EndObject(rapidjson::SizeType) {
    bool top = stack.back().kind == Level::Top;
    stack.pop_back();
    if (top) return true;
    buf += '}';
    return after_value();
  }
  bool StartArray() {
    before_value();
    buf += '[';
    stack.push_back(Level{Level::Array, 0, {}});
    return true;
  }
  bool EndArray(rapidjson::SizeType) {
    stack.pop_back();
    buf += ']';
    return after_value();
  }

 private:
  void before_value() {
    if (stack.empty()) return;
    Level& level = stack.back();
    if (level.kind == Level::Top) {
      value_start = buf.size();
    } else if (level.kind == Level::Array && level.count++) {
      buf += ", ";
    }
  }
  bool after_value() {
    if (!stack.empty() && stack.back().kind == Level::Top) {
      members[pending].val_off = value_start;
      members[pending].val_len = buf.size() - value_start;
    }
    return true;
  }
  bool scalar(std::string_view text) {
    before_value();
    buf += text;
    return after_value();
  }
  bool scalar_real(std::string_view text) {
    before_value();
    append_real(buf, text);
    return after_value();
  }
};

}  // namespace

struct PayloadFilter::Impl {
  std::optional<std::vector<std::string>> conf;
  std::vector<std::pair<std::string, std::size_t>> keys;  // distinct list keys with hashes
  Streamer streamer;
  std::string out;
};

PayloadFilter::PayloadFilter(std::optional<std::vector<std::string>> conf) : impl_(std::make_unique<Impl>()) {
  if (conf) {
    for (const auto& k : *conf) {
      bool repeated = false;
      for (const auto& [seen, h] : impl_->keys) repeated = repeated || seen == k;
      if (!repeated) impl_->keys.emplace_back(k, key_hash(k));
    }
  }
  impl_->conf = std::move(conf);
}

PayloadFilter::~PayloadFilter() = default;

const std::string& PayloadFilter::operator()(std::string_view row) {
  Impl& m = *impl_;
  Streamer& s = m.streamer;
  s.reset();
  m.out.clear();
  rapidjson::Reader reader;
  rapidjson::MemoryStream stream(row.data(), row.size());
  constexpr unsigned FLAGS = rapidjson::kParseNanAndInfFlag | rapidjson::kParseNumbersAsStringsFlag;
  rapidjson::ParseResult ok = reader.Parse<FLAGS>(stream, s);
  if (!ok) {
    // The tree reader gives the same result for repeated nested keys and
    // the same message for errors.
    m.out = filter_items_tree(row, m.conf);
    return m.out;
  }
  if (!s.top_object) {
    if (m.conf) throw RowError("row is not a JSON object while a key list is set");
    m.out.swap(s.buf);
    return m.out;
  }
  auto member_text = [&](const Streamer::Member& mem) {
    return std::string_view(s.buf).substr(mem.val_off, mem.val_len);
  };
  m.out += '{';
  if (!m.conf) {
    for (std::size_t i = 0; i < s.members.size(); ++i) {
      const auto& mem = s.members[i];
      if (i) m.out += ", ";
      append_string(m.out, std::string_view(s.keys).substr(mem.key_off, mem.key_len));
      m.out += ": ";
      m.out += member_text(mem);
    }
  } else {
    for (std::size_t k = 0; k < m.keys.size(); ++k) {
      const auto& [key, h] = m.keys[k];
      std::string_view value = "null";
      for (const auto& mem : s.members) {
        if (mem.hash == h && std::string_view(s.keys).substr(mem.key_off, mem.key_len) == key) {
          value = member_text(mem);
          break;
        }
      }
      if (k) m.out += ", ";
      append_string(m.out, key);
      m.out += ": ";
      m.out += value;
    }
  }
  m.out += '}';
  return m.out;
}

std::string filter_items(std::string_view row, const std::optional<std::vector<std::string>>& conf) {
  PayloadFilter filter(conf);
  return filter(row);
}

}  // namespace forwarder
