#pragma once
// Helpers shared by the fuzz targets: a per-process scratch folder for the
// targets whose code under test reads a file by path, and a check that
// aborts with a message (so that libFuzzer records the input) when a
// property of the result does not hold.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace fuzz_support {

/// Writes `size` bytes to the file `relative` (which may name one
/// sub-folder, e.g. "Pump1/20240501120000.trm") inside a scratch folder
/// that is made once per process under $TMPDIR and removed at exit.
/// Returns the file's path. Aborts when the file cannot be written: that
/// is a fault of the machine, not of the code under test.
std::filesystem::path scratch_file(std::string_view relative, const std::uint8_t* data, std::size_t size);

/// The scratch folder itself.
const std::filesystem::path& scratch_dir();

/// Prints "property failed: <what>" and the input size to stderr, then
/// aborts, when `ok` is false.
void require(bool ok, std::string_view what);

/// Sets TZ to a zone with daylight saving (once per process), so that the
/// readers that convert local wall-clock times meet gaps and folds.
void use_dst_zone();

}  // namespace fuzz_support
