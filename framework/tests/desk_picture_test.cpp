// Monitors cut out of a picture of the whole desk, and the capture moments
// that share one such picture.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <png.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/desk_picture.h"
#include "common/session_type.h"
#include "framework/capture.h"
#include "framework/png.h"

namespace {
using fw::detail::DeskCut;
using fw::detail::DeskPicture;

fw::Monitor mon(std::uint32_t id, int x, int y, std::uint32_t w, std::uint32_t h, double scale = 1) {
  fw::Monitor m;
  m.id = id;
  m.x = x;
  m.y = y;
  m.width = w;
  m.height = h;
  m.scale_factor = scale;
  return m;
}

TEST(DeskPicture, EachMonitorLiesAtItsPlaceInThePictureAndKeepsItsOwnPixels) {
  struct Case {
    const char* name;
    std::uint32_t pw, ph;
    std::vector<fw::Monitor> monitors;
    std::uint32_t id;
    DeskCut want;
  } cases[] = {
      {"one monitor", 1920, 1080, {mon(1, 0, 0, 1920, 1080)}, 1, {0, 0, 1920, 1080, 1920, 1080}},
      // sway's two outputs side by side, the second shorter: 3520 x 1080.
      {"the right one of two", 3520, 1080, {mon(1, 0, 0, 1920, 1080), mon(2, 1920, 0, 1600, 900)}, 2,
       {1920, 0, 1600, 900, 1600, 900}},
      {"the left one of two", 3520, 1080, {mon(1, 0, 0, 1920, 1080), mon(2, 1920, 0, 1600, 900)}, 1,
       {0, 0, 1920, 1080, 1920, 1080}},
      // The desk does not start at 0, 0: offsets count from its corner.
      {"a desk left of and above the origin", 2600, 1000, {mon(1, -1000, -200, 1000, 800), mon(2, 0, 0, 1600, 800)}, 2,
       {1000, 200, 1600, 800, 1600, 800}},
      {"stacked", 1280, 1600, {mon(1, 0, 0, 1280, 800), mon(2, 0, 800, 1280, 800)}, 2, {0, 800, 1280, 800, 1280, 800}},
      // A scale-2 monitor beside a scale-1 one: the desk is drawn at 2, the
      // scale-1 monitor twice its size there, its frame its own size.
      {"scale 2 beside scale 1: the scale-2 one", 5120, 1600, {mon(1, 0, 0, 1280, 800, 2), mon(2, 1280, 0, 1280, 800)}, 1,
       {0, 0, 2560, 1600, 2560, 1600}},
      {"scale 2 beside scale 1: the scale-1 one", 5120, 1600, {mon(1, 0, 0, 1280, 800, 2), mon(2, 1280, 0, 1280, 800)}, 2,
       {2560, 0, 2560, 1600, 1280, 800}},
      // A desk drawn at 1 although a monitor has scale 2: its frame is still
      // its physical size, enlarged from fewer pixels.
      {"a picture at a lower scale", 1280, 800, {mon(1, 0, 0, 1280, 800, 2)}, 1, {0, 0, 1280, 800, 2560, 1600}},
      // Fractional layouts round to the nearest pixel, clamped to the picture.
      {"a fractional factor", 2400, 750, {mon(1, 0, 0, 1000, 500), mon(2, 1000, 0, 600, 300)}, 2,
       {1500, 0, 900, 450, 600, 300}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cut = fw::detail::cut_for(c.pw, c.ph, c.monitors, c.id);
    ASSERT_TRUE(cut) << cut.error();
    EXPECT_EQ(cut->x, c.want.x);
    EXPECT_EQ(cut->y, c.want.y);
    EXPECT_EQ(cut->width, c.want.width);
    EXPECT_EQ(cut->height, c.want.height);
    EXPECT_EQ(cut->frame_width, c.want.frame_width);
    EXPECT_EQ(cut->frame_height, c.want.frame_height);
  }
}

TEST(DeskPicture, APictureThatDoesNotFitTheLayoutIsAnError) {
  struct Case {
    const char* name;
    std::uint32_t pw, ph;
    std::vector<fw::Monitor> monitors;
    std::uint32_t id;
    const char* says;
  } cases[] = {
      // One monitor's worth when the desk has two: cutting would give the
      // second monitor the first one's pixels.
      {"only the first monitor", 1920, 1080, {mon(1, 0, 0, 1920, 1080), mon(2, 1920, 0, 1600, 900)}, 2,
       "does not fit the monitors' layout"},
      {"stretched", 1920, 1200, {mon(1, 0, 0, 1920, 1080)}, 1, "does not fit"},
      {"empty", 0, 0, {mon(1, 0, 0, 1920, 1080)}, 1, "empty"},
      {"an unknown id", 1920, 1080, {mon(1, 0, 0, 1920, 1080)}, 9, "no monitor"},
      {"a monitor with no area", 1920, 1080, {mon(1, 0, 0, 1920, 1080), mon(2, 1920, 0, 0, 0)}, 2, "no monitor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cut = fw::detail::cut_for(c.pw, c.ph, c.monitors, c.id);
    ASSERT_FALSE(cut);
    EXPECT_NE(cut.error().find(c.says), std::string::npos) << cut.error();
  }
}

// A picture whose every pixel tells its place: (x, y, x ^ y).
DeskPicture numbered(std::uint32_t w, std::uint32_t h) {
  DeskPicture p{w, h, {}};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      p.rgba.insert(p.rgba.end(), {std::uint8_t(x), std::uint8_t(y), std::uint8_t(x ^ y), 200});
  return p;
}

std::array<int, 4> at(const fw::CapturedFrame& f, std::uint32_t x, std::uint32_t y) {
  const auto* p = &f.rgba[(static_cast<std::size_t>(y) * f.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

TEST(DeskPicture, TheCutHoldsThePicturesPixelsOpaque) {
  const auto picture = numbered(40, 20);
  struct Case {
    const char* name;
    DeskCut cut;
    std::vector<std::pair<std::array<std::uint32_t, 2>, std::array<int, 4>>> pixels;  // frame place, colour
  } cases[] = {
      {"the same size: a copy", {10, 5, 30, 15, 30, 15}, {{{0, 0}, {10, 5, 10 ^ 5, 255}}, {{29, 14}, {39, 19, 39 ^ 19, 255}}}},
      // Blocks of 2 x 2: the average of (x, y), (x+1, y), (x, y+1), (x+1, y+1), rounded.
      {"half the size: blocks averaged", {0, 0, 40, 20, 20, 10},
       {{{0, 0}, {1, 1, (0 + 1 + 1 + 0 + 2) / 4, 255}}, {{19, 9}, {39, 19, ((38 ^ 18) + (39 ^ 18) + (38 ^ 19) + (39 ^ 19) + 2) / 4, 255}}}},
      // Twice the size: each pixel twice across and down.
      {"twice the size: the nearest pixel", {4, 2, 10, 5, 20, 10},
       {{{0, 0}, {4, 2, 4 ^ 2, 255}}, {{1, 1}, {4, 2, 4 ^ 2, 255}}, {{2, 0}, {5, 2, 5 ^ 2, 255}}, {{19, 9}, {13, 6, 13 ^ 6, 255}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = fw::detail::cut_out(picture, c.cut);
    ASSERT_EQ(f.width, c.cut.frame_width);
    ASSERT_EQ(f.height, c.cut.frame_height);
    ASSERT_EQ(f.rgba.size(), std::size_t{f.width} * f.height * 4);
    for (const auto& [place, colour] : c.pixels) EXPECT_EQ(at(f, place[0], place[1]), colour) << place[0] << "," << place[1];
  }
}

// Whatever the file's colour type and depth, opaque RGBA rows: a screen has
// no see-through pixels, so an alpha channel or a tRNS chunk is dropped.
TEST(DeskPicture, PngFilesDecodeToOpaquePixelsAndBadOnesAreErrors) {
  const auto picture = numbered(7, 3);  // alpha 200
  std::vector<std::uint8_t> opaque = picture.rgba;
  for (std::size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
  // Each pixel as libpng writes it in `format`, and the RGBA it reads back as.
  auto gray_of = [](const std::uint8_t* p) { return p[1]; };  // the rows below are grey where it matters
  struct Case {
    const char* name;
    png_uint_32 format;
    int channels;
  } cases[] = {
      {"RGBA", PNG_FORMAT_RGBA, 4},
      {"RGB", PNG_FORMAT_RGB, 3},
      {"grey", PNG_FORMAT_GRAY, 1},
      {"grey and alpha", PNG_FORMAT_GA, 2},
      {"a palette with tRNS", PNG_FORMAT_RGBA | PNG_FORMAT_FLAG_COLORMAP, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> in, want;
    for (std::size_t i = 0; i < picture.rgba.size(); i += 4) {
      const std::uint8_t* p = &picture.rgba[i];
      const std::uint8_t g = gray_of(p);
      if (c.channels >= 3) {
        in.insert(in.end(), p, p + c.channels);
        want.insert(want.end(), {p[0], p[1], p[2], 255});
      } else {
        in.push_back(g);
        if (c.channels == 2) in.push_back(p[3]);
        want.insert(want.end(), {g, g, g, 255});
      }
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = picture.width;
    image.height = picture.height;
    image.format = c.format;
    std::vector<std::uint8_t> colormap;
    if (c.format & PNG_FORMAT_FLAG_COLORMAP) {
      // Each pixel its own palette entry, alpha 200 (a tRNS chunk).
      image.colormap_entries = picture.width * picture.height;
      colormap = picture.rgba;
      in.clear();
      for (std::uint32_t i = 0; i < image.colormap_entries; ++i) in.push_back(static_cast<std::uint8_t>(i));
    }
    png_alloc_size_t size = 0;
    ASSERT_TRUE(png_image_write_get_memory_size(image, size, 0, in.data(), 0, colormap.empty() ? nullptr : colormap.data()));
    std::string png(size, '\0');
    ASSERT_TRUE(png_image_write_to_memory(&image, png.data(), &size, 0, in.data(), 0, colormap.empty() ? nullptr : colormap.data()))
        << image.message;
    png.resize(size);
    auto back = fw::detail::decode_png(png);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->width, 7u);
    EXPECT_EQ(back->height, 3u);
    EXPECT_EQ(back->rgba, want);
  }

  auto png = fw::encode_png_rgba(picture.rgba.data(), 7, 3, 6);
  ASSERT_TRUE(png) << png.error();
  auto back = fw::detail::decode_png(*png);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->rgba, opaque);
  std::string flipped = *png;
  flipped[flipped.size() / 2] ^= 0x10;  // inside the compressed pixels: the chunk's CRC no longer fits
  for (const std::string bad : {std::string(), std::string("GIF89a not a png"), png->substr(0, png->size() / 2),
                                png->substr(0, 8), flipped}) {
    auto r = fw::detail::decode_png(bad);
    EXPECT_FALSE(r) << bad.size() << " bytes";
  }
}

namespace {

// A PNG of `rgba` (w x h) as RGB or RGBA rows, every row under one filter.
std::string png_with_filter(const std::vector<std::uint8_t>& rgba, std::uint32_t w, std::uint32_t h, bool alpha,
                            int filter) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<std::vector<std::uint8_t>> rows(h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < (alpha ? 4 : 3); ++c) rows[y].push_back(rgba[(std::size_t{y} * w + x) * 4 + c]);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(
      png, &out, [](png_structp p, png_bytep data, png_size_t n) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), n);
      },
      nullptr);
  png_set_IHDR(png, info, w, h, 8, alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, 0, filter);
  png_write_info(png, info);
  for (auto& row : rows) png_write_row(png, row.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// The chunk at `at` with its CRC made right again.
void fix_crc(std::string& png, std::size_t at) {
  const auto* b = reinterpret_cast<const unsigned char*>(png.data());
  const std::uint32_t length = std::uint32_t{b[at]} << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
  const std::uint32_t crc = libdeflate_crc32(0, png.data() + at + 4, 4 + std::size_t{length});
  for (int i = 0; i < 4; ++i) png[at + 8 + length + i] = static_cast<char>(crc >> (24 - 8 * i));
}

}  // namespace

// The rows under each of the five filters, in RGB and in RGBA, come back as
// they were drawn; rows that do not fill the header's size are an error.
TEST(DeskPicture, EveryRowFilterDecodes) {
  const std::uint32_t w = 33, h = 9;
  std::vector<std::uint8_t> rgba;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      rgba.insert(rgba.end(), {std::uint8_t(x * 7 + y * 31), std::uint8_t(255 - x * y), std::uint8_t((x ^ y) * 13),
                               std::uint8_t(x * 5)});
  std::vector<std::uint8_t> opaque = rgba;
  for (std::size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
  const std::pair<const char*, int> filters[] = {{"none", PNG_FILTER_NONE}, {"sub", PNG_FILTER_SUB},
                                                 {"up", PNG_FILTER_UP},     {"average", PNG_FILTER_AVG},
                                                 {"Paeth", PNG_FILTER_PAETH}, {"chosen by row", PNG_ALL_FILTERS}};
  for (bool alpha : {false, true})
    for (const auto& [name, filter] : filters) {
      SCOPED_TRACE(std::string(name) + (alpha ? ", RGBA" : ", RGB"));
      const std::string png = png_with_filter(rgba, w, h, alpha, filter);
      ASSERT_FALSE(png.empty());
      auto back = fw::detail::decode_png(png);
      ASSERT_TRUE(back) << back.error();
      EXPECT_EQ(back->width, w);
      EXPECT_EQ(back->height, h);
      EXPECT_EQ(back->rgba, opaque);
    }
  // The header says one row more than the compressed rows hold, its CRC right.
  std::string taller = png_with_filter(rgba, w, h, true, PNG_FILTER_PAETH);
  taller[16 + 7] = static_cast<char>(h + 1);
  fix_crc(taller, 8);
  auto r = fw::detail::decode_png(taller);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("the desk picture"), std::string::npos) << r.error();
}

// One monitor's whole picture, held by nobody else, becomes its frame as it
// is; held by another too (the next monitor's cut), it is copied and stays.
TEST(DeskPicture, AWholePictureOfOurOwnBecomesTheFrameWithoutACopy) {
  const DeskCut whole{0, 0, 40, 20, 40, 20};
  auto mine = std::make_shared<DeskPicture>(numbered(40, 20));
  for (std::size_t i = 3; i < mine->rgba.size(); i += 4) mine->rgba[i] = 255;
  const std::vector<std::uint8_t> pixels = mine->rgba;
  const std::uint8_t* where = mine->rgba.data();
  auto kept = fw::detail::cut_out(std::move(mine), whole);
  EXPECT_EQ(kept.rgba.data(), where) << "no copy";
  EXPECT_EQ(kept.rgba, pixels);

  auto shared = std::make_shared<DeskPicture>(numbered(40, 20));
  auto other = shared;
  auto copied = fw::detail::cut_out(shared, whole);
  EXPECT_EQ(other->rgba.size(), pixels.size()) << "the other holder's picture stays whole";
  EXPECT_NE(copied.rgba.data(), other->rgba.data());
  EXPECT_EQ(copied.rgba, pixels);
  // A part of the picture is always a copy.
  auto part = fw::detail::cut_out(std::make_shared<DeskPicture>(numbered(40, 20)), DeskCut{0, 0, 20, 20, 20, 20});
  EXPECT_EQ(part.width, 20u);
  EXPECT_EQ(part.rgba.size(), std::size_t{20} * 20 * 4);
}

// A portal stand-in that counts its calls and answers a picture named by
// its call's number.
struct CountingCall {
  std::atomic<int> calls{0};
  std::chrono::milliseconds takes{0};
  bool fails = false;
  fw::Result<DeskPicture> operator()() {
    const int n = ++calls;
    std::this_thread::sleep_for(takes);
    if (fails) return fw::Error{fw::capture_unavailable_error("no portal")};
    return DeskPicture{static_cast<std::uint32_t>(n), 1, {}};
  }
};

TEST(DeskShots, TheMonitorsOfOneMomentShareOneCall) {
  fw::detail::DeskShots shots(std::chrono::minutes(1));
  CountingCall call;
  auto take = [&](std::uint32_t id) {
    auto r = shots.picture_for(id, [&] { return call(); });
    EXPECT_TRUE(r);
    return r ? static_cast<int>((*r)->width) : -1;
  };
  EXPECT_EQ(take(1), 1);
  EXPECT_EQ(take(2), 1);  // the second monitor of the same moment
  EXPECT_EQ(call.calls.load(), 1);
  // A monitor asked for again is a new moment: a new call, which the other
  // monitor then shares.
  EXPECT_EQ(take(1), 2);
  EXPECT_EQ(take(2), 2);
  EXPECT_EQ(call.calls.load(), 2);
  // Once every monitor has had its share the picture goes: the next request
  // asks anew, even for a monitor not served yet.
  EXPECT_EQ(take(1), 3);
  shots.forget_if_served({1, 2});
  EXPECT_EQ(take(2), 3);  // 2 not served yet: kept
  shots.forget_if_served({1, 2});
  EXPECT_EQ(take(3), 4);
}

TEST(DeskShots, AnOldPictureServesNobody) {
  fw::detail::DeskShots shots(std::chrono::milliseconds(0));
  CountingCall call;
  ASSERT_TRUE(shots.picture_for(1, [&] { return call(); }));
  ASSERT_TRUE(shots.picture_for(2, [&] { return call(); }));
  EXPECT_EQ(call.calls.load(), 2);
}

TEST(DeskShots, RequestsDuringACallWaitForItAndShareItsAnswerOrItsFailure) {
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "failing" : "answering");
    fw::detail::DeskShots shots(std::chrono::minutes(1));
    CountingCall call;
    call.takes = std::chrono::milliseconds(300);
    call.fails = fails;
    auto first = std::async(std::launch::async, [&] { return shots.picture_for(1, [&] { return call(); }); });
    while (call.calls.load() == 0) std::this_thread::yield();
    auto second = shots.picture_for(2, [&] { return call(); });
    auto one = first.get();
    EXPECT_EQ(call.calls.load(), 1);
    EXPECT_EQ(static_cast<bool>(one), !fails);
    EXPECT_EQ(static_cast<bool>(second), !fails);
    if (fails) {
      EXPECT_EQ(fw::capture_refusal(second.error()), fw::CaptureRefusal::Unavailable);
      // A failure is not handed to a later request: it asks again.
      call.takes = std::chrono::milliseconds(0);
      call.fails = false;
      EXPECT_TRUE(shots.picture_for(2, [&] { return call(); }));
      EXPECT_EQ(call.calls.load(), 2);
    }
  }
}

TEST(CaptureRefusal, TheRefusalsAreToldApartAlsoInsideALongerText) {
  struct Case {
    std::string error;
    fw::CaptureRefusal want;
  } cases[] = {
      {fw::capture_denied_error("response 2"), fw::CaptureRefusal::Denied},
      {"cannot capture monitor 7: " + fw::capture_denied_error("response 1"), fw::CaptureRefusal::Denied},
      {fw::capture_unavailable_error("no portal"), fw::CaptureRefusal::Unavailable},
      {"XGetImage failed (X error 8)", fw::CaptureRefusal::Other},
      {"", fw::CaptureRefusal::Other},
  };
  for (const auto& c : cases) EXPECT_EQ(fw::capture_refusal(c.error), c.want) << c.error;
}

TEST(SessionType, WaylandIsKnownByItsDisplayOrTheSessionType) {
  struct Case {
    const char* display;
    const char* type;
    bool wayland;
  } cases[] = {
      {nullptr, nullptr, false}, {"", nullptr, false},     {nullptr, "x11", false}, {"", "tty", false},
      {"wayland-0", nullptr, true}, {"wayland-1", "x11", true}, {nullptr, "wayland", true}, {"", "wayland", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fw::detail::wayland_session(c.display, c.type), c.wayland)
        << (c.display ? c.display : "<unset>") << " / " << (c.type ? c.type : "<unset>");
}

}  // namespace
