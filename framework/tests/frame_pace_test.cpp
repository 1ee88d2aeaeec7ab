// The pace at which a screen stream serves the compositor's frames: at most
// 30 a second whatever the compositor sends, every frame of a source that is
// already that slow, and the keepalive's repeats of the last frame only where
// no new one came for a while.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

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
      {"25 a second", 25, 0, 25, 25},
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

// A stream as the appsink hands it over: each frame's moment and picture.
// A frame is a repeat when its picture is the one served last, as the stream
// tells pipewiresrc's keepalive apart (the same buffer again).
struct Arrival {
  int ms;
  char picture;
};

struct Stream {
  std::string what;
  std::vector<Arrival> arrivals;
  std::string served;  // the pictures served, in order
};

TEST(FramePace, ARepeatOfTheLastFrameNeverTakesANewFramesTurn) {
  const Stream streams[] = {
      // GNOME draws a window that changes 20 times a second 50 ms apart; the
      // keepalive repeats the last frame 40 ms after it. Every new picture is
      // served, none of the repeats.
      {"20 new frames a second, each after a keepalive repeat",
       {{0, 'A'}, {40, 'A'}, {50, 'B'}, {90, 'B'}, {100, 'C'}, {140, 'C'}, {150, 'D'}, {190, 'D'}, {200, 'E'}},
       "ABCDE"},
      // A large monitor cast in software: new pictures 60 to 80 ms apart.
      {"new frames 60-80 ms apart, a repeat between each",
       {{0, 'A'}, {40, 'A'}, {70, 'B'}, {110, 'B'}, {130, 'C'}, {170, 'C'}, {210, 'D'}, {250, 'D'}, {280, 'E'}},
       "ABCDE"},
      // A still screen: the last picture again now and then, so that the
      // recorder is never left waiting; every 40 ms would be more than it needs.
      {"a still screen", {{0, 'A'}, {40, 'A'}, {80, 'A'}, {120, 'A'}, {160, 'A'}, {200, 'A'}, {240, 'A'}}, "AAA"},
      // After a repeat served on a still screen, the next new picture is served
      // at once, however soon it comes, and the one after it waits its turn.
      {"a new frame just after a repeat of a still screen",
       {{0, 'A'}, {120, 'A'}, {125, 'B'}, {140, 'C'}, {165, 'C'}},
       "AABC"},
      // A new picture the pace refused comes again by the keepalive: that is
      // not a repeat of what was served, and it is served when due.
      {"a refused frame sent again", {{0, 'A'}, {10, 'B'}, {50, 'B'}, {70, 'C'}}, "ABC"},
      // More than 30 new pictures a second are still held to 30.
      {"60 new frames a second with repeats among them",
       {{0, 'A'}, {17, 'B'}, {33, 'C'}, {50, 'D'}, {67, 'E'}, {84, 'E'}, {100, 'F'}},
       "ACEF"},
  };
  for (const auto& s : streams) {
    fw::detail::FramePace pace;
    std::string served;
    for (const auto& a : s.arrivals) {
      const bool again = !served.empty() && served.back() == a.picture;
      if (pace.take(std::int64_t{a.ms} * 1'000'000 + 7'000'000'000, again)) served += a.picture;
    }
    EXPECT_EQ(served, s.served) << s.what;
  }
}

}  // namespace
