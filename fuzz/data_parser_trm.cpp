// The binary measurement file reader (see data_parser.hpp).
#include "data_parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz_data_parser::run(data, size, "20240501120000.trm", true);
}
