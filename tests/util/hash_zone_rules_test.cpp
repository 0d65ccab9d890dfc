#include <stdlib.h>

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <string>

#include "support/temp_dir.hpp"
#include "util/hash.hpp"
#include "util/time_util.hpp"

namespace {

using testing_support::TempDir;
using testing_support::write_bytes;

TEST(Hash64, StableValuesAndEveryByteCounts) {
  // Index files carry this hash: the values must not change between builds
  // or systems.
  EXPECT_EQ(util::hash64(""), 0x1c319647fd7cc701ULL);
  EXPECT_EQ(util::hash64("20240501000100.trm"), 0x821b0622366ed36eULL);
  EXPECT_EQ(util::hash64("20240501000100.trm", 7), 0x9a9eb7349a3971c4ULL);

  // A change of any one byte, of the length (also by trailing zero bytes) or
  // of the seed gives another value.
  const std::string base = "an index file body, some bytes long";
  std::set<std::uint64_t> seen{util::hash64(base)};
  for (std::size_t i = 0; i < base.size(); ++i) {
    std::string changed = base;
    changed[i] ^= 0x01;
    EXPECT_TRUE(seen.insert(util::hash64(changed)).second) << "byte " << i;
  }
  EXPECT_TRUE(seen.insert(util::hash64(base + '\0')).second);
  EXPECT_TRUE(seen.insert(util::hash64(base.substr(0, base.size() - 1))).second);
  EXPECT_TRUE(seen.insert(util::hash64(base, 1)).second);
}

/// Sets or clears an environment variable for the scope of a test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_); }
  void set(const std::optional<std::string>& value) {
    if (value)
      ::setenv(name_, value->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ZoneRulesFingerprint, FollowsTheVariablesAndTheZoneFileContent) {
  TempDir dir;
  ScopedEnv tzdir("TZDIR", std::nullopt);
  ScopedEnv tz("TZ", std::nullopt);
  const std::uint64_t unset = util::zone_rules_fingerprint();
  EXPECT_EQ(util::zone_rules_fingerprint(), unset) << "the same settings give the same value";

  write_bytes(dir / "zone", "rules one");
  tz.set(":" + (dir / "zone").string());
  const std::uint64_t one = util::zone_rules_fingerprint();
  write_bytes(dir / "zone", "rules two");
  const std::uint64_t two = util::zone_rules_fingerprint();
  EXPECT_NE(one, two) << "the zone file's content counts, not only its name";
  write_bytes(dir / "zone", "rules one");
  EXPECT_EQ(util::zone_rules_fingerprint(), one);

  // A relative name lies under TZDIR; a rule string names no file.
  std::filesystem::create_directories(dir / "zones");
  write_bytes(dir / "zones/Here", "here rules");
  tz.set(std::string("Here"));
  const std::uint64_t default_dir = util::zone_rules_fingerprint();
  tzdir.set((dir / "zones").string());
  const std::uint64_t here = util::zone_rules_fingerprint();
  EXPECT_NE(here, default_dir);
  write_bytes(dir / "zones/Here", "other rules");
  EXPECT_NE(util::zone_rules_fingerprint(), here);

  std::set<std::uint64_t> values{unset, one, two, default_dir, util::zone_rules_fingerprint()};
  for (const char* rule : {"", "UTC0", "<-04>4", "CET-1CEST,M3.5.0,M10.5.0/3"}) {
    tz.set(std::string(rule));
    EXPECT_TRUE(values.insert(util::zone_rules_fingerprint()).second) << "TZ=" << rule;
  }
}

}  // namespace
