// Generational ZIP backups, checked with an independent ZIP reader.
#include "csv_age/zip_backup.hpp"

#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/zip_inspect.hpp"
#include "util/process.hpp"

namespace {

using testing::HasSubstr;

namespace fs = std::filesystem;
using testing_support::read_bytes;
using testing_support::TempDir;
using testing_support::write_bytes;

// Pins down which folder entries count as a generation: the exact, case-sensitive prefix
// "Pump1.csv.", then digits alone, then ".zip" in either case. Whatever this function accepts can
// be moved or removed by a backup, so a looser match would cost users unrelated files.
TEST(ZipBackup, GenerationNames) {
  struct Case {
    const char* entry;
    std::optional<std::int64_t> generation;
  };
  // Numbers too large for 64 bits must clamp to INT64_MAX and not wrap: 18446744073709551617 is
  // 2^64 + 1, which wrapped would read as generation 1. The entry ending in 806 is INT64_MAX - 1
  // and must still be read exactly, so clamping may not start early.
  const std::vector<Case> cases = {
      {"Pump1.csv.1.zip", 1},
      {"Pump1.csv.12.zip", 12},
      {"Pump1.csv.3.ZIP", 3},
      {"Pump1.csv.4.Zip", 4},
      {"Pump1.csv.007.zip", 7},
      {"Pump1.csv.zip", std::nullopt},
      {"Pump1.csv.old.zip", std::nullopt},
      {"Pump1.csv..zip", std::nullopt},
      {"Pump1.csv.-1.zip", std::nullopt},
      {"Pump1.csv.1.zip.tmp", std::nullopt},
      {"pump1.csv.1.zip", std::nullopt},
      {"Pump1.csv.bak.2.zip", std::nullopt},
      {"Pump1.csvx.2.zip", std::nullopt},
      {"Pump1.csv.1", std::nullopt},
      {"Pump1.csv.99999999999999999999.zip", INT64_MAX},
      {"Pump1.csv.9223372036854775806.zip", INT64_MAX - 1},
      {"Pump1.csv.18446744073709551617.zip", INT64_MAX},
      {"Pump1.csv.1x.zip", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(csv_age::backup_generation(c.entry, "Pump1.csv"), c.generation) << c.entry;
  }
  EXPECT_EQ(csv_age::generation_name("Pump1.csv", 3), "Pump1.csv.3.zip");
}

// The backup folder before and after one backup of trend/Pump1.csv. Every
// entry present before holds its own name; after the backup each entry is
// expected to hold the name it came from, or "NEW" for the fresh archive.
struct GenerationCase {
  const char* label;
  // Handed to backup_to_zip unchanged, so zero and negative counts are tested as well.
  std::int64_t keep;
  std::vector<std::string> before;           // names; a trailing "/" makes a folder
  std::map<std::string, std::string> after;  // name -> origin
};

// Turns the folder into a name -> origin map that can be compared with GenerationCase::after in
// one step. It does not descend: a subfolder shows up just as "folder".
std::map<std::string, std::string> backup_contents(const fs::path& folder) {
  std::map<std::string, std::string> result;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (e.is_directory()) {
      result[name] = "folder";
    } else {
      std::string bytes = read_bytes(e.path());
      // ZIP archives start with "PK". The seeded files hold their own names, which start with "Pu"
      // or "no", so two bytes are enough to tell a fresh archive from a moved file.
      result[name] = bytes.compare(0, 2, "PK") == 0 ? "NEW" : bytes;
    }
  }
  return result;
}

TEST(ZipBackup, GenerationScheme) {
  const std::string g1 = "Pump1.csv.1.zip", g2 = "Pump1.csv.2.zip", g3 = "Pump1.csv.3.zip", g4 = "Pump1.csv.4.zip",
                    g5 = "Pump1.csv.5.zip";
  // With keep 3, generations 3 and up are surplus before the shift, because 3 would become 4. The
  // rest move up by one and gaps stay gaps: 1 and 3 under keep 5 become 2 and 4. Counts below 1
  // act like 1. Surplus entries are found by either case of the extension, while a "2.ZIP" below
  // the count is neither removed nor renamed.
  const std::vector<GenerationCase> cases = {
      {"first backup", 3, {}, {{g1, "NEW"}}},
      {"full series shifts", 3, {g1, g2, g3}, {{g1, "NEW"}, {g2, g1}, {g3, g2}}},
      {"left from a larger keep count", 3, {g1, g2, g3, g4, g5}, {{g1, "NEW"}, {g2, g1}, {g3, g2}}},
      {"gaps move up", 5, {g1, g3}, {{g1, "NEW"}, {g2, g1}, {g4, g3}}},
      {"keep 1", 1, {g1, g2, "Pump1.csv.9.zip"}, {{g1, "NEW"}}},
      {"keep 0 still writes generation 1", 0, {g1, g2}, {{g1, "NEW"}}},
      {"negative keep", -4, {g1}, {{g1, "NEW"}}},
      {"capital extension removed", 3, {"Pump1.csv.3.ZIP", "Pump1.csv.8.Zip"}, {{g1, "NEW"}}},
      {"capital extension below the count stays",
       3,
       {"Pump1.csv.2.ZIP"},
       {{g1, "NEW"}, {"Pump1.csv.2.ZIP", "Pump1.csv.2.ZIP"}}},
      {"a surplus folder goes with its content", 2, {g1, g2 + "/"}, {{g1, "NEW"}, {g2, g1}}},
      {"other names survive",
       1,
       {"Pump1.csv.zip", "Pump1.csv.old.zip", "Pump1.csv.bak.5.zip", "Pump1.csvx.2.zip", "Pump2.csv.1.zip",
        "notes.txt"},
       {{g1, "NEW"},
        {"Pump1.csv.zip", "Pump1.csv.zip"},
        {"Pump1.csv.old.zip", "Pump1.csv.old.zip"},
        {"Pump1.csv.bak.5.zip", "Pump1.csv.bak.5.zip"},
        {"Pump1.csvx.2.zip", "Pump1.csvx.2.zip"},
        {"Pump2.csv.1.zip", "Pump2.csv.1.zip"},
        {"notes.txt", "notes.txt"}}},
  };
  for (const auto& c : cases) {
    // A new folder per case keeps one case's generations out of the next. The backup folder exists
    // beforehand just where a case seeds it, so "first backup" also checks that it gets created.
    TempDir dir;
    const fs::path file = dir / "trend" / "Pump1.csv";
    write_bytes(file, "Tag,MeasureTime\r\nPump1,2024/01/02 03:04:05,0.0\r\n");
    const fs::path backup = dir / "trend" / "backup";
    for (const std::string& name : c.before) {
      if (name.back() == '/') {
        // The inner file makes the folder non-empty, so removing it takes a recursive delete.
        write_bytes(backup / name / "inner.txt", "x");
      } else {
        write_bytes(backup / name, name);
      }
    }
    csv_age::backup_to_zip(file, c.keep);
    // Comparing the whole map also catches extra entries, such as a temporary archive left behind.
    EXPECT_EQ(backup_contents(backup), c.after) << c.label;
  }
}

TEST(ZipBackup, ArchiveReadsBackWithAnotherReader) {
  TempDir dir;
  const fs::path file = dir / "Pump 1 ß.csv";
  std::string content = "\xEF\xBB\xBFTag,MeasureTime\r\n";
  for (int i = 0; i < 200; ++i) content += "Pump,2024/01/02 03:04:05,0.0," + std::to_string(i * 7) + "\r\n";
  write_bytes(file, content);
  // times[0] is the access time and times[1] the modification time. ZIP entries count time in
  // steps of two seconds, so the odd second cannot be stored as it is.
  struct timeval times[2] = {{1700000000, 0}, {1700000001, 0}};  // an odd second
  ASSERT_EQ(::utimes(file.c_str(), times), 0);

  // Two rounds, so that the archive is also read back after its move to generation 2. The file
  // does not change in between, hence both archives must hold the same content.
  for (int round = 0; round < 2; ++round) csv_age::backup_to_zip(file, 3);

  for (const char* gen : {"Pump 1 ß.csv.1.zip", "Pump 1 ß.csv.2.zip"}) {
    auto members = testing_support::inspect_zip(dir / "backup" / gen);
    ASSERT_EQ(members.size(), 1u) << gen;
    EXPECT_EQ(members[0].name, "Pump 1 ß.csv");
    // Method 8 is deflate. Bits 1 and 2 of the flags tell the deflate level, and bit 1 alone means
    // maximum compression.
    EXPECT_EQ(members[0].method, 8);
    EXPECT_EQ(members[0].flag_bits & 0x6, 0x2) << "maximum compression flag";
    EXPECT_EQ(members[0].content, content);
    EXPECT_EQ(members[0].date_time, testing_support::zip_time_of(file));
  }
  // The file itself is untouched, its time stamp included.
  EXPECT_EQ(read_bytes(file), content);
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1700000001);
}

