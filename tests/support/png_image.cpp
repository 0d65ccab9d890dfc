/*
 * Decodes a PNG into RGB pixels: decode_png walks the chunks to read the header and gather the
 * image data, inflates that data with zlib, then undoes the filter of each row. Rows must be
 * handled top to bottom, since a filter may refer to the row above. A check that fails throws
 * std::runtime_error.
 */
#include "support/png_image.hpp"

#include <zlib.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace testing_support {

namespace {

// Joins four bytes, highest first: 00 00 01 40 gives 320. The casts to unsigned char keep a byte
// of 0x80 or more from being sign-extended.
std::uint32_t be32(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
}

// Picks whichever of a (left), b (above) and c (upper left) is closest to a + b - c; ties go to a,
// then b, as the PNG format requires. With a=10, b=20, c=15, p is 15 and c wins.
int paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

}  // namespace

PngImage decode_png(std::string_view bytes) {
  if (bytes.size() < 8 || bytes.substr(0, 8) != "\x89PNG\r\n\x1a\n") throw std::runtime_error("not a PNG file");
  PngImage image;
  int channels = 0;
  std::string compressed;
  for (std::size_t at = 8; at + 12 <= bytes.size();) {
    const std::uint32_t length = be32(bytes, at);
    const std::string_view type = bytes.substr(at + 4, 4);
    if (at + 12 + length > bytes.size()) throw std::runtime_error("truncated PNG chunk");
    const std::string_view data = bytes.substr(at + 8, length);
    if (type == "IHDR") {
      image.width = static_cast<int>(be32(data, 0));
      image.height = static_cast<int>(be32(data, 4));
      const int depth = static_cast<unsigned char>(data[8]), color = static_cast<unsigned char>(data[9]);
      if (depth != 8 || (color != 2 && color != 6) || data[12] != 0) {
        throw std::runtime_error("PNG kind not supported: depth " + std::to_string(depth) + ", color " +
                                 std::to_string(color));
      }
      channels = color == 2 ? 3 : 4;
    } else if (type == "IDAT") {
      // One zlib stream may be split over several IDAT chunks, so the pieces are joined before
      // inflating.
      compressed.append(data);
    } else if (type == "IEND") {
      break;
    }
    at += 12 + length;
  }
  if (channels == 0) throw std::runtime_error("PNG without a header");
  const std::size_t stride = static_cast<std::size_t>(image.width) * channels;
  // Each row has one filter byte before its pixels: a 2-pixel RGB row takes 7 bytes.
  std::string raw((stride + 1) * image.height, '\0');
  uLongf raw_size = raw.size();
  if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &raw_size, reinterpret_cast<const Bytef*>(compressed.data()),
                 compressed.size()) != Z_OK ||
      raw_size != raw.size()) {
    throw std::runtime_error("PNG data does not inflate to its size");
  }
  std::vector<std::uint8_t> previous(stride, 0), line(stride);
  image.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
  for (int y = 0; y < image.height; ++y) {
    const char* row = raw.data() + y * (stride + 1);
    const int filter = static_cast<unsigned char>(row[0]);
    for (std::size_t i = 0; i < stride; ++i) {
      const int x = static_cast<unsigned char>(row[1 + i]);
      // The left neighbour is the same channel one pixel back; for the first pixel it counts as 0.
      const int a = i >= static_cast<std::size_t>(channels) ? line[i - channels] : 0;
      const int b = previous[i];
      const int c = i >= static_cast<std::size_t>(channels) ? previous[i - channels] : 0;
      int v = x;
      switch (filter) {
        case 0: break;
        case 1: v = x + a; break;
        case 2: v = x + b; break;
        case 3: v = x + (a + b) / 2; break;
        case 4: v = x + paeth(a, b, c); break;
        default: throw std::runtime_error("unknown PNG filter");
      }
      // Filter sums wrap at 256: 200 + 100 is stored as 44.
      line[i] = static_cast<std::uint8_t>(v & 0xFF);
    }
    for (int px = 0; px < image.width; ++px) {
      const std::uint8_t* p = line.data() + static_cast<std::size_t>(px) * channels;
      image.pixels[static_cast<std::size_t>(y) * image.width + px] = {p[0], p[1], p[2]};
    }
    previous.swap(line);
  }
  return image;
}

}  // namespace testing_support
