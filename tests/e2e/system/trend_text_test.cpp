// Tag names and device identities as plants type them (a comma between
// machine and bearing, quotes, a line end the device put in), through the
// installed picker and CSV scripts, then the installed ager: every row stays
// one row of the header's width, old rows go by their own time and new
// ones stay.

#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "install_folder.hpp"
#include "support/temp_dir.hpp"
#include "tools/sample_maker.hpp"
#include "trend_common/trend_csv.hpp"
#include "util/time_util.hpp"

namespace system_test {
namespace {

using testing::HasSubstr;
using testing::Not;

namespace fs = std::filesystem;
using testing_support::read_bytes;
using testing_support::write_bytes;

std::string replace_once(std::string text, const std::string& from, const std::string& to) {
  std::size_t pos = text.find(from);
  if (pos == std::string::npos) throw std::runtime_error("no \"" + from + "\" in:\n" + text);
  return text.replace(pos, from.size(), to);
}

util::CivilTime local_days_ago(int days) {
  auto now = static_cast<std::int64_t>(util::now_seconds());
  now -= now % 60;
  return util::seconds_to_civil(now + TEST_TZ_OFFSET - days * 86400LL);
}

/// Runs both installers in `inst` and points its site configuration at a
/// data root of its own, which it returns (empty when an installer failed).
/// No broker here: the closing script and its forwarder are left out.
fs::path installed_site(InstallFolder& inst) {
  for (const char* installer : {"trm_trend_setup", "mqtt_installer"}) {
    util::ProcessResult r = inst.run_here(installer);
    if (r.status != 0) {
      ADD_FAILURE() << describe(r);
      return {};
    }
  }
  fs::remove(inst / "ttrend_pgin_close.sh");
  const fs::path root = inst.temp() / "site-data";
  std::string conf = read_bytes(inst / "trm_trend_linux.conf");
  conf = replace_once(conf, "/home/user/trm_base/TREM_ROOT\t", root.string() + "\t");
  write_bytes(inst / "trm_trend_linux.conf", conf);
  return root;
}

TEST(TrendText, TagsAndIdentsWithCommasQuotesAndLineEndsStayOneRow) {
  struct Case {
    const char* label;
    std::string tag;
    std::string ident;
    tools::SampleKind kind;  // a binary file holds an Ident of up to 10 bytes
    std::string ident_read;  // the Ident as the trend file gives it back
  };
  const std::vector<Case> cases = {
      {"a comma in the tag", "Pump 3, DE", "DEV-1", tools::SampleKind::Trm, "DEV-1"},
      {"a tag that begins with a quote", "\"Fan\" 2", "DEV-1", tools::SampleKind::Trm, "DEV-1"},
      // The text file's summary line "Ident,"Pump, north"" gives the reader
      // the Ident "Pump: a row with an open quote unless it is quoted.
      {"an Ident with a comma and quotes", "Pump4", "\"Pump, north\"", tools::SampleKind::Csv, "\"Pump"},
      {"an Ident with LF", "Pump5", "D\nX", tools::SampleKind::Trm, "D X"},
      {"an Ident with VT", "Pump6", "D\vX", tools::SampleKind::Trm, "D X"},
      {"an Ident with U+2028", "Pump7", "D\xE2\x80\xA8X", tools::SampleKind::Trm, "D X"},
      {"plain names", "Pump8", "DEV-1", tools::SampleKind::Trm, "DEV-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    InstallFolder inst("trend text");
    const fs::path root = installed_site(inst);
    ASSERT_FALSE(root.empty());
    // One file 10 days old, five of the last days.
    tools::SampleShape shape;
    shape.ident = c.ident;
    tools::write_series(root / "data" / c.tag, c.kind, shape, local_days_ago(10), 1, 0);
    tools::write_series(root / "data" / c.tag, c.kind, shape, local_days_ago(5), 5, 86400);

    util::ProcessResult picker = inst.run_as_cron("run_picker.sh");
    ASSERT_EQ(picker.status, 0) << describe(picker);
    const fs::path trend = inst / "trend" / (c.tag + ".csv");
    trend::TrendRows rows = trend::read_csv(trend, true);
    ASSERT_EQ(rows.data.size(), 6u) << read_bytes(trend);
    EXPECT_EQ(rows.unreadable.count, 0u) << read_bytes(trend);
    EXPECT_EQ(rows.width, trend::csv_header_width());
    for (const auto& row : rows.data) {
      EXPECT_EQ(row.at(0), c.tag);
      EXPECT_EQ(row.at(3), c.ident_read);
    }

    util::ProcessResult ager = inst.run_as_cron("run_csv_age.sh", {"-a", "7"});
    ASSERT_EQ(ager.status, 0) << describe(ager);
    EXPECT_THAT(ager.out, HasSubstr("    6 ->    5\n")) << ager.out;
    EXPECT_THAT(ager.err, Not(HasSubstr("!!"))) << ager.err;
    rows = trend::read_csv(trend, true);
    EXPECT_EQ(rows.data.size(), 5u) << read_bytes(trend);
    EXPECT_EQ(rows.unreadable.count, 0u) << read_bytes(trend);
    for (const auto& row : rows.data) EXPECT_EQ(row.at(0), c.tag);
  }
}

// A tag folder named in Latin-1 (a name copied from an old file share)
// gives a trend file that is not UTF-8: the installed ager names it, leaves
// it as it is and still trims every other trend file, whatever the order in
// which the folder lists them; the run ends with status 1.
TEST(TrendText, ATrendFileThatIsNotUtf8IsLeftAndEveryOtherFileIsTrimmed) {
  InstallFolder inst("latin-1 tag");
  const fs::path root = installed_site(inst);
  ASSERT_FALSE(root.empty());
  const std::string latin1 = "L\xFC" "fter";
  const std::vector<std::string> others = {"A1", "Pump1", "Z9", "fan"};
  for (const std::string& tag : others) {
    tools::write_series(root / "data" / tag, tools::SampleKind::Trm, {}, local_days_ago(10), 1, 0);
    tools::write_series(root / "data" / tag, tools::SampleKind::Trm, {}, local_days_ago(5), 5, 86400);
  }
  tools::write_series(root / "data" / latin1, tools::SampleKind::Trm, {}, local_days_ago(10), 1, 0);
  tools::write_series(root / "data" / latin1, tools::SampleKind::Trm, {}, local_days_ago(5), 5, 86400);
  util::ProcessResult picker = inst.run_as_cron("run_picker.sh");
  ASSERT_EQ(picker.status, 0) << describe(picker);
  const fs::path bad = inst / "trend" / (latin1 + ".csv");
  const std::string bad_before = read_bytes(bad);

  util::ProcessResult ager = inst.run_as_cron("run_csv_age.sh", {"-a", "7"});
  EXPECT_EQ(ager.status, 1) << describe(ager);
  EXPECT_THAT(ager.err, HasSubstr("cannot decode \"trend/" + latin1 + ".csv\": not valid UTF-8\n")) << ager.err;
  EXPECT_THAT(ager.err, HasSubstr("!! \"trend/" + latin1 + ".csv\" is left as it was\n")) << ager.err;
  EXPECT_EQ(read_bytes(bad), bad_before);
  for (const std::string& tag : others) {
    SCOPED_TRACE(tag);
    EXPECT_THAT(ager.out, HasSubstr(tag + ".csv")) << ager.out;
    const trend::TrendRows rows = trend::read_csv(inst / "trend" / (tag + ".csv"), true);
    EXPECT_EQ(rows.data.size(), 5u) << "the old row went";
    EXPECT_TRUE(fs::exists(inst / "trend" / "backup" / (tag + ".csv.1.zip")));
  }
}

}  // namespace
}  // namespace system_test
