/*
 * Turns the text of a tag's mark file into microseconds and writes it back as whole seconds.
 * read_mark passes the file's text through parse_mark; a missing file and a text that does not
 * parse both end as the epoch mark with stored false. write_mark puts out a form that parse_mark
 * reads, so one run's mark carries over to the next.
 */
#include "picker/marks.hpp"

#include <cerrno>

#include "trend_common/schema.hpp"
#include "util/fs.hpp"
#include "util/number_text.hpp"
#include "util/text.hpp"
#include "util/time_util.hpp"

namespace picker {

namespace {

// Rounds down where plain division rounds toward zero: -1500000 by 1000000 gives -2, not -1, so a
// time before 1970 keeps its own second.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

using util::read_digits;

Mark never_processed() {
  Mark mark = *parse_mark(trend::UNIXTIME_EPOCH);
  mark.stored = false;
  return mark;
}

}  // namespace

std::optional<Mark> parse_mark(std::string_view s) {
  auto year = read_digits(s, 0, 4), month = read_digits(s, 5, 2), day = read_digits(s, 8, 2);
  // The size test precedes s[4] and s[7], which need those characters to exist.
  if (s.size() < 10 || !year || !month || !day || s[4] != '-' || s[7] != '-') return std::nullopt;
  util::CivilTime t{*year, *month, *day, 0, 0, 0};
  std::int64_t micros = 0;
  std::optional<long> offset;
  if (s.size() > 10) {
    std::string_view rest = s.substr(11);  // s[10] is the separator, any character
    std::size_t sign = rest.find_first_of("+-");
    std::string_view time = rest.substr(0, sign);
    auto hour = read_digits(time, 0, 2);
    if (!hour) return std::nullopt;
    t.hour = *hour;
    std::size_t len = time.size();
    if (len != 2) {
      auto minute = read_digits(time, 3, 2);
      if (len < 5 || time[2] != ':' || !minute) return std::nullopt;
      t.minute = *minute;
      if (len != 5) {
        auto second = read_digits(time, 6, 2);
        if (len < 8 || time[5] != ':' || !second) return std::nullopt;
        t.second = *second;
        if (len != 8) {
          if (time[8] != '.' || (len != 12 && len != 15)) return std::nullopt;
          auto frac = read_digits(time, 9, len - 9);
          if (!frac) return std::nullopt;
          // Three digits are milliseconds, six already microseconds: ".250" gives 250 * 1000 =
          // 250000.
          micros = len == 12 ? *frac * 1000L : *frac;
        }
      }
    }
    if (sign != std::string_view::npos) {
      std::string_view tz = rest.substr(sign + 1);
      auto oh = read_digits(tz, 0, 2), om = read_digits(tz, 3, 2);
      if (tz.size() != 5 || tz[2] != ':' || !oh || !om || *oh > 23 || *om > 59) return std::nullopt;
      offset = (rest[sign] == '-' ? -1L : 1L) * (*oh * 3600L + *om * 60L);
    }
  }
  if (!util::valid_civil(t)) return std::nullopt;
  Mark mark;
  // Subtracting the offset leads to UTC: 09:00:00+09:00 loses 32400 seconds and becomes 00:00:00.
  mark.micros = util::civil_to_seconds(t) * 1000000 + micros - offset.value_or(0) * 1000000L;
  mark.offset_seconds = offset;
  return mark;
}

Mark read_mark(const RunContext& ctx, const std::string& tag) {
  std::string bytes;
  try {
    bytes = util::read_file(ctx.at(util::join_path(trend::CNTRL_DIR, tag)));
  } catch (const util::IoError& e) {
    // Only a missing file means never processed; treating other errors so would make every file
    // new and hand over old records again.
    if (e.error_number() == ENOENT) return never_processed();
    throw;
  }
  std::string text = util::decode_utf8_escaped(bytes);
  std::optional<Mark> mark = parse_mark(util::strip_unicode(text));
  return mark ? *mark : never_processed();
}

void write_mark(const RunContext& ctx, const std::string& tag, std::int64_t utc_seconds) {
  // The offset is written out because a text without one reads back with offset_seconds empty.
  std::string text = util::format_utc(utc_seconds, "%Y-%m-%dT%H:%M:%S") + "+00:00";
  text += ctx.platform->line_end;
  util::atomic_write(ctx.at(util::join_path(trend::CNTRL_DIR, tag)), text);
}

std::string mark_text(const Mark& mark) {
  std::int64_t seconds = floor_div(mark.micros, 1000000);
  return util::format_at_offset(seconds, mark.offset_seconds.value_or(0), "%Y/%m/%d %H:%M:%S");
}

}  // namespace picker
