/*
 * Tests the readers of system facts in two ways. The parsers get fixed texts, so their results do
 * not depend on the machine: os-release, cpuinfo and POSIX locale names. The last test asks
 * os_info about the running system and can therefore demand only what holds on any Linux host,
 * such as fixed names, filled fields and a positive core count.
 */
#include "framework/os.h"

#include <gtest/gtest.h>

#include <string>

TEST(OsParsers, PrettyName) {
  struct Case {
    const char* text;
    const char* want;
  };
  // The value may be double-quoted, single-quoted or bare, and backslash escapes inside double
  // quotes are undone. Blanks and a carriage return around the line are ignored, a commented-out
  // line does not count, and a text without the key gives an empty string.
  const Case cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"PRETTY_NAME='Single Quoted'\n", "Single Quoted"},
      {"PRETTY_NAME=Unquoted\n", "Unquoted"},
      {"PRETTY_NAME=\"With \\\"escapes\\\" and \\\\ \\$x\"\n", "With \"escapes\" and \\ $x"},
      {"NAME=Fedora\nVERSION=39\n", ""},
      {"", ""},
      {"# PRETTY_NAME=\"comment\"\nPRETTY_NAME=\"Real\"", "Real"},
      {"  PRETTY_NAME=\"Ubuntu 22.04.4 LTS\"  \r\n", "Ubuntu 22.04.4 LTS"},
  };
  for (const Case& c : cases) EXPECT_EQ(fw::parse_os_release_pretty_name(c.text), c.want) << c.text;
}

// Four logical processors share two cores of one socket: the pairs of physical id and core id are
// (0,0), (0,1), (0,0), (0,1), so two distinct pairs remain.
static const char* kCpuInfo2x2 =
    "processor\t: 0\nvendor_id\t: GenuineIntel\nphysical id\t: 0\ncore id\t\t: 0\n\n"
    "processor\t: 1\nvendor_id\t: GenuineIntel\nphysical id\t: 0\ncore id\t\t: 1\n\n"
    "processor\t: 2\nvendor_id\t: GenuineIntel\nphysical id\t: 0\ncore id\t\t: 0\n\n"
    "processor\t: 3\nvendor_id\t: GenuineIntel\nphysical id\t: 0\ncore id\t\t: 1\n\n";

// Core ids repeat from socket to socket, so counting them alone would give 2; the pairs (0,0),
// (1,0), (0,1), (1,1) give 4. No blank line follows the last block, which must be counted all the
// same.
static const char* kCpuInfoTwoSockets =
    "processor\t: 0\nvendor_id\t: AuthenticAMD\nphysical id\t: 0\ncore id\t\t: 0\n\n"
    "processor\t: 1\nvendor_id\t: AuthenticAMD\nphysical id\t: 1\ncore id\t\t: 0\n\n"
    "processor\t: 2\nvendor_id\t: AuthenticAMD\nphysical id\t: 0\ncore id\t\t: 1\n\n"
    "processor\t: 3\nvendor_id\t: AuthenticAMD\nphysical id\t: 1\ncore id\t\t: 1\n";

// These blocks have neither core id nor vendor_id, so the parsers answer 0 and an empty string.
static const char* kCpuInfoArm =
    "processor\t: 0\nBogoMIPS\t: 48.00\nCPU implementer\t: 0x41\n\n"
    "processor\t: 1\nBogoMIPS\t: 48.00\nCPU implementer\t: 0x41\n\n";

TEST(OsParsers, PhysicalCores) {
  EXPECT_EQ(fw::parse_physical_cores(kCpuInfo2x2), 2);
  EXPECT_EQ(fw::parse_physical_cores(kCpuInfoTwoSockets), 4);
  EXPECT_EQ(fw::parse_physical_cores(kCpuInfoArm), 0);
  EXPECT_EQ(fw::parse_physical_cores(""), 0);
  // Blocks without blank lines between them.
  EXPECT_EQ(fw::parse_physical_cores("processor: 0\ncore id: 0\nprocessor: 1\ncore id: 3\n"), 2);
}

TEST(OsParsers, CpuVendor) {
  EXPECT_EQ(fw::parse_cpu_vendor(kCpuInfo2x2), "GenuineIntel");
  EXPECT_EQ(fw::parse_cpu_vendor(kCpuInfoTwoSockets), "AuthenticAMD");
  EXPECT_EQ(fw::parse_cpu_vendor(kCpuInfoArm), "");
  EXPECT_EQ(fw::parse_cpu_vendor(""), "");
}

TEST(OsParsers, LocaleTag) {
  struct Case {
    const char* posix;
    const char* want;  // nullptr: nullopt
  };
  // The charset after the dot and the modifier after the @ are cut off, the underscore becomes a
  // hyphen and the region is put in capitals: "pt_br.utf8" gives "pt-BR". C and POSIX name no
  // language, with or without a charset, and give nullopt.
  const Case cases[] = {
      {"zh_CN.UTF-8", "zh-CN"}, {"en_US", "en-US"},     {"de_DE@euro", "de-DE"},
      {"fr", "fr"},             {"pt_br.utf8", "pt-BR"}, {"C", nullptr},
      {"POSIX", nullptr},       {"", nullptr},           {"C.UTF-8", nullptr},
      {"zh_TW.Big5", "zh-TW"},
  };
  for (const Case& c : cases) {
    auto got = fw::locale_tag_from_posix(c.posix);
    if (c.want) {
      // ASSERT ends the test here, because the next line dereferences the optional.
      ASSERT_TRUE(got.has_value()) << c.posix;
      EXPECT_EQ(*got, c.want);
    } else {
      EXPECT_FALSE(got.has_value()) << c.posix;
    }
  }
}

TEST(OsInfo, FixedFieldsAndStability) {
  const fw::OsInfo& a = fw::os_info();
  const fw::OsInfo& b = fw::os_info();
  // The addresses are compared, not the contents: both calls must return the same object.
  EXPECT_EQ(&a, &b);
  EXPECT_EQ(a.platform, "linux");
  EXPECT_EQ(a.os_type, "linux");
  EXPECT_EQ(a.family, "unix");
  EXPECT_EQ(a.exe_extension, "");
  EXPECT_FALSE(a.macos_version.has_value());
  EXPECT_FALSE(a.version.empty());
  EXPECT_FALSE(a.arch.empty());
  EXPECT_FALSE(a.cpu_vendor.empty());
  EXPECT_FALSE(a.os_long_version.empty());
  // std::stoi throws on an empty string, so the test must stop here if the field is empty.
  ASSERT_FALSE(a.physical_cores.empty());
  EXPECT_GT(std::stoi(a.physical_cores), 0);
  EXPECT_EQ(a.machine_id.find('\n'), std::string::npos);
}