TEST(ZipBackup, NameThatIsNotUtf8IsStoredAsItsBytes) {
  // Linux file names are bytes; a Latin-1 name must not stop the backup.
  TempDir dir;
  // The byte 0xFC is "ü" in Latin-1 and cannot occur in valid UTF-8.
  const std::string name = "M\xFCller.csv";
  write_bytes(dir / name, "x\r\n");
  csv_age::backup_to_zip(dir / name, 3);
  const fs::path archive = dir / "backup" / (name + ".1.zip");
  ASSERT_TRUE(fs::exists(archive));
  // unzip lists a name without the UTF-8 flag as the bytes stored.
  util::ProcessResult r = util::run_process("unzip", {"-Z1", archive.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // "-Z1" prints bare member names, one to a line, so this equality also shows that the archive
  // has a single member.
  EXPECT_EQ(r.out, name + "\n");
  auto members = testing_support::inspect_zip(archive);
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].content, "x\r\n");
  EXPECT_EQ(members[0].flag_bits & 0x800, 0) << "no UTF-8 flag on a name that is not UTF-8";
}

// ZIP dates start in 1980, so an older file cannot be given a time stamp. The failure has to come
// before the generations are shifted.
TEST(ZipBackup, FileBefore1980FailsWithoutTouchingGenerations) {
  TempDir dir;
  const fs::path file = dir / "Old.csv";
  write_bytes(file, "x\r\n");
  struct timeval times[2] = {{0, 0}, {86400 * 365 * 5, 0}};  // 1975
  ASSERT_EQ(::utimes(file.c_str(), times), 0);
  // A full series for keep 3: a shift done too early would already have dropped generation 3.
  for (const char* g : {"Old.csv.1.zip", "Old.csv.2.zip", "Old.csv.3.zip"}) write_bytes(dir / "backup" / g, g);

  try {
    csv_age::backup_to_zip(file, 3);
    // Does not end the test, so the folder is still compared below.
    ADD_FAILURE() << "backup of a 1975 file succeeded";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(std::string(e.what()), HasSubstr("1980")) << e.what();
  }
  EXPECT_EQ(backup_contents(dir / "backup"), (std::map<std::string, std::string>{{"Old.csv.1.zip", "Old.csv.1.zip"},
                                                                                 {"Old.csv.2.zip", "Old.csv.2.zip"},
                                                                                 {"Old.csv.3.zip", "Old.csv.3.zip"}}));
}

