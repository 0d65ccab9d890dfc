#include "support/temp_dir.hpp"

#include <cerrno>
#include <cstdio>
#include <gtest/gtest.h>
#include <iostream>
#include <random>
#include <stdexcept>

#include "util/file.hpp"

namespace testing_support {

TempDir::TempDir() {
  // A new folder of a random name, made by this call alone.
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate = base / ("trend-test-" + std::to_string(rd() % 100000000));
    std::error_code ec;
    if (std::filesystem::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder in " + util::path_text(base));
}

TempDir::~TempDir() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (info && info->result() && info->result()->Failed()) {
    std::cerr << "note: kept the test folder " << path_ << "\n";
    return;
  }
  std::error_code ec;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

void write_bytes(const std::filesystem::path& path, std::string_view content) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  // Close-on-exec: tests start processes from several threads, and a child
  // that inherits this write handle of a script makes starting the script
  // fail with "Text file busy" until the child ends.
  // (The file layer opens every file so.)
  util::File file = util::open_file(path, util::OpenMode::create_truncate);
  util::write_all(file, content);
  file.close();
}

std::string read_bytes(const std::filesystem::path& path) { return util::read_file(path); }

void write_script(const std::filesystem::path& path, std::string_view body) {
  write_bytes(path, body);
  util::set_mode(path, 0755);
}

std::string name_of(const std::filesystem::path& path) { return util::path_text(path.filename()); }

}  // namespace testing_support
