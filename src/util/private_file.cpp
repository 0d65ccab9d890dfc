/*
 * Prints the low twelve mode bits, without the file type.
 */
#include "util/private_file.hpp"

#include <cstdio>

namespace util {

std::string mode_text(unsigned mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", mode & 07777u);
  return text;
}

}  // namespace util
