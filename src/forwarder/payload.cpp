// The payload writer for the common case: one pass over the row that writes
// the output as it reads, keeping only the top-level members apart (for the
// key list and for repeated keys). A repeated key below the top level hands
// the row to the tree reader.

#include "forwarder/payload.hpp"

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include "forwarder/payload_text.hpp"
#include "forwarder/payload_tree.hpp"

namespace forwarder {

namespace {

// A cheap hash for short keys; equal hashes are always confirmed by a
// comparison (or, below the top level, sent to the tree reader).
std::size_t key_hash(std::string_view key) {
  std::size_t h = key.size();
  for (char c : key) h = h * 131 + static_cast<unsigned char>(c);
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

  std::string buf;   // written values
  std::string keys;  // top-level keys, raw UTF-8
  std::vector<Member> members;
  // Open containers: levels[0, depth). Levels stay allocated from row to
  // row, so their key hashes need no new memory.
  std::vector<Level> levels;
  std::size_t depth = 0;
  bool top_object = false;
  // Keep the top-level members apart (for a key list); otherwise the top
  // level is written straight through like any object.
  bool keep_members = false;
  bool needs_tree = false;
  std::size_t pending = 0;  // member whose value is being read
  std::size_t value_start = 0;

  void reset() {
    buf.clear();
    keys.clear();
    members.clear();
    depth = 0;
    top_object = needs_tree = false;
  }

  bool Null() { return scalar("null"); }
  bool Bool(bool b) { return scalar(b ? "true" : "false"); }
  bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
    std::optional<NumberText> number = classify_number({s, n});
    if (!number) return false;
    return number->real ? scalar_real(number->text) : scalar(number->text);
  }
  bool String(const char* s, rapidjson::SizeType n, bool) {
    before_value();
    append_string(buf, {s, n});
    return after_value();
  }
  bool Key(const char* s, rapidjson::SizeType n, bool) {
    std::string_view key(s, n);
    const std::size_t h = key_hash(key);
    Level& level = levels[depth - 1];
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
    if (depth == 0) top_object = true;
    if (depth == 0 && keep_members) {
      push(Level::Top);
      return true;
    }
    before_value();
    buf += '{';
    push(Level::Object);
    return true;
  }
  bool EndObject(rapidjson::SizeType) {
    bool top = levels[depth - 1].kind == Level::Top;
    --depth;
    if (top) return true;
    buf += '}';
    return after_value();
  }
  bool StartArray() {
    before_value();
    buf += '[';
    push(Level::Array);
    return true;
  }
  bool EndArray(rapidjson::SizeType) {
    --depth;
    buf += ']';
    return after_value();
  }

 private:
  void push(Level::Kind kind) {
    if (depth == levels.size()) levels.push_back(Level{kind, 0, {}});
    Level& level = levels[depth++];
    level.kind = kind;
    level.count = 0;
    level.hashes.clear();
  }
  void before_value() {
    if (depth == 0) return;
    Level& level = levels[depth - 1];
    if (level.kind == Level::Top) {
      value_start = buf.size();
    } else if (level.kind == Level::Array && level.count++) {
      buf += ", ";
    }
  }
  bool after_value() {
    if (depth > 0 && levels[depth - 1].kind == Level::Top) {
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
  std::string scratch;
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
  impl_->streamer.keep_members = conf.has_value();
  impl_->conf = std::move(conf);
}

PayloadFilter::~PayloadFilter() = default;

const std::string& PayloadFilter::operator()(std::string_view row) {
  Impl& m = *impl_;
  Streamer& s = m.streamer;
  s.reset();
  m.out.clear();
  // Parsing in place on a copy of the row lets strings and numbers reach
  // the writer without another copy. The in-place reader stops at a NUL
  // byte, so a row holding one goes to the tree reader.
  bool ok = row.find('\0') == std::string_view::npos;
  if (ok) {
    m.scratch.assign(row);
    rapidjson::Reader reader;
    rapidjson::InsituStringStream stream(m.scratch.data());
    constexpr unsigned FLAGS =
        rapidjson::kParseNanAndInfFlag | rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseInsituFlag;
    ok = !reader.Parse<FLAGS>(stream, s).IsError();
  }
  if (!ok) {
    // The tree reader gives the same result for repeated nested keys and
    // the same message for errors.
    m.out = filter_items_tree(row, m.conf);
    return m.out;
  }
  if (!m.conf) {
    m.out.swap(s.buf);
    return m.out;
  }
  if (!s.top_object) throw RowError("row is not a JSON object while a key list is set");
  auto member_text = [&](const Streamer::Member& mem) {
    return std::string_view(s.buf).substr(mem.val_off, mem.val_len);
  };
  m.out += '{';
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
  m.out += '}';
  return m.out;
}

std::string filter_items(std::string_view row, const std::optional<std::vector<std::string>>& conf) {
  PayloadFilter filter(conf);
  return filter(row);
}

}  // namespace forwarder
