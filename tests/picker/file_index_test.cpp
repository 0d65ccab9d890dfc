#include "picker/file_index.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.hpp"
#include "util/file.hpp"
#include "util/text.hpp"

namespace {

using picker::FileState;
using picker::IndexBuilder;
using picker::IndexKey;
using picker::TagIndex;
using testing_support::read_bytes;
using testing_support::TempDir;
using testing_support::write_bytes;

const IndexKey KEY{picker::READER_VERSION, 0x1111, 0x2222, 0x3333};
const FileState A{101, 1536, 1700000000123456789ULL, 1700000001987654321ULL};
const FileState B{102, 600, 1700000002000000001ULL, 1700000003000000002ULL};

std::string two_entries(const IndexKey& key = KEY, std::int64_t handed_up_to = 1714521660) {
  IndexBuilder b(key);
  b.add("20240501000100.trm", A, 1714521660);
  b.add("b.csv", B, -5);
  return std::move(b).finish(handed_up_to);
}

TEST(TagIndex, FindsAnEntryOnlyWithTheSameNameAndState) {
  TagIndex index = TagIndex::parse(two_entries(), KEY);
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(index.find("20240501000100.trm", A), 1714521660);
  EXPECT_EQ(index.find("b.csv", B), -5);
  EXPECT_EQ(index.find("b.csv", B), -5) << "a lookup changes nothing";
  EXPECT_EQ(index.find("c.csv", B), std::nullopt);
  EXPECT_EQ(index.find("20240501000100.TRM", A), std::nullopt) << "names compare exactly";
  EXPECT_EQ(index.find("b.csv", A), std::nullopt) << "another file's state";

  struct Change {
    const char* what;
    FileState state;
  } changes[] = {
      {"another inode (replaced)", {A.id + 1, A.size, A.mtime_ns, A.ctime_ns}},
      {"another size", {A.id, A.size - 1, A.mtime_ns, A.ctime_ns}},
      {"modification time", {A.id, A.size, A.mtime_ns + 1, A.ctime_ns}},
      {"rewritten in place, modification time set back", {A.id, A.size, A.mtime_ns, A.ctime_ns + 1}},
  };
  for (const auto& c : changes) EXPECT_EQ(index.find("20240501000100.trm", c.state), std::nullopt) << c.what;

  // Whether a run has seen a name, whatever the file's state now, and the
  // mark that the index was written with.
  EXPECT_TRUE(index.contains("b.csv"));
  EXPECT_FALSE(index.contains("B.csv"));
  EXPECT_FALSE(index.contains("late.trm"));
  EXPECT_EQ(index.handed_up_to(), 1714521660);
  EXPECT_EQ(TagIndex::parse(two_entries(KEY, picker::NOTHING_HANDED), KEY).handed_up_to(), picker::NOTHING_HANDED);
  EXPECT_EQ(TagIndex().handed_up_to(), picker::NOTHING_HANDED);
  EXPECT_FALSE(index.same_file(two_entries(KEY, 1714521661))) << "another mark is another index";

  EXPECT_TRUE(index.same_file(two_entries()));
  EXPECT_FALSE(index.same_file(two_entries(IndexKey{KEY.reader_version, KEY.zone_rules, KEY.folder_device, 9})));

  // Many entries: every one is found through the hash table.
  IndexBuilder many(KEY);
  for (int i = 0; i < 5000; ++i) many.add("f" + std::to_string(i) + ".trm", {std::uint64_t(i), 1, 2, 3}, i * 60);
  TagIndex big = TagIndex::parse(std::move(many).finish(0), KEY);
  ASSERT_EQ(big.size(), 5000u);
  for (int i = 4999; i >= 0; i -= 7)
    EXPECT_EQ(big.find("f" + std::to_string(i) + ".trm", {std::uint64_t(i), 1, 2, 3}), i * 60) << i;
}

TEST(TagIndex, AnythingButAWholeIndexOfTheSameKeyIsEmpty) {
  const std::string whole = two_entries();
  EXPECT_EQ(TagIndex::parse(whole, KEY).size(), 2u);

  // Cut at every length, and every byte changed: a crash while writing or a
  // damaged disk leaves no entry that could be trusted.
  for (std::size_t n = 0; n < whole.size(); ++n) EXPECT_EQ(TagIndex::parse(whole.substr(0, n), KEY).size(), 0u) << n;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    std::string damaged = whole;
    damaged[i] ^= 0x20;
    EXPECT_EQ(TagIndex::parse(damaged, KEY).size(), 0u) << "byte " << i;
  }
  EXPECT_EQ(TagIndex::parse(whole + "x", KEY).size(), 0u);
  EXPECT_EQ(TagIndex::parse("", KEY).size(), 0u);
  EXPECT_EQ(TagIndex::parse("2024-05-01T00:01:00+00:00\n", KEY).size(), 0u) << "a mark is no index";

