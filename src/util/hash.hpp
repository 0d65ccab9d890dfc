#pragma once
// A fast 64-bit hash of bytes, for checksums of files the program writes for
// itself and for fingerprints of inputs. Not for security: anyone who can
// write the bytes can also write a matching hash.

#include <cstdint>
#include <string_view>

namespace util {

/// Hashes `bytes`, eight at a time; `seed` starts a separate family of
/// values. The same bytes and seed give the same value on every platform.
std::uint64_t hash64(std::string_view bytes, std::uint64_t seed = 0);

}  // namespace util
