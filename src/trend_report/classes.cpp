/*
 * Parses a small settings file into sections and complaints, and works out from them which machine
 * group, foundation, limits and name hold for a tag. Reading checks the file and hands its text to
 * the parser, which opens a section for a bracket line and applies the settings that follow to the
 * section opened last. Bad lines and unreadable files end up as texts in the error list, so the
 * caller still gets settings to work with. The lookup then runs per tag over the finished sections
 * and leaves them unchanged.
 */
#include "trend_report/classes.hpp"

#include <cmath>
#include <exception>

#include "util/file.hpp"
#include "util/fs.hpp"
#include "util/number_text.hpp"
#include "util/printf_text.hpp"
#include "util/text.hpp"

namespace trend_report {

namespace {

// A file of exactly 1048576 bytes is still read, since the test is for larger ones. The complaint
// spells this limit out as 1 MiB, so both change together.
constexpr std::uintmax_t MAX_CLASS_FILE_BYTES = 1 << 20;
constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Gives nothing at the first part that is no finite number above zero. "1.4/2.8/4.5" passes,
// "1.4/2.8" fails on the count and "2/2/4" on the strict order.
std::optional<ZoneLimits> parse_limits(std::string_view text) {
  std::vector<double> values;
  for (std::string_view part : util::split_all(text, "/")) {
    std::optional<double> v = util::parse_decimal(util::strip_unicode(part));
    if (!v || !std::isfinite(*v) || *v <= 0) return std::nullopt;
    values.push_back(*v);
  }
  if (values.size() != 3 || !(values[0] < values[1] && values[1] < values[2])) return std::nullopt;
  return ZoneLimits{values[0], values[1], values[2]};
}

// Sets `key` of `section` from `value`; the complaint when it cannot.
std::optional<std::string> apply_setting(ClassSection& section, std::string_view key, std::string_view value) {
  // Runs before the value is checked, so the first accepted value stays. A rejected value leaves
  // its field empty, and a later line of the same section may still set it.
  auto twice = [&](bool set) -> std::optional<std::string> {
    if (set) return std::string(key) + " is set twice in this section";
    return std::nullopt;
  };
  if (key == "group") {
    if (auto e = twice(section.group.has_value())) return e;
    if (value != "1" && value != "2") return "group " + quoted(value) + " is neither 1 nor 2";
    section.group = value == "1" ? MachineGroup::One : MachineGroup::Two;
  } else if (key == "foundation") {
    if (auto e = twice(section.foundation.has_value())) return e;
    if (value != "rigid" && value != "flexible") return "foundation " + quoted(value) + " is neither rigid nor flexible";
    section.foundation = value == "rigid" ? Foundation::Rigid : Foundation::Flexible;
  } else if (key == "limits") {
    if (auto e = twice(section.limits.has_value())) return e;
    section.limits = parse_limits(value);
    if (!section.limits) {
      return "limits " + quoted(value) + " are not three increasing positive numbers in mm/s (as 1.4/2.8/4.5)";
    }
  } else if (key == "name") {
    if (auto e = twice(section.name.has_value())) return e;
    if (value.empty()) return std::string("an empty name");
    section.name = std::string(value);
  } else {
    return "unknown setting " + quoted(key) + " (known: group, foundation, limits, name)";
  }
  return std::nullopt;
}

}  // namespace

ZoneLimits TagClass::limits() const { return own ? *own : zone_limits(group, foundation); }

std::string TagClass::text() const {
  if (own) return util::printf_text("own %.1f/%.1f/%.1f", own->a_b, own->b_c, own->c_d);
  return std::to_string(static_cast<int>(group)) + (foundation == Foundation::Rigid ? " rigid" : " flexible");
}

ClassSettings parse_class_settings(std::string_view text, std::string_view shown) {
  ClassSettings settings;
  if (text.substr(0, UTF8_BOM.size()) == UTF8_BOM) text.remove_prefix(UTF8_BOM.size());
  const std::string decoded = util::decode_utf8_escaped(text);
  std::size_t number = 0;
  for (const std::string& raw : util::split_lines(decoded)) {
    // Counted before blank and comment lines are skipped, so the number agrees with what an editor
    // shows.
    ++number;
    const std::string_view line = util::strip_unicode(raw);
    if (line.empty() || line.front() == '#') continue;
    std::optional<std::string> complaint;
    if (line.front() == '[') {
      if (line.back() != ']') {
        complaint = "a section line must end with \"]\"";
      } else {
        // A lone "[" fails the check for "]" above, so the line has at least two characters here
        // and the length cannot wrap below zero.
        const std::string_view pattern = util::strip_unicode(line.substr(1, line.size() - 2));
        if (pattern.empty()) {
          complaint = "a section without a tag name";
        } else {
          ClassSection section;
          section.pattern = std::string(pattern);
          section.wildcard = pattern.find_first_of("*?") != std::string_view::npos;
          section.line = number;
          settings.sections.push_back(std::move(section));
        }
      }
    } else if (const std::size_t eq = line.find('='); eq == std::string_view::npos) {
      complaint = "neither \"[tag]\" nor \"setting = value\"";
    } else if (settings.sections.empty()) {
      complaint = "a setting before the first \"[tag]\" line";
    } else {
      // Split at the first "=": "name = a=b" gives the name "a=b".
      complaint = apply_setting(settings.sections.back(), util::strip_unicode(line.substr(0, eq)),
                                util::strip_unicode(line.substr(eq + 1)));
    }
    if (complaint) {
      settings.errors.push_back(std::string(shown) + " line " + std::to_string(number) + ": " + *complaint +
                                "; the line is left out");
    }
  }
  return settings;
}

ClassSettings read_class_settings(const std::filesystem::path& path, std::string_view shown) {
  ClassSettings settings;
  try {
    std::optional<util::FileState> state = util::file_state(path);
    if (!state) return settings;
    if (state->kind != util::FileKind::regular) {
      settings.errors.push_back(std::string(shown) + ": not a regular file; every tag has the default class");
      return settings;
    }
    // Checked before the read, so an oversized file is not loaded.
    if (state->size > MAX_CLASS_FILE_BYTES) {
      settings.errors.push_back(std::string(shown) + ": larger than 1 MiB; every tag has the default class");
      return settings;
    }
    return parse_class_settings(util::read_file(path), shown);
  } catch (const std::exception& e) {
    settings.errors.push_back(std::string(e.what()) + "; every tag has the default class");
  }
  return settings;
}

bool tag_matches(std::string_view pattern, std::string_view tag) {
  const std::u32string p = util::to_u32(pattern), t = util::to_u32(tag);
  // Greedy matching with one remembered star: linear in practice.
  std::size_t pi = 0, ti = 0, star = std::u32string::npos, star_t = 0;
  while (ti < t.size()) {
    if (pi < p.size() && (p[pi] == U'?' || p[pi] == t[ti])) {
      ++pi;
      ++ti;
    } else if (pi < p.size() && p[pi] == U'*') {
      // The star first stands for an empty run; its place and the tag position are kept for a
      // retry.
      star = pi++;
      star_t = ti;
    } else if (star != std::u32string::npos) {
      // The remembered star takes one character more and the rest is tried again. With "P*1"
      // against "P121" the "1" first matches at index 1, the pattern ends too early, and two
      // retries later it matches at index 3.
      pi = star + 1;
      ti = ++star_t;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == U'*') ++pi;
  return pi == p.size();
}

TagClass class_of(const ClassSettings& settings, std::string_view tag, MachineGroup group,
                  Foundation foundation) {
  std::vector<const ClassSection*> matching;
  for (const ClassSection& s : settings.sections) {
    if (!s.wildcard && s.pattern == tag) matching.push_back(&s);
  }
  for (const ClassSection& s : settings.sections) {
    if (s.wildcard && tag_matches(s.pattern, tag)) matching.push_back(&s);
  }
  std::optional<MachineGroup> g;
  std::optional<Foundation> f;
  std::optional<ZoneLimits> limits;
  std::optional<std::string> name;
  // Each setting is settled on its own: with [P1] setting group 1 and [P*] setting group 2 and a
  // name, tag P1 gets group 1 and the name from the pattern.
  for (const ClassSection* s : matching) {
    if (!g) g = s->group;
    if (!f) f = s->foundation;
    if (!limits) limits = s->limits;
    if (!name) name = s->name;
  }
  TagClass c;
  c.group = g.value_or(group);
  c.foundation = f.value_or(foundation);
  c.own = limits;
  c.display_name = name.value_or("");
  return c;
}

}  // namespace trend_report
