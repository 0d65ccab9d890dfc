/*
 * Runs an installer in a fixed order: it reports the environment, stops if the runtime is too old,
 * refuses an install folder the scripts cannot hold, and only then lets the pass write. The pass
 * works through a FileWriter, whose write methods all end in write_bytes, where the choice between
 * keeping and overwriting is made. Text becomes the platform's bytes before that point, and for
 * UTF-16 files it is widened afterwards. Failures to write leave as exceptions; only the runtime
 * check is told by a status.
 */
#include "installers/installer_frame.hpp"

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <system_error>

#include "util/file.hpp"
#include "util/folder.hpp"
#include "util/number_text.hpp"
#include "util/private_file.hpp"
#include "util/text.hpp"
#include "util/system.hpp"

namespace installers {

std::string report_label(std::string_view label) {
  std::string out(label);
  out += " =";
  // "OS" with its " =" has 4 characters and gets 21 blanks; a label that already fills the width
  // is not cut.
  if (out.size() < LABEL_WIDTH) out.append(LABEL_WIDTH - out.size(), ' ');
  return out;
}

std::string_view minimum_runtime(const trend::Platform& platform) {
  return platform.windows ? MIN_RUNTIME_WINDOWS : MIN_RUNTIME_LINUX;
}

namespace {

// The dotted parts of a version as numbers: "2.36" -> {2, 36}. A part counts
// up to its first non-digit ("36rc1" is 36, "rc" is 0); a part too large for
// the type counts as the largest number.
std::vector<std::uint64_t> version_parts(std::string_view version) {
  std::vector<std::uint64_t> parts;
  std::size_t pos = 0;
  // The end position itself still counts as a part, so "2." gives {2, 0} and an empty version
  // gives {0}.
  while (pos <= version.size()) {
    std::size_t dot = version.find('.', pos);
    std::string_view part = version.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
    parts.push_back(util::read_digit_run(part, 0).value);
    if (dot == std::string_view::npos) break;
    pos = dot + 1;
  }
  return parts;
}

}  // namespace

bool version_at_least(std::string_view version, std::string_view minimum) {
  std::vector<std::uint64_t> have = version_parts(version);
  std::vector<std::uint64_t> need = version_parts(minimum);
  std::size_t n = std::max(have.size(), need.size());
  // Missing parts count as 0, so "10" meets "10.0". The vectors then compare part by part from the
  // left, and the first difference decides: {2, 100} is above {2, 99}.
  have.resize(n, 0);
  need.resize(n, 0);
  return have >= need;
}

bool environment_report(std::ostream& out, const trend::Platform& platform, const Environment& env) {
  out << "\n**** Environment\n";
  out << report_label("OS") << (platform.windows ? "Windows" : "Not Windows (assume Linux)") << "\n";
  std::string_view minimum = minimum_runtime(platform);
  bool ok = version_at_least(env.runtime_version, minimum);
  out << report_label(platform.windows ? "Windows version" : "C library (glibc)") << env.runtime_version << " -- "
      << (ok ? "OK" : "fail") << "\n";
  // With 2.28 against 2.29 the report ends here, after the line that says "fail"; the paths below
  // are not printed.
  if (!ok) {
    out << "We need " << minimum << " or above.\n";
    return false;
  }
  out << report_label("Executable") << env.executable << "\n";
  out << report_label("Programs started as") << launch_command(platform, env.inst_dir, "<program>")
      << " (executables in the install folder)\n";
  out << report_label(platform.windows ? "Install folder" : "Install directory") << env.inst_dir << "\n";
  out << "\n";
  return true;
}

FileWriter::FileWriter(const trend::Platform& platform, std::filesystem::path folder, std::ostream& out,
                       std::ostream* err)
    : platform_(platform), folder_(std::move(folder)), out_(out), err_(err) {}

void FileWriter::warn_if_readable_by_others(std::string_view filename) {
  if (!err_) return;
  if (std::optional<unsigned> mode = util::readable_by_others(path_of(filename))) {
    *err_ << "WARNING: \"" << filename << "\" holds the broker password and can be read by other users (mode "
          << util::mode_text(*mode) << "); it is kept as it is: narrow it with chmod 600 " << filename << std::endl;
  }
}

std::filesystem::path FileWriter::path_of(std::string_view name) const {
  return folder_.empty() ? std::filesystem::path(name) : folder_ / name;
}

void FileWriter::file_writer(std::string_view content, std::string_view filename, bool overwrite,
                             unsigned create_mode) {
  // The create mode matters only for a new file; one that is overwritten is not given it.
  write_bytes(file_bytes(platform_, content), filename, overwrite, create_mode);
}

void FileWriter::write_bytes(std::string_view bytes, std::string_view filename, bool overwrite,
                             unsigned create_mode) {
  std::filesystem::path path = path_of(filename);
  if (util::link_state(path)) {
    if (!overwrite) {
      out_ << "# Keep existing file: " << filename << "\n";
      return;
    }
    out_ << "# Overwrite existing file: " << filename << "\n";
  }
  util::File file = util::open_file(path, util::OpenMode::create_truncate, create_mode);
  util::write_all(file, bytes);
  file.close();
}

std::string utf16le_file(std::string_view utf8) {
  std::string out = "\xFF\xFE";
  // The low byte goes first: U+0041 becomes 41 00.
  auto unit = [&](char32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>((u >> 8) & 0xFF);
  };
  for (std::size_t i = 0; i < utf8.size();) {
    const util::Utf8Sequence seq = util::utf8_sequence_at(utf8, i);
    char32_t cp = seq.length ? seq.cp : U'\uFFFD';
    // An ill-formed sequence has length 0; the step is then its subpart, and the whole subpart
    // becomes one U+FFFD.
    i += seq.length ? seq.length : seq.subpart;
    if (cp >= 0x10000) {
      // Code points from 0x10000 up need two units. U+1F600 less 0x10000 is 0xF600: its upper bits
      // 0x3D give D83D, its lower ten bits 0x200 give DE00, written as 3D D8 00 DE.
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

void FileWriter::write_utf16_file(const InstallFile& file) {
  // file_bytes must come first: it puts in the line ends while the text is still UTF-8, so that
  // they are widened with the rest.
  write_bytes(utf16le_file(file_bytes(platform_, file.content)), file.name, true, TEMPLATE_MODE);
}

void FileWriter::write_script(const InstallFile& file) {
  file_writer(file.content, file.name, true);
  if (platform_.windows) return;
  std::filesystem::path path = path_of(file.name);
  // Set after the writing, because the mode at creation is reduced by the file-creation mask and
  // does not reach a script that was already there.
  util::set_mode(path, SCRIPT_MODE);
}

void FileWriter::make_folder(std::string_view name) {
  std::filesystem::path path = path_of(name);
  if (std::error_code ec = util::try_make_folders(path)) throw util::IoError("cannot create the folder", path, ec.value());
  // create_directories reports no error when a file already has the name.
  if (!util::is_dir(path)) throw util::IoError("cannot create the folder", path, EEXIST);
}

void check_install_folder(std::string_view inst_dir) {
  if (inst_dir.find(";;") != std::string_view::npos || inst_dir.find('\n') != std::string_view::npos)
    throw std::invalid_argument("the install folder \"" + std::string(inst_dir) +
                                "\" holds \";;\" or a line break, which the written scripts cannot hold;"
                                " install into a folder without them");
}

int run_installer(std::ostream& out, const trend::Platform& platform, const Environment& env,
                  const std::filesystem::path& folder, const InstallerPass& pass, std::ostream* err) {
  // Both checks come before the pass, so a refused run leaves the folder as it was. They differ in
  // how they end: the first returns a status, the second throws.
  if (!environment_report(out, platform, env)) return RUNTIME_FAIL_STATUS;
  check_install_folder(env.inst_dir);
  FileWriter writer(platform, folder, out, err);
  pass(writer, env.inst_dir);
  return 0;
}

Environment current_environment(const char* argv0) {
  Environment env;
  env.runtime_version = util::runtime_version();
  env.executable = util::executable_path(argv0);
  env.inst_dir = util::current_folder();
  return env;
}

int installer_main(const trend::ProgramContext& process, const InstallerPass& pass) {
  return run_installer(*process.out, *process.platform, current_environment(process.started_as.c_str()),
                       process.work_dir, pass, process.err);
}

}  // namespace installers
