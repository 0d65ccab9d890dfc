// The MQTT settings reader on arbitrary bytes: it either returns a record
// whose fixed keys come first and whose integers lie in their ranges, or
// fails with ConfValueError; no other failure is allowed for content.

#include "mqtt_common/conf_parser.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz_support.hpp"
#include "util/text.hpp"

namespace {

// check_record compares entry i with FIXED[i], so both the order and the exact spelling count
// here.
constexpr std::string_view FIXED[] = {"client_id",      "borker_host",  "borker_port", "topic",
                                      "conection_user", "conection_pw", "cert_file"};

// Every property goes through require, which aborts the process, so a later check can rely on the
// earlier ones.
void check_record(const mqtt_common::Conf& conf) {
  using fuzz_support::require;
  const auto& entries = conf.entries();
  // This must come before the loop below, which reads entries 0 to 6 without a bounds check.
  require(entries.size() >= 7 && entries.size() <= 10, "seven to ten entries");
  for (std::size_t i = 0; i < 7; ++i) require(entries[i].key == FIXED[i], "fixed keys first, in order");
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Comparing each entry only with those after it covers every pair once; ten entries take 45
    // comparisons.
    for (std::size_t j = i + 1; j < entries.size(); ++j) require(entries[i].key != entries[j].key, "each key once");
    const auto& value = entries[i].value;
    if (const auto* text = std::get_if<std::string>(&value)) {
      require(util::is_valid_utf8(*text), "text values are valid UTF-8");
      require(text->find('#') == std::string::npos, "no comment in a value");
      require(text->find('=') == std::string::npos, "no '=' in a value");
      require(util::strip_unicode(*text) == *text, "values are stripped");
    }
  }
  for (std::string_view key : {"client_id", "borker_host", "topic"}) {
    auto t = conf.text(key);
    require(t.has_value() && !t->empty(), "required text keys are set");
  }
  require(conf.port() >= 1 && conf.port() <= 65535, "port in range");
  require(conf.qos() >= 0 && conf.qos() <= 2, "qos in range");
  // The limit is optional: no value passes, 2 and 10000 pass, and 0, 1 or 10001 fail.
  if (auto limit = conf.limit_kbytes_s()) require(*limit >= 2 && *limit <= 10000, "limit in range");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    // A broken property aborts instead of throwing, so the handler below cannot mistake it for
    // rejected input; another exception type is not caught here and ends the run.
    check_record(mqtt_common::conf_parse_bytes(bytes));
  } catch (const mqtt_common::ConfValueError& e) {
    std::string_view msg = e.what();
    fuzz_support::require(msg.starts_with("bad value \"") || msg.starts_with("mqtt_conf[\""),
                          "failure message has one of the two forms");
  }
  return 0;
}
