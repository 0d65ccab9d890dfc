#pragma once
// Sample measurement files as the measuring device writes them: the binary
// ".trm" kind (512-byte header + 4-byte samples) and the text ".csv" kind
// (summary lines "key,value", "END_Summary", sample lines). Tests, the demo
// and the benchmarks use it to make data folders.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/time_util.hpp"

namespace tools {

/// What one sample file holds.
struct SampleShape {
  /// Device identity (binary: at most 10 bytes are kept).
  std::string ident = "TRM-0001";
  /// The file name recorded inside the file, e.g. "20240501120456.trm"
  /// (binary: at most 21 bytes are kept). The reader takes the measurement
  /// time from its part before the first ".".
  std::string file_name = "20240501120000.trm";
  /// Summary values by source key name (the names of the binary header
  /// doubles), in file order; starts with default_values().
  std::vector<std::pair<std::string, double>> values;
  /// Number of raw samples (binary: 4 bytes each; text: one line each).
  std::uint32_t n_samples = 16;
  /// Text kind only: begin the file with a UTF-8 byte-order mark.
  bool bom = false;
  /// Text kind only: line end of every line.
  std::string line_end = "\r\n";

  SampleShape();
  /// Sets (or adds) the value of `key`.
  void set(std::string_view key, double value);
  /// The value of `key`; throws std::out_of_range when it is not set.
  double get(std::string_view key) const;
};

/// Plausible values for every named header double, in header order.
std::vector<std::pair<std::string, double>> default_values();

/// True when `key` names one of the 52 binary header doubles.
bool is_header_key(std::string_view key);

/// The 14-digit local time stamp "%Y%m%d%H%M%S" of a civil time.
std::string time_stamp(const util::CivilTime& local);

/// Parses a 14-digit stamp; throws std::invalid_argument when it is not one.
util::CivilTime parse_time_stamp(std::string_view stamp);

/// The stamp `seconds` later (or earlier) on the naive wall clock.
util::CivilTime add_seconds(const util::CivilTime& local, std::int64_t seconds);

/// The bytes of a binary measurement file: Ident at 0, FileName at 10, the
/// 52 named doubles little-endian from offset 64, zeros elsewhere in the
/// header, then n_samples 4-byte samples.
std::string trm_bytes(const SampleShape& shape);

/// The bytes of a text measurement file: "Ident,...", "FileName,...", one
/// line per numeric source key (N_Samples from n_samples), "END_Summary",
/// then n_samples sample lines.
std::string text_csv_bytes(const SampleShape& shape);

/// Write the files; throw util::IoError on failure.
void write_trm(const std::filesystem::path& path, const SampleShape& shape);
void write_text_csv(const std::filesystem::path& path, const SampleShape& shape);

enum class SampleKind { Trm, Csv };

/// Writes `count` files of `kind` into `folder`, named "<stamp>.trm" or
/// "<stamp>.csv" for the local times start, start + step, ...; each records
/// its own name as FileName (shape.file_name is ignored). Creates the folder
/// when missing. Returns the paths.
std::vector<std::filesystem::path> write_series(const std::filesystem::path& folder, SampleKind kind, SampleShape shape,
                                                const util::CivilTime& start, int count, std::int64_t step_seconds);

}  // namespace tools
