// Device frames without effects: the table, the geometry of both roads, the
// rounded corners, exact scaling and laying pictures at signed offsets.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "utils/image/codec.h"
#include "utils/image/pixels.h"
#include "utils/wrap.h"

namespace {
namespace wrap = vr_screenshot_lib::utils::wrap;
namespace image = vr_screenshot_lib::utils::image;

// The name must be in the table: the pointer is dereferenced even after the expectation has
// failed.
const wrap::WrapModel& model(const char* name) {
  const auto* m = wrap::find_wrap_model(name);
  EXPECT_NE(m, nullptr) << name;
  return *m;
}

// The buffer is tightly packed, four bytes per pixel in the order red, green, blue, alpha, with no
// padding between rows; at() relies on that.
image::Image solid(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> px) {
  image::Image img;
  img.width = w;
  img.height = h;
  img.rgba.resize(static_cast<std::size_t>(w) * h * 4);
  for (std::size_t i = 0; i < img.rgba.size(); i += 4) std::copy(px.begin(), px.end(), img.rgba.begin() + i);
  return img;
}

// Indexes without a bounds check, so tests ASSERT the size of a result before they look at its
// pixels.
const std::uint8_t* at(const image::Image& img, std::uint32_t x, std::uint32_t y) {
  return &img.rgba[(static_cast<std::size_t>(y) * img.width + x) * 4];
}

TEST(WrapTable, NamesMatchExactlyAndOnlyOneComponentIsAName) {
  EXPECT_EQ(wrap::WRAP_MODELS.size(), 15u);
  EXPECT_EQ(wrap::find_wrap_model("iPhone16ProMax.png")->screen_height, 768.38);
  for (const char* absent : {"iphone16promax.png", "iPhone16ProMax", "iPhone16ProMax.png ", "", "Nope.png"})
    EXPECT_EQ(wrap::find_wrap_model(absent), nullptr) << absent;

  // The check concerns the form of the name, not the table, so "Nope.png" passes. "..x.png" passes
  // as well, since only the whole names "." and ".." are special. The last entry gives its length,
  // 7, because a string built from the literal alone would end at the NUL and become the valid
  // name "a".
  const std::pair<std::string, bool> names[] = {
      {"MacBookPro14.png", true}, {"Nope.png", true},  {"..x.png", true},          {"../x.png", false},
      {"a/b.png", false},         {"..", false},       {".", false},               {"", false},
      {"/", false},               {std::string("a\0b.png", 7), false},
  };
  for (const auto& [name, ok] : names) EXPECT_EQ(wrap::is_file_name_component(name), ok) << name;
  EXPECT_EQ(wrap::wrapper_url("https://h/va-dorozirodi/static", "XDR.png"),
            "https://h/va-dorozirodi/static/wrappers/XDR.png");
}

TEST(WrapGeometry, ConversionsCutTowardZeroAndClampIntoTheType) {
  // C++ leaves the conversion of NaN or an out-of-range double to an integer undefined, so the
  // helpers must settle these inputs themselves: NaN gives 0 and large values stop at the type's
  // limits.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(wrap::truncate_u32(3.99), 3u);
  EXPECT_EQ(wrap::truncate_u32(-0.5), 0u);
  EXPECT_EQ(wrap::truncate_u32(-7), 0u);
  EXPECT_EQ(wrap::truncate_u32(5e9), 4294967295u);
  EXPECT_EQ(wrap::truncate_u32(nan), 0u);
  EXPECT_EQ(wrap::truncate_i32(-3.7), -3);
  EXPECT_EQ(wrap::truncate_i32(-3e9), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(wrap::truncate_i32(3e9), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(wrap::truncate_i64(1e300), std::numeric_limits<std::int64_t>::max());
  // Rounds up where the truncating helpers cut: 1607.14 becomes 1608, while a whole number such as
  // 708 stays. Negative input still ends at 0.
  EXPECT_EQ(wrap::ceil_u32(1607.14), 1608u);
  EXPECT_EQ(wrap::ceil_u32(708.0), 708u);
  EXPECT_EQ(wrap::ceil_u32(-0.5), 0u);
  EXPECT_EQ(wrap::ceil_u32(1e12), 4294967295u);
}

TEST(WrapGeometry, ComputerFramesStretchTheMonitorIntoTheScreenArea) {
  struct Case {
    const char* name;
    double s;
    wrap::ComputerLayout want;
  };
  // Each result lists the screen area's size, the frame's size and the screen's offset in the
  // frame. MacBookPro14 at scale 2 doubles its scale 1 values exactly: 1512 × 982 becomes 3024 ×
  // 1964 and (193, 57) becomes (386, 114).
  const Case cases[] = {
      {"MacBookPro14.png", 2, {{3024, 1964}, {3800, 2400}, 386, 114}},
      {"MacBookPro14.png", 1, {{1512, 982}, {1900, 1200}, 193, 57}},
      {"iMac27.png", 2, {{5121, 2890}, {5624, 4530}, 253, 241}},
      {"iMac24.png", 1, {{2246, 1266}, {2400, 2100}, 75, 112}},
      {"MacBookPro13.png", 1.5, {{2158, 1347}, {2925, 1755}, 381, 164}},
  };
  for (const auto& c : cases) EXPECT_EQ(wrap::computer_layout(model(c.name), c.s), c.want) << c.name << " s=" << c.s;
}

TEST(WrapGeometry, PhoneFramesTakeTheScreenUnderThePanel) {
  // The panel is centred by halving the space left over on each axis, then moved by the monitor's
  // origin. For the second monitor x = 1512 + (1920 - 393.75) / 2, and y starts from the origin's
  // negative -40.
  const auto place = wrap::centred_panel(model("iPhone16ProMax.png"), 0, 0, 1512, 982);
  EXPECT_DOUBLE_EQ(place.x, 559.125);
  EXPECT_NEAR(place.y, 89.215, 1e-9);
  EXPECT_DOUBLE_EQ(place.width, 393.75);
  EXPECT_DOUBLE_EQ(place.height, 803.57);
  const auto second = wrap::centred_panel(model("iPhone16ProMax.png"), 1512, -40, 1920, 1080);
  EXPECT_DOUBLE_EQ(second.x, 1512 + 763.125);
  EXPECT_NEAR(second.y, -40 + 138.215, 1e-9);

  // The corner from physical pixels; the centre adds each half truncated.
  EXPECT_EQ(wrap::panel_points(1118.25, 178.43, 787.5, 1607.14, 2), (wrap::PanelPoints{559, 89, 755, 490}));
  // Cutting toward zero turns -10.5 into -10, not -11. The centre follows from that: -10 + 394 / 2
  // = 187 and 3 + 804 / 2 = 405.
  EXPECT_EQ(wrap::panel_points(-10.5, 3, 394, 804, 1), (wrap::PanelPoints{-10, 3, 187, 405}));

  struct Case {
    const char* name;
    double s;
    std::int64_t rx, ry;
    wrap::PhoneLayout want;
  };
  // Each result lists the canvas size, the crop's x, y, width and height, the corner radius, and
  // where the crop is laid. The crop's origin adds the truncated offset in points and then scales:
  // 2 × (559 + 19) = 1156. The laying offset is scaled before it is cut, which gives 39 at scale 2
  // rather than 2 × 19 = 38.
  const Case cases[] = {
      {"iPhone16ProMax.png", 2, 559, 89, {{788, 1608}, {1156, 212, 708, 1537}, 60, 39, 35}},
      {"iPhone16ProMax.png", 1, 559, 89, {{394, 804}, {578, 106, 354, 769}, 30, 19, 17}},
      {"ipadPro11.png", 2, 0, 0, {{1215, 1570}, {62, 58, 1087, 1450}, 20, 63, 59}},
      {"iPhone13ProMax.png", 3, 0, 0, {{1170, 2363}, {69, 66, 1032, 2232}, 90, 69, 66}},
      {"ipadPro13.png", 1, 10, 10, {{900, 698}, {47, 49, 826, 620}, 10, 37, 39}},
      // A computer frame on this road gets the tablets' corners.
      {"Dell.png", 1, 0, 0, {{1900, 1490}, {23, 23, 1853, 1043}, 10, 23, 23}},
      // Off the left and top edges: the crop starts at 0 and keeps its size.
      {"iPhone16ProMax.png", 1, -100, -30, {{394, 804}, {0, 0, 354, 769}, 30, 19, 17}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(wrap::phone_layout(model(c.name), c.s, c.rx, c.ry), c.want) << c.name << " s=" << c.s;
}

TEST(RoundCorners, CutsOutsideTheQuarterCirclesAndKeepsColour) {
  auto img = solid(10, 10, {10, 20, 30, 255});
  image::round_corners(img, 3);
  struct Px {
    std::uint32_t x, y;
    std::uint8_t alpha;
  };
  // For r = 3 the distance is measured from (3, 3), and a pixel goes when its square exceeds 9.
  // (0, 2) gives 9 + 1 = 10 and is cut, (1, 1) gives 8 and stays, and (3, 0) gives exactly 9 and
  // stays. The other corners mirror this: (7, 0) is cut like (2, 0).
  for (Px p : {Px{0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {7, 0, 0}, {9, 0, 0}, {0, 9, 0}, {9, 9, 0}, {1, 1, 255},
               {8, 1, 255}, {1, 8, 255}, {8, 8, 255}, {3, 0, 255}, {5, 5, 255}}) {
    EXPECT_EQ(at(img, p.x, p.y)[3], p.alpha) << p.x << "," << p.y;
    EXPECT_EQ(at(img, p.x, p.y)[0], 10) << "colour kept at " << p.x << "," << p.y;
  }
  auto same = solid(10, 10, {10, 20, 30, 255});
  auto untouched = same;
  // A radius of 0 must leave the picture as it is, byte for byte.
  image::round_corners(same, 0);
  EXPECT_EQ(same.rgba, untouched.rgba);

  // With r above the width there are no right-hand squares: the left ones
  // reach across the whole picture.
  auto narrow = solid(4, 20, {1, 2, 3, 255});
  image::round_corners(narrow, 5);
  EXPECT_EQ(at(narrow, 0, 0)[3], 0);
  EXPECT_EQ(at(narrow, 3, 0)[3], 0) << "(5 - 3)² + 5² > 5², in the top-left square";
  // One row lower the sum is (5 - 3)² + (5 - 1)² = 20, within 25, so the pixel stays.
  EXPECT_EQ(at(narrow, 3, 1)[3], 255);
  EXPECT_EQ(at(narrow, 3, 10)[3], 255);
  EXPECT_EQ(at(narrow, 3, 19)[3], 0);
}

TEST(Overlay, LaysAtSignedOffsetsAndClipsAtEveryEdge) {
  const auto top = solid(4, 3, {200, 0, 0, 255});
  struct Case {
    std::int64_t x, y;
    std::uint32_t covered;  // pixels of the 6 × 5 canvas that turn red
  };
  // At (-2, -1) two columns and two rows of the 4 × 3 picture remain, 4 pixels; at (4, 3) it is
  // again 2 × 2. At x = -4 and x = 6 the picture just misses the canvas. The last offset is -2^62,
  // whose low 32 bits are zero: narrowed to 32 bits it would become 0 and paint 12 pixels.
  for (Case c : {Case{0, 0, 12}, {-2, -1, 4}, {4, 3, 4}, {-4, 0, 0}, {6, 0, 0}, {1, 1, 12},
                 {std::numeric_limits<std::int64_t>::min() / 2, 0, 0}}) {
    auto canvas = solid(6, 5, {0, 0, 0, 0});
    image::overlay_at(canvas, top, c.x, c.y);
    std::uint32_t red = 0;
    for (std::uint32_t y = 0; y < 5; ++y)
      for (std::uint32_t x = 0; x < 6; ++x) {
        const bool in = static_cast<std::int64_t>(x) >= c.x && static_cast<std::int64_t>(x) < c.x + 4 &&
                        static_cast<std::int64_t>(y) >= c.y && static_cast<std::int64_t>(y) < c.y + 3;
        EXPECT_EQ(at(canvas, x, y)[0], in ? 200 : 0) << c.x << "," << c.y << " at " << x << "," << y;
        red += at(canvas, x, y)[0] == 200;
      }
    // The count is written out by hand in the table, so it also catches a mistake in the `in`
    // condition above.
    EXPECT_EQ(red, c.covered) << c.x << "," << c.y;
  }
}

TEST(ResizeExact, GivesExactlyTheSizeAskedFor) {
  // A fixed seed repeats the same sizes from run to run, so a failure can be reproduced.
  std::mt19937 rng(22);
  std::uniform_int_distribution<std::uint32_t> side(1, 700);
  for (int i = 0; i < 60; ++i) {
    const std::uint32_t w = side(rng), h = side(rng), tw = side(rng), th = side(rng);
    auto out = image::resize_exact(solid(w, h, {9, 99, 199, 255}), {tw, th});
    ASSERT_TRUE(out) << out.error();
    ASSERT_EQ(out->width, tw) << w << "x" << h << " -> " << tw << "x" << th;
    ASSERT_EQ(out->height, th) << w << "x" << h << " -> " << tw << "x" << th;
    // A picture of one colour must keep it through any scaling. Halving the size stays in range
    // even when a side is 1, since 1 / 2 is 0.
    EXPECT_EQ(at(*out, tw / 2, th / 2)[1], 99);
  }
  // Far reductions, each direction by its own factor.
  for (auto [w, h, tw, th] : {std::array<std::uint32_t, 4>{6000, 20, 7, 20}, {3, 5000, 3, 9}, {5121, 2890, 1, 1}}) {
    auto out = image::resize_exact(solid(w, h, {1, 2, 3, 255}), {tw, th});
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->width, tw);
    EXPECT_EQ(out->height, th);
  }
  // A target side of zero is answered with an error, not with an empty picture.
  EXPECT_FALSE(image::resize_exact(solid(4, 4, {0, 0, 0, 255}), {0, 3}));
}

TEST(ResizeExact, TransparentPixelsLendNoColour) {
  // Red opaque left half, transparent green right half: scaled, no pixel turns
  // green-tinted red, and the transparent side stays transparent.
  image::Image img = solid(64, 8, {0, 255, 0, 0});
  for (std::uint32_t y = 0; y < 8; ++y)
    for (std::uint32_t x = 0; x < 32; ++x) {
      auto* p = &img.rgba[(y * 64 + x) * 4];
      p[0] = 255, p[1] = 0, p[2] = 0, p[3] = 255;
    }
  auto out = image::resize_exact(img, {150, 19});
  ASSERT_TRUE(out) << out.error();
  for (std::uint32_t x = 0; x < 150; ++x) {
    const auto* p = at(*out, x, 9);
    // Scaling has to weight colours by alpha, or the green hidden in the transparent half would
    // mix into the red at the border. Pixels with alpha of 8 or less are left out, as their colour
    // is barely visible.
    if (p[3] > 8) EXPECT_LE(p[1], 8) << "green bled in at x=" << x << " alpha " << int(p[3]);
  }
  // The border falls near column 32 × 150 / 64 = 75, so both outermost columns lie far from any
  // blending and must keep their alpha exactly.
  EXPECT_EQ(at(*out, 149, 9)[3], 0);
  EXPECT_EQ(at(*out, 0, 9)[3], 255);
}

TEST(Compose, ComputerRoadLaysTheCaptureUnderTheFittedFrame) {
  // A 40 × 20 monitor into a 100 × 60 frame at scale 1 with the screen at
  // (10, 5) and 60 × 30; the frame picture's aspect differs (100 × 50), so a
  // transparent strip stays at the bottom.
  const wrap::ComputerLayout layout{{60, 30}, {100, 60}, 10, 5};
  image::Image frame = solid(100, 50, {50, 50, 50, 255});
  // Clears the alpha over columns 10 to 69 and rows 5 to 34, the very area where the layout puts
  // the stretched capture.
  for (std::uint32_t y = 5; y < 35; ++y)
    for (std::uint32_t x = 10; x < 70; ++x) frame.rgba[(y * 100 + x) * 4 + 3] = 0;
  bool loaded_after_capture = false;
  // The frame is handed over as a function that may fail, not as a finished picture. The flag
  // shows that compose_computer called it.
  auto out = wrap::compose_computer(solid(40, 20, {0, 0, 255, 255}), [&] {
    loaded_after_capture = true;
    return fw::Result<image::Image>(frame);
  }, layout);
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(loaded_after_capture);
  ASSERT_EQ(out->width, 100u);
  ASSERT_EQ(out->height, 60u);
  // The 40 × 20 capture is stretched to 60 × 30 and laid at (10, 5), so (40, 20) is inside it. The
  // frame fills rows 0 to 49 at its own aspect, which leaves row 57 to neither layer.
  EXPECT_EQ(at(*out, 40, 20)[2], 255) << "the capture shows through the screen area";
  EXPECT_EQ(at(*out, 2, 2)[0], 50) << "the frame is the top layer";
  EXPECT_EQ(at(*out, 50, 57)[3], 0) << "transparent where neither covers";
}

TEST(Compose, PhoneRoadTakesTheScreenUnderThePanelAtItsOwnSize) {
  // A capture where each pixel names its place.
  image::Image screen = solid(200, 100, {0, 0, 0, 255});
  for (std::uint32_t y = 0; y < 100; ++y)
    for (std::uint32_t x = 0; x < 200; ++x) {
      auto* p = &screen.rgba[(y * 200 + x) * 4];
      // Red holds the column and green the row. The casts lose nothing, as 199 and 99 fit into a
      // byte.
      p[0] = static_cast<std::uint8_t>(x), p[1] = static_cast<std::uint8_t>(y);
    }
  // The crop reaches past the capture's right and bottom edges: it is cut to
  // 30 × 20 there and laid at the usual place.
  wrap::PhoneLayout layout{{50, 40}, {170, 80, 40, 30}, 4, 5, 5};
  auto frame = solid(25, 20, {0, 0, 0, 0});  // transparent, stretched to 50 × 40
  auto out = wrap::compose_phone(screen, frame, layout);
  ASSERT_TRUE(out) << out.error();
  ASSERT_EQ(out->width, 50u);
  ASSERT_EQ(out->height, 40u);
  // Output (15, 15) is (10, 10) within the crop, which begins at (170, 80) on the screen: red 180,
  // green 90.
  EXPECT_EQ(at(*out, 5 + 10, 5 + 10)[0], 180);
  EXPECT_EQ(at(*out, 5 + 10, 5 + 10)[1], 90);
  EXPECT_EQ(at(*out, 5, 5)[3], 0) << "the crop's corner is cut";
  // The cut crop is 200 - 170 = 30 wide, so column 29 is its last and shows screen column 199. Row
  // 10 is away from the rounded corners, whose radius is 4. One column further the canvas is still
  // transparent.
  EXPECT_EQ(at(*out, 5 + 29, 5 + 10)[0], 199);
  EXPECT_EQ(at(*out, 5 + 30, 5 + 10)[3], 0) << "nothing right of the cut crop";
  EXPECT_EQ(at(*out, 5 + 10, 5 + 20)[3], 0) << "nothing below it";
}

}  // namespace
