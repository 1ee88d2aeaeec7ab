// The pixel operations: region clamping, compositing, thumbnails and greyscale.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "image_fixtures.h"
#include "utils/image/pixels.h"

namespace {
namespace image = vr_screenshot_lib::utils::image;
using image::Image;
using image::Rect;
using tovik_test::at;
using tovik_test::filled;
using tovik_test::pattern;
using tovik_test::Pixel;

// The expected values follow from a 3024 by 1964 picture: a region at x 3000 keeps 3024 - 3000 =
// 24 columns, and one at y 1900 keeps 64 rows. A start beyond the edge is moved onto it with a
// width of zero.
TEST(ImageRegion, IsClampedToThePicture) {
  struct Case {
    Rect asked;
    Rect expected;
  } cases[] = {
      {{100, 50, 200, 100}, {100, 50, 200, 100}},
      {{3000, 0, 100, 10}, {3000, 0, 24, 10}},        // past the right edge
      {{0, 1900, 10, 100}, {0, 1900, 10, 64}},         // past the bottom edge
      {{4000, 10, 100, 100}, {3024, 10, 0, 100}},      // starts outside: empty
      {{0, 0, 4294967295u, 4294967295u}, {0, 0, 3024, 1964}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(image::clamp_region(3024, 1964, c.asked), c.expected) << c.asked.x << "," << c.asked.y;
  }

  const Image capture = pattern(3024, 1964);
  const Image cut = image::crop(capture, {100, 50, 200, 100});
  ASSERT_EQ(cut.width, 200u);
  ASSERT_EQ(cut.height, 100u);
  // Both corners and an inner point are compared, so a shifted origin or a wrong row length shows:
  // (199, 99) in the cut is (299, 149) in the capture.
  EXPECT_EQ(at(cut, 0, 0), at(capture, 100, 50));
  EXPECT_EQ(at(cut, 199, 99), at(capture, 299, 149));
  EXPECT_EQ(at(cut, 57, 31), at(capture, 157, 81));
  const Image edge = image::crop(capture, {3000, 1960, 100, 100});
  EXPECT_EQ(edge.width, 24u);
  EXPECT_EQ(edge.height, 4u);
  EXPECT_EQ(at(edge, 23, 3), at(capture, 3023, 1963));
  const Image outside = image::crop(capture, {4000, 0, 10, 10});
  EXPECT_EQ(outside.width, 0u);
  EXPECT_TRUE(outside.rgba.empty());
}

// The first row by hand: the result's alpha is 64 + 128 * 191 / 255 = 159.87, stored as 159. Green
// is 150 * 95.87 / 159.87 = 89.95, stored as 89, so fractions are dropped, not rounded.
TEST(ImageOverlay, BlendsSourceOverAndClipsToThePicture) {
  struct Case {
    Pixel bottom, top, expected;
  } cases[] = {
      {{100, 150, 200, 128}, {255, 0, 0, 64}, {162, 89, 119, 159}},
      {{100, 150, 200, 128}, {255, 0, 0, 0}, {100, 150, 200, 128}},    // transparent keeps
      {{100, 150, 200, 128}, {1, 2, 3, 255}, {1, 2, 3, 255}},          // opaque replaces
      {{0, 0, 0, 0}, {9, 8, 7, 0}, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    // blend_pixel writes its result into the first argument, so it works on a copy of the const
    // row.
    Pixel p = c.bottom;
    image::blend_pixel(p.data(), c.top.data());
    EXPECT_EQ(p, c.expected) << int(c.top[3]);
  }

  // A mask larger than the picture is clipped; a smaller one covers its own area.
  Image picture = filled(4, 3, {10, 20, 30, 255});
  image::overlay(picture, filled(6, 6, {1, 2, 3, 255}));
  EXPECT_EQ(picture.rgba, filled(4, 3, {1, 2, 3, 255}).rgba);
  Image small = filled(4, 3, {10, 20, 30, 255});
  image::overlay(small, filled(2, 1, {1, 2, 3, 255}));
  EXPECT_EQ(at(small, 1, 0), (Pixel{1, 2, 3, 255}));
  // The first pixels to the right of and below the 2 by 1 mask must keep their colour.
  EXPECT_EQ(at(small, 2, 0), (Pixel{10, 20, 30, 255}));
  EXPECT_EQ(at(small, 0, 1), (Pixel{10, 20, 30, 255}));
}

TEST(ImageThumbnail, FitsTheBoxAndKeepsThePicture) {
  struct Case {
    std::uint32_t w, h, tw, th;
  } cases[] = {
      {4000, 1000, 228, 57}, {1, 1000, 1, 176}, {100, 50, 228, 114},
      {228, 176, 228, 176},  {1000, 1, 228, 1}, {3024, 1964, 228, 148},
  };
  // The smaller of the two ratios decides. For 4000 by 1000 it is 228 / 4000 = 0.057, giving 228
  // by 57; for 1000 by 1 the height would be 0.228 and is held at 1.
  for (const auto& c : cases) {
    EXPECT_EQ(image::fit_size(c.w, c.h, 228, 176), (image::Size{c.tw, c.th})) << c.w << "x" << c.h;
  }

  // Shrinking and enlarging: the exact size, and each half keeps its colour.
  for (auto [w, h] : {std::pair{4000u, 1000u}, std::pair{100u, 50u}}) {
    Image two = filled(w, h, {200, 10, 10, 255});
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = w / 2; x < w; ++x) {
        // Green is left alone because both halves have 10 there.
        auto* p = two.rgba.data() + (static_cast<std::size_t>(y) * w + x) * 4;
        p[0] = 10, p[2] = 200, p[3] = 128;
      }
    const auto size = image::fit_size(w, h, 228, 176);
    auto thumb = image::thumbnail(two, size);
    ASSERT_TRUE(thumb) << thumb.error();
    EXPECT_EQ(thumb->width, size.width);
    EXPECT_EQ(thumb->height, size.height);
    EXPECT_EQ(at(*thumb, 2, 2), (Pixel{200, 10, 10, 255})) << w;
    // Three pixels in from the far corner, well away from the seam in the middle, so the two
    // colours have not mixed. The half-transparent side may be off by one per channel.
    const Pixel right = at(*thumb, size.width - 3, size.height - 3);
    EXPECT_NEAR(right[0], 10, 1) << w;
    EXPECT_NEAR(right[2], 200, 1) << w;
    EXPECT_NEAR(right[3], 128, 1) << w;
  }
}

TEST(ImageGrey, UsesTheIntegerLumaWeights) {
  struct Case {
    Pixel in;
    std::uint8_t luma;
  } cases[] = {
      {{255, 0, 0, 255}, 54},    {{0, 255, 0, 255}, 182}, {{0, 0, 255, 255}, 18},
      {{255, 255, 255, 0}, 255}, {{10, 20, 30, 7}, 18},   {{1, 1, 1, 255}, 1},
  };
  // Alpha has no influence: white with alpha 0 still gives 255. The three pure colours give 54,
  // 182 and 18, which add up to 254, so white reaches 255 only if the weighted sum is made before
  // the fraction is dropped.
  for (const auto& c : cases) {
    auto grey = image::to_grey(filled(1, 1, c.in));
    ASSERT_EQ(grey.luma.size(), 1u);
    EXPECT_EQ(grey.luma[0], c.luma) << int(c.in[0]) << "," << int(c.in[1]) << "," << int(c.in[2]);
  }
}

}  // namespace
