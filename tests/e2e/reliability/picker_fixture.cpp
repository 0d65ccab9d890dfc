/*
 * Sets up a folder in which the picker can run, then reads back what a run left there. The
 * installers run first and write their scripts, which are then trimmed or extended; the
 * configuration and the sample files of both tags come after. The stamps handed back serve as the
 * starting point for later files and as the keys to look for in the counts taken from the work
 * queue and the trend files.
 */
#include "picker_fixture.hpp"

#include <fstream>
#include <regex>

#include "support/temp_dir.hpp"
#include "tools/sample_maker.hpp"
#include "util/process.hpp"

namespace reliability {

namespace fs = std::filesystem;

namespace {

std::vector<std::string> write_files(const fs::path& folder, tools::SampleKind kind, const std::string& first,
                                     int count) {
  std::vector<std::string> stamps;
  fs::create_directories(folder);
  auto paths = tools::write_series(folder, kind, tools::SampleShape{}, tools::parse_time_stamp(first), count, 1800);
  for (const auto& p : paths) stamps.push_back(p.stem().string());
  return stamps;
}

// A line counts once at most, under the first capture group of its match. A file that cannot be
// opened gives an empty map, the same as a file without matches.
std::map<std::string, int> stamps_in(const fs::path& file, const std::regex& re) {
  std::map<std::string, int> counts;
  std::ifstream in(file, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, re)) ++counts[m[1].str()];
  }
  return counts;
}

}  // namespace

PickerInstall make_picker_install(const fs::path& dir, int files_per_tag, const std::string& first_stamp,
                                  bool run_scripts) {
  // The scripts as the installers write them. The closing script would
  // start the forwarder, which has no broker here: it goes.
  for (const char* installer : {TRM_TREND_SETUP_BIN, MQTT_INSTALLER_BIN}) {
    util::RunOptions options;
    options.cwd = dir;
    auto r = util::run_process(installer, {}, options);
    if (r.status != 0) throw std::runtime_error(std::string(installer) + " failed: " + r.out + r.err);
  }
  fs::remove(dir / "ttrend_pgin_close.sh");
  if (run_scripts)
    for (const char* script : {"ttrend_pgin_csvhdr.sh", "ttrend_pgin_json.sh", "ttrend_pgin_csvdata.sh"}) {
      std::ofstream(dir / script, std::ios::app) << "# the same work, run as a script\n";
    }
  testing_support::write_bytes(dir / "trm_trend_linux.conf", dir.string() + "\nutc\n");
  fs::create_directories(dir / "trend");
  PickerInstall install;
  install.stamps["Pump1"] = write_files(dir / "data" / "Pump1", tools::SampleKind::Trm, first_stamp, files_per_tag);
  install.stamps["Pump2"] = write_files(dir / "data" / "Pump2", tools::SampleKind::Csv, first_stamp, files_per_tag);
  return install;
}

PickerInstall add_measurements(const fs::path& dir, const PickerInstall& install, int count) {
  PickerInstall added;
  for (const auto& [tag, stamps] : install.stamps) {
    // The last stamp is taken as the newest, so every tag needs at least one. With files at 12:00
    // and 12:30 the next one is 13:00. The result holds only the new stamps: pass it to a further
    // call, or the same times are written again.
    auto next = tools::time_stamp(tools::add_seconds(tools::parse_time_stamp(stamps.back()), 1800));
    added.stamps[tag] =
        write_files(dir / "data" / tag, tag == "Pump1" ? tools::SampleKind::Trm : tools::SampleKind::Csv, next, count);
  }
  return added;
}

std::map<std::string, int> queued_stamps(const fs::path& dir, const std::string& tag) {
  // The greedy ".*" takes the last FileName of the line that 14 digits follow. The tag enters the
  // pattern unescaped, so it must hold no regex characters.
  const std::regex re("^" + tag + "\a;\a.*\"FileName\":\"(\\d{14})");
  return stamps_in(dir / "mqtt_work.json", re);
}

std::map<std::string, int> trend_stamps(const fs::path& dir, const std::string& tag) {
  // The stamp is read from the start of the fifth column.
  const std::regex re("^" + tag + ",[^,]*,[^,]*,[^,]*,(\\d{14})");
  return stamps_in(dir / "trend" / (tag + ".csv"), re);
}

std::string mark_of(const fs::path& dir, const std::string& tag) {
  fs::path p = dir / "control" / tag;
  return fs::exists(p) ? testing_support::read_bytes(p) : std::string();
}

Program picker(const fs::path& dir) {
  Program p{TRM_TREND_PICKER_BIN, {}, {}, false, {}};
  p.options.cwd = dir;
  p.options.env.push_back("TZ=UTC");
  return p;
}

}  // namespace reliability
