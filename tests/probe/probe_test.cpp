/*
 * Checks how the probe derives client ids and prints its settings. One test feeds ids to
 * is_generated_client_id and second_client_id; the other two cover the output, through
 * list_settings on a parsed conf and through shown_value for the password alone.
 */
#include "probe/probe.hpp"

#include <gtest/gtest.h>
#include <sstream>

namespace probe {
namespace {

TEST(Probe, GeneratedClientIdFormAndSecondId) {
  // second_client_id keeps the first 20 characters and adds sub: trm_24010203040567_042 gives
  // trm_24010203040567_0sub, and a shorter id is kept whole. The literals with \xb6 are split
  // because the 0 after it would count as a hex digit.
  struct Case {
    std::string id;
    bool generated;
    std::string second;
  } cases[] = {
      {"trm_240102030405678_042", true, "trm_240102030405678_sub"},
      {"trm_24010203040567_042", false, "trm_24010203040567_0sub"},
      {"trm_240102030405678_0423", false, "trm_240102030405678_sub"},
      {"xrm_240102030405678_042", false, "xrm_240102030405678_sub"},
      {"TRM_240102030405678_042", false, "TRM_240102030405678_sub"},
      // Counted in characters: 23 characters, 25 bytes.
      {"trm_\xc3\xa4\xc3\xb6"
       "0102030405678_042",
       true,
       "trm_\xc3\xa4\xc3\xb6"
       "0102030405678_sub"},
      {"short", false, "shortsub"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(is_generated_client_id(c.id), c.generated);
    EXPECT_EQ(second_client_id(c.id), c.second);
  }
}

TEST(Probe, ListingShowsValuesInRecordOrderAndMasksThePassword) {
  // A missing conection_user, conection_pw or cert_file shows None, while one that is present but
  // empty shows "", even for the password.
  struct Case {
    std::string more;
    std::string listing;
  } cases[] = {
      {"",
       "client_id = \"c1\"\nborker_host = \"h\"\nborker_port = 1883\ntopic = \"t/x\"\nconection_user = None\n"
       "conection_pw = None\ncert_file = None\n"},
      {"conection_user = \nconection_pw = \ncert_file = \n",
       "client_id = \"c1\"\nborker_host = \"h\"\nborker_port = 1883\ntopic = \"t/x\"\nconection_user = \"\"\n"
       "conection_pw = \"\"\ncert_file = \"\"\n"},
      {"limit_kbytes_s = 640\nconection_user = u\nconection_pw = Very$ecret\nqos = 2\nclean = False\n",
       "client_id = \"c1\"\nborker_host = \"h\"\nborker_port = 1883\ntopic = \"t/x\"\nconection_user = \"u\"\n"
       "conection_pw = \"********\"\ncert_file = None\nlimit_kbytes_s = 640\nqos = 2\nclean = False\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.more);
    const auto conf =
        mqtt_common::conf_parse_bytes("client_id = c1\nborker_host = h\nborker_port = 1883\ntopic = t/x\n" + c.more);
    std::ostringstream out;
    list_settings(conf, out);
    EXPECT_EQ(out.str(), c.listing);
  }
}

TEST(Probe, PasswordMaskDoesNotDependOnThePassword) {
  // One character, 25 characters and eight stars must look alike, so the mask gives away no
  // length.
  for (const char* pw : {"a", "1234567890123456789012345", "********"}) {
    EXPECT_EQ(shown_value({"conection_pw", pw}), "\"********\"");
  }
}

}  // namespace
}  // namespace probe
