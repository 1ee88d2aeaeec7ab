// Screen pixels as the X server hands them over, turned into RGBA.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/pixel_convert.h"
#include "framework/window.h"

namespace {
using fw::detail::PixelLayout;
using Bytes = std::vector<std::uint8_t>;

TEST(CaptureConvert, EveryTrueColourLayoutGivesTheSamePixelsWithOpaqueAlpha) {
  // Two pixels: (0x12, 0x34, 0x56) and (0xff, 0x00, 0x80); the unused byte is
  // garbage (0x77) that must not reach the alpha.
  const Bytes want = {0x12, 0x34, 0x56, 0xff, 0xff, 0x00, 0x80, 0xff};
  struct Case {
    const char* name;
    PixelLayout layout;
    Bytes data;
  } cases[] = {
      {"32-bit BGRX (the usual screen)", {32, 8, false, 0xff0000, 0xff00, 0xff},
       {0x56, 0x34, 0x12, 0x77, 0x80, 0x00, 0xff, 0x77}},
      {"32-bit, big-endian server", {32, 8, true, 0xff0000, 0xff00, 0xff},
       {0x77, 0x12, 0x34, 0x56, 0x77, 0xff, 0x00, 0x80}},
      {"32-bit RGBX masks", {32, 8, false, 0xff, 0xff00, 0xff0000},
       {0x12, 0x34, 0x56, 0x77, 0xff, 0x00, 0x80, 0x77}},
      {"24-bit packed", {24, 6, false, 0xff0000, 0xff00, 0xff}, {0x56, 0x34, 0x12, 0x80, 0x00, 0xff}},
      {"24-bit packed, big-endian", {24, 6, true, 0xff0000, 0xff00, 0xff}, {0x12, 0x34, 0x56, 0xff, 0x00, 0x80}},
  };
  for (const auto& c : cases) {
    Bytes out(8, 0);
    auto r = fw::detail::to_rgba(c.data.data(), 2, 1, c.layout, out.data());
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(out, want) << c.name;
  }
}

TEST(CaptureConvert, NarrowChannelsAreWidenedAndRowPaddingIsSkipped) {
  // RGB565, one pixel per row, rows padded to 4 bytes: red, mid green, white.
  const PixelLayout layout{16, 4, false, 0xf800, 0x07e0, 0x001f};
  const Bytes data = {0x00, 0xf8, 0xee, 0xee, 0x00, 0x04, 0xee, 0xee, 0xff, 0xff, 0xee, 0xee};
  Bytes out(12, 0);
  ASSERT_TRUE(fw::detail::to_rgba(data.data(), 1, 3, layout, out.data()));
  EXPECT_EQ(out, (Bytes{255, 0, 0, 255, 0, 130, 0, 255, 255, 255, 255, 255}));

  // The usual layout with padded rows.
  const PixelLayout bgrx{32, 8, false, 0xff0000, 0xff00, 0xff};
  const Bytes rows = {1, 2, 3, 0, 9, 9, 9, 9, 4, 5, 6, 0, 9, 9, 9, 9};
  Bytes out2(8, 0);
  ASSERT_TRUE(fw::detail::to_rgba(rows.data(), 1, 2, bgrx, out2.data()));
  EXPECT_EQ(out2, (Bytes{3, 2, 1, 255, 6, 5, 4, 255}));
}

TEST(CaptureConvert, PalettedOrShortRowsAreRefused) {
  Bytes data(64, 0), out(64, 0);
  EXPECT_FALSE(fw::detail::to_rgba(data.data(), 2, 1, {8, 2, false, 0, 0, 0}, out.data()));
  EXPECT_FALSE(fw::detail::to_rgba(data.data(), 2, 1, {32, 8, false, 0, 0, 0}, out.data()));
  EXPECT_FALSE(fw::detail::to_rgba(data.data(), 4, 1, {32, 8, false, 0xff0000, 0xff00, 0xff}, out.data()));
}

// A whole screen is shared between threads by rows: every row, the first and
// the last of each share included, comes out right. Each pixel's colour names
// its place; the rows are padded and the height is odd, so the shares do not
// divide evenly.
TEST(CaptureConvert, AScreenSharedBetweenThreadsHasEveryRowRight) {
  constexpr std::uint32_t kW = 2048, kH = 2053, kPad = 8;
  auto red = [](std::uint32_t x, std::uint32_t y) { return static_cast<std::uint8_t>(x * 7 + y); };
  auto green = [](std::uint32_t, std::uint32_t y) { return static_cast<std::uint8_t>(y); };
  auto blue = [](std::uint32_t, std::uint32_t y) { return static_cast<std::uint8_t>(y >> 8); };
  struct Case {
    const char* name;
    int bytes;
    bool msb_first;
  } cases[] = {{"32-bit BGRX", 4, false}, {"24-bit packed, big-endian", 3, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t line = std::size_t{kW} * c.bytes + kPad;
    Bytes data(line * kH, 0x77);
    for (std::uint32_t y = 0; y < kH; ++y)
      for (std::uint32_t x = 0; x < kW; ++x) {
        std::uint8_t* p = &data[y * line + std::size_t{x} * c.bytes];
        const std::uint8_t rgb[3] = {red(x, y), green(x, y), blue(x, y)};
        for (int i = 0; i < 3; ++i) p[c.msb_first ? i + (c.bytes - 3) : 2 - i] = rgb[i];
      }
    Bytes out(std::size_t{kW} * kH * 4, 0);
    const PixelLayout layout{c.bytes * 8, static_cast<int>(line), c.msb_first, 0xff0000, 0xff00, 0xff};
    ASSERT_TRUE(fw::detail::to_rgba(data.data(), kW, kH, layout, out.data()));
    std::size_t wrong = 0;
    for (std::uint32_t y = 0; y < kH; ++y)
      for (std::uint32_t x = 0; x < kW; ++x) {
        const std::uint8_t* o = &out[(std::size_t{y} * kW + x) * 4];
        if (o[0] != red(x, y) || o[1] != green(x, y) || o[2] != blue(x, y) || o[3] != 255) ++wrong;
      }
    EXPECT_EQ(wrong, 0u);

    // The same picture as a backdrop, darkened by 30 %, is shared the same way.
    fw::Backdrop b;
    b.width = kW;
    b.height = kH;
    b.rgba = out.data();
    b.rgba_size = out.size();
    b.dim = 0.3;
    auto prepared = fw::prepare_backdrop(b);
    ASSERT_TRUE(prepared) << prepared.error();
    auto dim = [](unsigned v) { return (v * 178 + 127) / 255; };
    wrong = 0;
    for (std::uint32_t y = 0; y < kH; ++y)
      for (std::uint32_t x = 0; x < kW; ++x)
        if ((*prepared)->xrgb[std::size_t{y} * kW + x] != (dim(red(x, y)) << 16 | dim(green(x, y)) << 8 | dim(blue(x, y))))
          ++wrong;
    EXPECT_EQ(wrong, 0u);
  }
}

}  // namespace
