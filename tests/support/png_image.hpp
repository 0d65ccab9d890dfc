#pragma once
// Reading the pixels of a PNG file (8-bit RGB or RGBA, not interlaced), as
// a headless browser's screenshot holds them.

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace testing_support {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
};

struct PngImage {
  int width = 0, height = 0;
  std::vector<Rgb> pixels;  ///< row by row, top to bottom
  const Rgb& at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

/// Decodes the PNG bytes; throws std::runtime_error for a file it cannot read.
PngImage decode_png(std::string_view bytes);

}  // namespace testing_support
