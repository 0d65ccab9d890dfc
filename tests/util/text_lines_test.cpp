#include "util/text_lines.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "trend_common/platform.hpp"
#include "util/file.hpp"
#include "util/text.hpp"

namespace {

using testing::HasSubstr;

using testing_support::TempDir;
using testing_support::write_bytes;

constexpr std::size_t CHUNK = 64 * 1024;  // the reader's read size

std::vector<std::string> read_lines(const std::filesystem::path& path, std::size_t keep_commas = SIZE_MAX) {
  util::File file = util::open_file(path, util::OpenMode::read);
  util::TextLineReader reader(file, keep_commas);
  std::vector<std::string> lines;
  std::string line;
  while (reader.next(line)) lines.push_back(line);
  return lines;
}

// What the reader must give: the lines of the whole file decoded at once.
std::vector<std::string> whole_file_lines(const std::string& bytes) {
  return util::split_lines(util::decode_utf8_escaped(bytes));
}

// Line ends of every kind, look-alikes that are none, and ill-formed bytes
// that border on them.
const std::vector<std::string> PIECES = {"\n",
                                         "\r\n",
                                         "\r",
                                         "\v",
                                         "\f",
                                         "\x1c",
                                         "\x1d",
                                         "\x1e",
                                         "\xC2\x85",
                                         "\xE2\x80\xA8",
                                         "\xE2\x80\xA9",
                                         "\xE2\x80\xAA",
                                         "\xC2\xC2\x85",
                                         "\xE2\xE2\x80\xA8",
                                         "\xE2\x80",
                                         "\xC2",
                                         "\x85",
                                         "\xF0\xE2\x80\xA9",
                                         "\r\r\n",
                                         "\xC3\xA4",
                                         ",",
                                         "\xF0\x9F\x98\x80"};

TEST(TextLineReader, SameLinesAsTheWholeFileAtEveryPlaceAroundAReadBoundary) {
  TempDir dir;
  const auto path = dir / "lines.txt";
  for (const std::string& piece : PIECES) {
    // The piece starts a few bytes before the end of the first read, at
    // it, and after it, so that each of its bytes falls on the boundary once.
    for (std::size_t start = CHUNK - 4; start <= CHUNK + 1; ++start) {
      std::string bytes = "head\n" + std::string(start - 5, 'a') + piece + "tail" + piece;
      write_bytes(path, bytes);
      EXPECT_EQ(read_lines(path), whole_file_lines(bytes))
          << "piece " << util::decode_utf8_escaped(piece) << " at " << start;
    }
  }
}

TEST(TextLineReader, EmptyFilesFinalLineEndsAndLongLines) {
  TempDir dir;
  const auto path = dir / "lines.txt";
  std::string long_line(5 * CHUNK + 17, 'x');
  const std::vector<std::string> cases = {
      "",
      "\n",
      "a",
      "a\n",
      "a\r",
      "\n\n",
      "a\r\n\r\nb",
      "\xEF\xBB\xBF"
      "a\n",
      long_line,
      long_line + "\r\n" + long_line,
  };
  for (const std::string& bytes : cases) {
    write_bytes(path, bytes);
    EXPECT_EQ(read_lines(path), whole_file_lines(bytes)) << bytes.size() << " bytes";
  }
  // Many lines of every kind, mixed, across many reads.
  std::string mixed;
  for (int i = 0; mixed.size() < 3 * CHUNK; ++i) mixed += "line " + std::to_string(i) + PIECES[i % PIECES.size()];
  write_bytes(path, mixed);
  EXPECT_EQ(read_lines(path), whole_file_lines(mixed));
}

TEST(TextLineReader, KeepsALineUpToItsLastKeptComma) {
  TempDir dir;
  const auto path = dir / "lines.txt";
  // The rest of a line after the second comma is dropped, however long,
  // while its line end still ends it.
  std::string bytes = "Ident,dev 1,x,y\nODR,5\n,,\nkey,value," + std::string(3 * CHUNK, '9') + "\xE2\x80\xA8" +
                      "next,line\n" + "no comma\n";
  write_bytes(path, bytes);
  EXPECT_EQ(read_lines(path, 2),
            (std::vector<std::string>{"Ident,dev 1,", "ODR,5", ",,", "key,value,", "next,line", "no comma"}));
  EXPECT_EQ(read_lines(path, 1), (std::vector<std::string>{"Ident,", "ODR,", ",", "key,", "next,", "no comma"}));
}

TEST(TextLineReader, AReadFailureNamesTheFile) {
  TempDir dir;
  std::filesystem::create_directories(dir / "folder");
  // A folder opens for reading on Linux, and reading it fails; Windows
  // fails the open.
  try {
    util::File file = util::open_file(dir / "folder", util::OpenMode::read);
    util::TextLineReader reader(file);
    std::string line;
    reader.next(line);
    ADD_FAILURE() << "no failure";
  } catch (const util::IoError& e) {
    EXPECT_EQ(e.error_number(), trend::ON_WINDOWS ? EACCES : EISDIR);
    EXPECT_THAT(std::string(e.what()), HasSubstr("folder")) << e.what();
  }
}

}  // namespace
