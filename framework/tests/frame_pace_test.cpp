// The pace at which a screen stream serves the compositor's frames: at most
// 30 a second whatever the compositor sends, and every frame of a source that
// is already that slow.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/screen_cast_rules.h"

namespace {

struct Source {
  std::string what;
  double hz;            // frames a second the compositor sends
  double jitter_ms;     // each frame early or late by up to this, alternately
  int expect_min, expect_max;  // frames served over the second
};

TEST(FramePace, ServesAtMostThirtyASecondAndEverySlowerFrame) {
  const Source sources[] = {
      {"a 60 Hz monitor", 60, 0, 30, 30},
      {"a 60 Hz monitor, frames a millisecond off", 60, 1, 30, 30},
      {"a 144 Hz monitor", 144, 0, 29, 31},
      {"30 a second, 3 ms either side", 30, 3, 30, 30},
      {"the keepalive of a still screen (25 a second)", 25, 0, 25, 25},
      {"a 50 Hz monitor", 50, 0, 25, 30},
  };
  for (const auto& s : sources) {
    fw::detail::FramePace pace;
    int served = 0;
    const double step = 1e9 / s.hz;
    for (int k = 0; k * step < 1e9; ++k) {
      const double off = (k % 2 ? 1 : -1) * s.jitter_ms * 1e6;
      if (pace.take(static_cast<std::int64_t>(5e9 + k * step + (k ? off : 0)))) ++served;
    }
    EXPECT_GE(served, s.expect_min) << s.what;
    EXPECT_LE(served, s.expect_max) << s.what;
  }
}

TEST(FramePace, AFrameAfterAPauseIsServedAndTheNextWaitsItsTurn) {
  fw::detail::FramePace pace;
  const std::int64_t ms = 1'000'000;
  EXPECT_TRUE(pace.take(0));
  EXPECT_TRUE(pace.take(33 * ms));
  // The screen stood still for a second: no burst to catch up with it.
  EXPECT_TRUE(pace.take(1033 * ms));
  EXPECT_FALSE(pace.take(1050 * ms));
  EXPECT_TRUE(pace.take(1067 * ms));
}

}  // namespace