TEST(ZipBackup, FailuresGoToTheCaller) {
  TempDir dir;
  // A file named "backup" is in the way of the backup folder.
  write_bytes(dir / "P.csv", "x\r\n");
  write_bytes(dir / "backup", "not a folder");
  EXPECT_THROW(csv_age::backup_to_zip(dir / "P.csv", 3), std::runtime_error);
  EXPECT_EQ(read_bytes(dir / "backup"), "not a folder");
  EXPECT_EQ(read_bytes(dir / "P.csv"), "x\r\n");
  // A missing file.
  TempDir other;
  EXPECT_THROW(csv_age::backup_to_zip(other / "missing.csv", 3), std::runtime_error);
  // The file has to be checked before the backup folder is created, or a mistyped name would leave
  // an empty folder behind.
  EXPECT_FALSE(fs::exists(other / "backup"));
}

// The backup holds the rows of the file: no one may read it who may not read
// the file. Nothing of a link, a FIFO or a linked backup folder is read or
// written.
TEST(ZipBackup, NoWiderThanTheFileAndNeverThroughALinkOrASpecialFile) {
  TempDir dir;
  for (mode_t mode : {0600, 0640, 0644}) {
    // to_string writes the mode in decimal, so 0600 gives "P384.csv". The names differ and the
    // three files can share one backup folder.
    const fs::path file = dir / ("P" + std::to_string(mode) + ".csv");
    write_bytes(file, "x\r\n");
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
    csv_age::backup_to_zip(file, 3);
    struct stat st;
    ASSERT_EQ(::stat((dir / "backup" / (file.filename().string() + ".1.zip")).c_str(), &st), 0);
    // Group and other write bits are masked out here and checked by the next line. A 0664 archive
    // of a 0644 file passes this comparison, as both sides are 0644, but then fails because 0664 &
    // ~0644 leaves 0020.
    EXPECT_EQ(st.st_mode & 07777 & ~0022u, mode & ~0022u) << std::oct << mode;
    EXPECT_EQ(st.st_mode & 07777 & ~mode, 0u) << std::oct << mode;
  }

  write_bytes(dir / "store" / "S.csv", "secret\r\n");
  fs::create_symlink(dir / "store" / "S.csv", dir / "S.csv");
  // Opening a FIFO for reading normally blocks until a writer appears, so a backup that simply
  // opened it would hang.
  ASSERT_EQ(::mkfifo((dir / "F.csv").c_str(), 0666), 0);
  for (const char* name : {"S.csv", "F.csv"}) {
    try {
      csv_age::backup_to_zip(dir / name, 3);
      FAIL() << name << " was backed up";
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), HasSubstr("not a regular file")) << name;
    }
    // The backup folder exists by now from the loop over the modes, so the check is for the single
    // archive.
    EXPECT_FALSE(fs::exists(dir / "backup" / (std::string(name) + ".1.zip"))) << name;
  }

  // A separate folder is needed, since "backup" in the first one is already a real folder.
  TempDir linked;
  write_bytes(linked / "P.csv", "x\r\n");
  fs::create_directories(linked / "elsewhere");
  // The target is a real, empty folder, so following the link would succeed and leave an archive
  // there.
  fs::create_symlink(linked / "elsewhere", linked / "backup");
  try {
    csv_age::backup_to_zip(linked / "P.csv", 3);
    FAIL() << "backed up through a linked folder";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("a symbolic link, not a folder"));
  }
  EXPECT_TRUE(fs::is_empty(linked / "elsewhere"));
}

}  // namespace
