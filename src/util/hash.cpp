/*
 * Mixes a byte string into 64 bits: hash64 folds the input word by word into a running state, and
 * finish spreads that state over the whole result.
 */
#include "util/hash.hpp"

namespace util {

namespace {

constexpr std::uint64_t K1 = 0x9E3779B97F4A7C15ULL;
constexpr std::uint64_t K2 = 0xC2B2AE3D27D4EB4FULL;

std::uint64_t rotl(std::uint64_t v, int s) { return (v << s) | (v >> (64 - s)); }

/// Little-endian load of up to eight bytes, whatever the host order.
std::uint64_t load_le(const unsigned char* p, std::size_t n) {
  std::uint64_t w = 0;
  for (std::size_t i = n; i-- > 0;) w = (w << 8) | p[i];
  return w;
}

std::uint64_t finish(std::uint64_t h) {
  h ^= h >> 33;
  h *= K2;
  h ^= h >> 29;
  h *= K1;
  h ^= h >> 32;
  return h;
}

}  // namespace

std::uint64_t hash64(std::string_view bytes, std::uint64_t seed) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  // The length goes into the start state, so "a" and "a" plus a zero byte differ here, although
  // load_le gives 0x61 for both.
  std::uint64_t h = (seed + K2) ^ (static_cast<std::uint64_t>(n) * K1);
  for (; n >= 8; p += 8, n -= 8) h = rotl(h ^ (load_le(p, 8) * K2), 31) * K1;
  if (n > 0) h = rotl(h ^ (load_le(p, n) * K2), 31) * K1;
  return finish(h);
}

}  // namespace util
