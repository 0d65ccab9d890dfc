#pragma once
// An install folder for the picker: a site configuration whose data root is
// the folder itself, two tags with measurement files (binary and text), and
// the plug-in scripts that the installers write, which append each record
// to the work queue and the trend CSV file.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "trace.hpp"

namespace reliability {

struct PickerInstall {
  /// Time stamps (the FileName before its ".") of the files of each tag.
  std::map<std::string, std::vector<std::string>> stamps;
};

/// Writes the configuration, the scripts and `files_per_tag` files for the
/// tags Pump1 (".trm") and Pump2 (".csv"), starting at `first_stamp`
/// (YYYYmmddHHMMSS) half an hour apart. With `run_scripts` the CSV and JSON
/// scripts get a comment line more: they do the same work, but the picker
/// runs them instead of making their appends itself.
PickerInstall make_picker_install(const std::filesystem::path& dir, int files_per_tag,
                                  const std::string& first_stamp = "20240501120000", bool run_scripts = false);

/// Adds `count` files per tag after the newest one (returns their stamps).
PickerInstall add_measurements(const std::filesystem::path& dir, const PickerInstall& install, int count);

/// How often each time stamp occurs in the work queue's lines (as the
/// FileName of a JSON row) of tag `tag`.
std::map<std::string, int> queued_stamps(const std::filesystem::path& dir, const std::string& tag);

/// How often each time stamp occurs in the rows of trend/<tag>.csv.
std::map<std::string, int> trend_stamps(const std::filesystem::path& dir, const std::string& tag);

/// The mark of `tag` (empty when there is none).
std::string mark_of(const std::filesystem::path& dir, const std::string& tag);

Program picker(const std::filesystem::path& dir);

}  // namespace reliability
