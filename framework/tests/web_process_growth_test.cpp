// When the web process is started afresh for what it keeps at rest.
#include <gtest/gtest.h>

#include <vector>

#include "common/web_process_growth.h"

namespace {

using fw::detail::WebProcessGrowth;

constexpr std::uint64_t kMiB = 1024;

TEST(WebProcessGrowth, ReadingsAtRestAgainstTheLeastSinceTheProcessStarted) {
  struct Reading {
    std::uint64_t pss_mib;
    bool on_screen;
    bool fresh;  // the answer: time for a fresh process
  };
  struct Case {
    const char* name;
    std::vector<Reading> readings;
  } cases[] = {
      {"growth short of the limit", {{130, false, false}, {161, false, false}}},
      {"growth of the limit at rest", {{130, false, false}, {162, false, true}}},
      {"a window on the screen holds it back, its hiding lets it go",
       {{130, false, false}, {180, true, false}, {180, false, true}}},
      // The mark is the least reading, not the first: pages loaded after it
      // count as growth too.
      {"the least reading is the mark", {{150, false, false}, {120, false, false}, {152, false, true}}},
      {"a process that shrank back is left alone", {{130, false, false}, {170, true, false}, {140, false, false}}},
  };
  for (const auto& c : cases) {
    WebProcessGrowth g(32 * kMiB);
    for (std::size_t i = 0; i < c.readings.size(); ++i) {
      const auto& r = c.readings[i];
      EXPECT_EQ(g.note(r.pss_mib * kMiB, r.on_screen), r.fresh) << c.name << ", reading " << i;
    }
  }
}

TEST(WebProcessGrowth, ANewProcessIsMeasuredFromItsOwnReadings) {
  WebProcessGrowth g(32 * kMiB);
  EXPECT_FALSE(g.note(130 * kMiB, false));
  EXPECT_TRUE(g.note(170 * kMiB, false));
  EXPECT_EQ(g.growth_kib(), 40 * kMiB);
  g.restarted();
  EXPECT_EQ(g.growth_kib(), 0u);
  // The fresh process starts bigger than the old one's least reading.
  EXPECT_FALSE(g.note(140 * kMiB, false));
  EXPECT_FALSE(g.note(160 * kMiB, false));
  EXPECT_TRUE(g.note(172 * kMiB, false));
}

}  // namespace

TEST(WebProcessGrowth, TheLimitFromTheEnvironmentIsWholeMiBInItsRangeOrTheDefault) {
  using fw::detail::kWebProcessGrowthKiB;
  using fw::detail::web_process_growth_limit_kib;
  const struct {
    const char* given;
    std::uint64_t kib;
  } cases[] = {
      {nullptr, kWebProcessGrowthKiB}, {"", kWebProcessGrowthKiB},     {"4", 4 * 1024},
      {"4096", 4096 * 1024},           {"0", kWebProcessGrowthKiB},    {"4097", kWebProcessGrowthKiB},
      {"-3", kWebProcessGrowthKiB},    {"8 MiB", kWebProcessGrowthKiB}, {"99999999999999999999", kWebProcessGrowthKiB},
  };
  for (const auto& c : cases) EXPECT_EQ(web_process_growth_limit_kib(c.given), c.kib) << (c.given ? c.given : "(unset)");
}
