/*
 * Turns a summary record into the JSON and CSV texts of the plug-in calls, then fits such texts to
 * a command line. Both row builders walk the record in its own field order and choose the format
 * by the type each value holds. For Windows the JSON row passes through two rewrites in a fixed
 * order, while tags and CSV texts take a simpler one that can lose characters. The functions share
 * no state, and the display builder at the end quotes its arguments without escaping them, so
 * callers must prepare them first.
 */
#include "picker/plugin_texts.hpp"

#include <cstdio>
#include <stdexcept>

#include "trend_common/trend_csv.hpp"
#include "util/json_text.hpp"
#include "util/number_text.hpp"
#include "util/time_util.hpp"

namespace picker {

namespace {

using trend::Value;

/// The record's MeasureTime, "%Y-%m-%dT%H:%M:%SZ", as UTC seconds.
std::int64_t parse_record_time(const std::string& text) {
  util::CivilTime t;
  char tail = 0;
  int n = std::sscanf(text.c_str(), "%5d-%2d-%2dT%2d:%2d:%2dZ%c", &t.year, &t.month, &t.day, &t.hour, &t.minute,
                      &t.second, &tail);
  // A match gives exactly 6: a character after the "Z" fills `tail` and makes it 7. The count
  // cannot show whether the "Z" itself matched, hence the look at the last character, and the
  // length test turns away unpadded fields such as "2024-5-01T00:00:00Z" (19 characters).
  if (n != 6 || text.size() < 20 || text.back() != 'Z' || !util::valid_civil(t))
    throw std::invalid_argument("not a measurement time: \"" + text + "\"");
  return util::civil_to_seconds(t);
}

}  // namespace

std::string csvhdr_argument() { return std::string(trend::U16_BOM) + trend::csv_header(); }

std::string json_row(const trend::Record& record) {
  std::string out = "{";
  for (const auto& [key, value] : record) {
    if (out.size() > 1) out += ',';
    util::append_json_string(out, key);
    out += ':';
    if (const auto* s = std::get_if<std::string>(&value))
      util::append_json_string(out, *s);
    else if (const auto* w = std::get_if<std::int64_t>(&value))
      out += std::to_string(*w);
    else
      out += util::json_double(std::get<double>(value));
  }
  out += '}';
  return out;
}

std::string windows_safe_json(std::string_view json) {
  // Inside strings, write as \u escapes every character that the command
  // interpreter would act on where it stands outside its quotes (string
  // contents do, once every double quote is preceded by a backslash), and
  // the escaped quote and backslash, whose backslash would otherwise merge
  // with the one put before each double quote. The JSON value is the same.
  static constexpr std::string_view special = "&|<>^%!(),;=";
  std::string out;
  out.reserve(json.size() + 16);
  bool in_string = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    if (!in_string) {
      in_string = c == '"';
      out += c;
    } else if (c == '"') {
      in_string = false;
      out += c;
    } else if (c == '\\' && i + 1 < json.size() && (json[i + 1] == '"' || json[i + 1] == '\\')) {
      util::append_u_escape(out, static_cast<unsigned char>(json[++i]));
    } else if (c == '\\' && i + 1 < json.size()) {
      out += c;
      out += json[++i];
    } else if (special.find(c) != std::string_view::npos) {
      util::append_u_escape(out, static_cast<unsigned char>(c));
    } else {
      out += c;
    }
  }
  return out;
}

std::string windows_json_escape(std::string_view json) {
  std::string out;
  out.reserve(json.size() + 16);
  // Expects the output of windows_safe_json. A \" still in the text would become \\", which an
  // argument parser reads as a backslash and a closing quote. {"a b":1} becomes {\"a b\":1} with
  // DC1 in place of the blank.
  for (char c : json) {
    if (c == '"')
      out += "\\\"";
    else if (c == ' ')
      out += '\x11';
    else
      out += c;
  }
  return out;
}

std::string json_argument(const trend::Record& record, const trend::Platform& platform) {
  std::string json = json_row(record);
  return platform.windows ? windows_json_escape(windows_safe_json(json)) : json;
}

std::string windows_line_argument(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '"')
      out += "\"\"";
    else if (c == '%' || static_cast<unsigned char>(c) < 0x20)
      out += '_';
    else
      out += c;
  }
  return out;
}

std::string csv_row(const trend::Record& record, bool csv_time_utc, long offset_seconds) {
  long offset = csv_time_utc ? 0 : offset_seconds;
  std::string out;
  bool first = true;
  for (const auto& [key, value] : record) {
    // An empty first field (an empty tag) still needs its separator.
    if (!first) out += ',';
    first = false;
    if (key == "MeasureTime") {
      std::int64_t utc = parse_record_time(std::get<std::string>(value));
      // One field fills two columns, matching the header's extra "UTC_Offset". With an offset of
      // 32400, "2024-05-01T00:00:00Z" gives "2024/05/01 09:00:00,9.0".
      out += util::format_at_offset(utc, offset, "%Y/%m/%d %H:%M:%S");
      out += ',';
      out += util::fixed_decimal(static_cast<double>(offset) / 3600.0, 1);
    } else if (const auto* s = std::get_if<std::string>(&value)) {
      trend::append_csv_field(out, *s);
    } else if (const auto* w = std::get_if<std::int64_t>(&value)) {
      out += std::to_string(*w);
    } else {
      // The key matters for doubles only; a Dev_Tmp held as a whole number has already been
      // written without decimals.
      out += util::fixed_decimal(std::get<double>(value), key == "Dev_Tmp" ? 1 : 3);
    }
  }
  return out;
}

std::string script_path(const trend::Platform& platform, std::string_view name) {
  std::string out(platform.script_pfx);
  out += name;
  out += platform.script_ext;
  return out;
}

std::string command_line_display(const trend::Platform& platform, std::string_view script,
                                 const std::vector<std::string>& args) {
  std::string out(script);
  for (const std::string& arg : args) {
    out += ' ';
    out += platform.script_q;
    out += arg;
    out += platform.script_q;
  }
  return out;
}

}  // namespace picker
