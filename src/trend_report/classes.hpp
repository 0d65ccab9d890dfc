#pragma once
// Machine classes per tag: the optional settings file of the install folder
// that gives a tag, or a pattern of tags, its own machine group, foundation
// or zone limits, and a display name.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trend_report/rules.hpp"

namespace trend_report {

/// The class settings file, in the install folder. Only a person writes it.
inline constexpr const char* CLASS_FILE = "trend_report_classes.conf";

/// The class a tag's zone is judged by, and the name it is shown by.
struct TagClass {
  MachineGroup group = MachineGroup::Two;
  Foundation foundation = Foundation::Rigid;
  std::optional<ZoneLimits> own;  ///< own limits; they replace group and foundation
  std::string display_name;       ///< empty: the tag itself

  /// The zone limits of the class.
  ZoneLimits limits() const;
  /// "2 rigid", "1 flexible" or "own 2.0/4.0/6.0".
  std::string text() const;
};

/// One section of the file: what it names and what it sets.
struct ClassSection {
  std::string pattern;  ///< a tag name, or a pattern with * and ?
  bool wildcard = false;
  std::size_t line = 0;
  std::optional<MachineGroup> group;
  std::optional<Foundation> foundation;
  std::optional<ZoneLimits> limits;
  std::optional<std::string> name;
};

/// The sections of the file and the complaints about lines left out.
struct ClassSettings {
  std::vector<ClassSection> sections;
  std::vector<std::string> errors;  ///< "<file> line N: ...; the line is left out"
};

/// Reads the text of a class settings file (`shown` names it in
/// complaints). "#" starts a comment line; "[name]" starts a section for a
/// tag, "[pattern]" one for every tag the pattern matches ("*" any run of
/// characters, "?" one character); in a section "group = 1|2", "foundation
/// = rigid|flexible", "limits = A/B / B/C / C/D" (three increasing positive
/// numbers in mm/s, separated by "/") and "name = display name". A line
/// that is none of these is named in `errors` and left out; the rest holds.
ClassSettings parse_class_settings(std::string_view text, std::string_view shown);

/// Reads the file at `path` when it is there (nothing when it is not); a
/// file that cannot be read, is no regular file or is larger than 1 MiB
/// gives one complaint and no section.
ClassSettings read_class_settings(const std::filesystem::path& path, std::string_view shown);

/// True when `pattern` ("*" any run of characters, "?" one character,
/// counted in UTF-8 characters) matches the whole of `tag`.
bool tag_matches(std::string_view pattern, std::string_view tag);

/// The class of `tag`: for each setting, the first section that sets it
/// counts, sections that name the tag exactly before patterns, each in file
/// order; what no section sets comes from the command line's defaults.
TagClass class_of(const ClassSettings& settings, std::string_view tag, MachineGroup group,
                  Foundation foundation);

}  // namespace trend_report
