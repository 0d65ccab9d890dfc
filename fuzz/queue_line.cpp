// The work queue line reader on arbitrary file content: the lines it
// returns are those of the whole decoded text split at LF, CR LF and CR,
// also when a line end straddles two reads of its buffer (inputs whose
// first byte is 0xff are placed just before the 64 KiB mark; that costs a
// hundred times more, so it is kept to a few inputs);
// its offsets grow to the file size, and reading again from any offset it
// gave returns the remaining lines. Each line splits into tag and JSON text
// so that joining them gives the stripped line back.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "forwarder/queue_files.hpp"
#include "fuzz_support.hpp"
#include "util/text.hpp"

namespace {

using fuzz_support::require;
constexpr std::size_t BUFFER_MARK = 64 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes;
  const bool padded = size >= 2 && data[0] == 0xff;
  if (padded) bytes.assign(BUFFER_MARK - data[1] % 32, 'a');
  const std::size_t pad = bytes.size();
  bytes.append(reinterpret_cast<const char*>(data), size);
  auto path =
      fuzz_support::scratch_file("mqtt_work.json", reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());

  std::vector<std::string> lines;
  std::vector<std::uint64_t> offsets;
  {
    forwarder::LineReader reader(path);
    std::uint64_t last = 0;
    for (std::string line; reader.next(line);) {
      require(reader.offset() > last, "offsets grow");
      last = reader.offset();
      lines.push_back(line);
      offsets.push_back(reader.offset());
    }
    require(reader.offset() == bytes.size(), "the last offset is the file size");
  }
  // The padding is plain ASCII without line ends, so it only lengthens the
  // first line; decoding and splitting the input alone keeps this cheap.
  auto expected = util::split_lines_basic(util::decode_utf8_escaped(std::string_view(bytes).substr(pad)));
  if (padded) {
    if (expected.empty()) expected.emplace_back();
    expected.front().insert(0, pad, 'a');
  }
  require(lines == expected, "the lines are those of the decoded text");

  // Resume after a line picked by the input (as the rotation does).
  if (!offsets.empty()) {
    std::size_t k = data[size - 1] % offsets.size();
    forwarder::LineReader reader(path, offsets[k]);
    std::size_t i = k + 1;
    for (std::string line; reader.next(line); ++i)
      require(i < lines.size() && line == lines[i], "reading from an offset gives the remaining lines");
    require(i == lines.size(), "reading from an offset reaches the end");
  }

  for (std::size_t n = padded ? 1 : 0; n < lines.size(); ++n) {
    const std::string& line = lines[n];
    std::string_view stripped;
    auto entry = forwarder::split_queue_line(line, &stripped);
    require(stripped == util::strip_unicode(line), "the stripped line");
    if (!entry) continue;
    require(std::string(entry->tag) + std::string(forwarder::QUEUE_SEP) + std::string(entry->json) == stripped,
            "tag, separator and JSON text make the line");
    require(entry->tag.find(forwarder::QUEUE_SEP) == std::string_view::npos &&
                entry->json.find(forwarder::QUEUE_SEP) == std::string_view::npos,
            "one separator per line");
  }
  return 0;
}
