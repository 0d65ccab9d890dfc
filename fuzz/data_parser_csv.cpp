// The text measurement file reader (see data_parser.hpp). The file's own
// name gives the measurement time when the text has no FileName line.
#include "data_parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz_data_parser::run(data, size, "20240331021500.csv", false);
}