  // Written for another reader, other zone rules or another folder: foreign.
  struct Other {
    const char* what;
    IndexKey key;
  } others[] = {
      {"reader version", {KEY.reader_version + 1, KEY.zone_rules, KEY.folder_device, KEY.folder_id}},
      {"zone rules", {KEY.reader_version, KEY.zone_rules + 1, KEY.folder_device, KEY.folder_id}},
      {"folder's file system", {KEY.reader_version, KEY.zone_rules, KEY.folder_device + 1, KEY.folder_id}},
      {"folder", {KEY.reader_version, KEY.zone_rules, KEY.folder_device, KEY.folder_id + 1}},
  };
  for (const auto& o : others) {
    EXPECT_EQ(TagIndex::parse(two_entries(o.key), KEY).size(), 0u) << o.what;
    EXPECT_EQ(TagIndex::parse(two_entries(o.key), o.key).size(), 2u) << o.what;
  }
}

TEST(TagIndex, SavedAtomicallyLoadedBackAndNeverAFailure) {
  TempDir dir;
  const auto file = dir / "picker_index" / picker::index_file_name("pump 1");
  EXPECT_EQ(file.filename(), "pump 1.idx");
  EXPECT_EQ(TagIndex::load(file, KEY).size(), 0u) << "no file yet";
  ASSERT_TRUE(picker::save_index(file, two_entries()));
  EXPECT_EQ(read_bytes(file), two_entries());
  EXPECT_EQ(TagIndex::load(file, KEY).size(), 2u);
  ASSERT_TRUE(picker::save_index(file, two_entries(IndexKey{KEY.reader_version, 7, 8, 9})));
  EXPECT_EQ(TagIndex::load(file, KEY).size(), 0u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "picker_index"), {}), 1)
      << "no temporary file left";

  // A folder where the file should be: neither load nor save fails.
  std::filesystem::create_directories(dir / "picker_index/dir.idx");
  EXPECT_EQ(TagIndex::load(dir / "picker_index/dir.idx", KEY).size(), 0u);
  EXPECT_FALSE(picker::save_index(dir / "picker_index/dir.idx", two_entries()));
  // A file where the folder should be.
  write_bytes(dir / "blocked", "x");
  EXPECT_FALSE(picker::save_index(dir / "blocked/t.idx", two_entries()));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "picker_index"), {}), 2);

  // Tag names cannot give the same file, nor the name of a temporary file.
  EXPECT_NE(picker::index_file_name("a"), picker::index_file_name("a.idx"));
  EXPECT_TRUE(picker::index_file_name("x.tmp").ends_with(".idx"));
}

// A tag folder's name may use all 255 bytes of a name (85 Japanese letters):
// its index and the index's temporary file still fit, and two such tags
// that differ only in their first letter get files of their own.
TEST(TagIndex, IndexesOfTheLongestTagNamesFitAndStayApart) {
  TempDir dir;
  std::string kana;
  for (int i = 0; i < 84; ++i) kana += "\xE3\x83\x86";  // U+30C6, 3 bytes
  for (const std::string& tag : {kana + "ab", kana + "abc", "a" + kana + "ab", "b" + kana + "ab"}) {
    SCOPED_TRACE(tag.size());
    const std::string name = picker::index_file_name(tag);
    EXPECT_LE(name.size() + 4, 255u) << "with the \".tmp\" of the save";
    EXPECT_TRUE(util::is_valid_utf8(name)) << name;
    if (tag.size() + 8 <= 255) {
      EXPECT_EQ(name, tag + ".idx");
    }
    const std::filesystem::path file = dir / "picker_index" / util::path_of(name);
    ASSERT_TRUE(picker::save_index(file, two_entries()));
    EXPECT_EQ(TagIndex::load(file, KEY).size(), 2u);
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "picker_index"), {}), 4);
}

}  // namespace
