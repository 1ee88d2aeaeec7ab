// The image layer: region clamping, compositing, thumbnail sizes, Base64,
// greyscale, formats by extension, atomic writes and the decoded-size cap.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "test_app.h"
#include "utils/image.h"
#include "utils/transform.h"

namespace {
namespace image = vr_screenshot_lib::utils::image;
namespace transform = vr_screenshot_lib::utils::transform;
using image::Image;
using image::Rect;
using Pixel = std::array<std::uint8_t, 4>;

// Every pixel tells where it is: R = x mod 256, G = y mod 256, B = the 256-blocks.
Image pattern(std::uint32_t w, std::uint32_t h) {
  Image img{w, h, {}};
  // The cast comes first so that the product is computed in size_t and not in 32 bits; the large
  // capture below takes 3024 * 1964 * 4 = 23756544 bytes.
  img.rgba.reserve(static_cast<std::size_t>(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      img.rgba.push_back(static_cast<std::uint8_t>(x % 256));
      img.rgba.push_back(static_cast<std::uint8_t>(y % 256));
      // Blue holds the column block in its low four bits and the row block in the high four, so
      // positions stay distinct up to 4096 by 4096. The pixel at (300, 149) has red 44, green 149
      // and blue 1.
      img.rgba.push_back(static_cast<std::uint8_t>(x / 256 + 16 * (y / 256)));
      // Gives 249 to 255, so nearly opaque but varying from one pixel to its neighbour.
      img.rgba.push_back(static_cast<std::uint8_t>(255 - (x + y) % 7));  // alpha survives too
    }
  return img;
}

Image filled(std::uint32_t w, std::uint32_t h, Pixel p) {
  Image img{w, h, {}};
  for (std::size_t i = 0; i < static_cast<std::size_t>(w) * h; ++i) img.rgba.insert(img.rgba.end(), p.begin(), p.end());
  return img;
}

// Reads without a bounds check, so x and y must lie inside the picture. Rows are packed without
// padding: (57, 31) in a picture 200 wide starts at byte (31 * 200 + 57) * 4 = 25028.
Pixel at(const Image& img, std::uint32_t x, std::uint32_t y) {
  const auto* p = img.rgba.data() + (static_cast<std::size_t>(y) * img.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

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
  // The last row asks for the largest u32 in both directions and must come back as the whole
  // picture.
  for (const auto& c : cases) {
    EXPECT_EQ(image::clamp_region(3024, 1964, c.asked), c.expected) << c.asked.x << "," << c.asked.y;
  }

  const Image capture = pattern(3024, 1964);
  const Image cut = image::crop(capture, {100, 50, 200, 100});
  ASSERT_EQ(cut.width, 200u);
  ASSERT_EQ(cut.height, 100u);
  EXPECT_EQ(at(cut, 0, 0), at(capture, 100, 50));
  EXPECT_EQ(at(cut, 199, 99), at(capture, 299, 149));
  EXPECT_EQ(at(cut, 57, 31), at(capture, 157, 81));
  // Cut on two sides at once: 3024 - 3000 = 24 columns and 1964 - 1960 = 4 rows remain, and the
  // last of them is the capture's own corner pixel.
  const Image edge = image::crop(capture, {3000, 1960, 100, 100});
  EXPECT_EQ(edge.width, 24u);
  EXPECT_EQ(edge.height, 4u);
  EXPECT_EQ(at(edge, 23, 3), at(capture, 3023, 1963));
  const Image outside = image::crop(capture, {4000, 0, 10, 10});
  // A region wholly outside is no error; it gives a picture without pixels, which callers have to
  // expect.
  EXPECT_EQ(outside.width, 0u);
  EXPECT_TRUE(outside.rgba.empty());
}

TEST(ImageOverlay, BlendsSourceOverAndClipsToThePicture) {
  struct Case {
    Pixel bottom, top, expected;
  } cases[] = {
      {{100, 150, 200, 128}, {255, 0, 0, 64}, {162, 89, 119, 159}},
      {{100, 150, 200, 128}, {255, 0, 0, 0}, {100, 150, 200, 128}},    // transparent keeps
      {{100, 150, 200, 128}, {1, 2, 3, 255}, {1, 2, 3, 255}},          // opaque replaces
      {{0, 0, 0, 0}, {9, 8, 7, 0}, {0, 0, 0, 0}},
  };
  // The last row has zero alpha on both sides, where dividing by the resulting alpha would be a
  // division by zero; the pixel must stay as it was.
  for (const auto& c : cases) {
    Pixel p = c.bottom;
    image::blend_pixel(p.data(), c.top.data());
    EXPECT_EQ(p, c.expected) << int(c.top[3]);
  }

  // A mask larger than the picture is clipped; a smaller one covers its own area.
  Image picture = filled(4, 3, {10, 20, 30, 255});
  // The mask is laid on from the top left corner: the 4 by 3 picture takes that part of the 6 by 6
  // mask and keeps its own size.
  image::overlay(picture, filled(6, 6, {1, 2, 3, 255}));
  EXPECT_EQ(picture.rgba, filled(4, 3, {1, 2, 3, 255}).rgba);
  Image small = filled(4, 3, {10, 20, 30, 255});
  image::overlay(small, filled(2, 1, {1, 2, 3, 255}));
  // (1, 0) is the last covered pixel; the next one in the row and the first one of the next row
  // prove that the mask's narrower rows do not run on.
  EXPECT_EQ(at(small, 1, 0), (Pixel{1, 2, 3, 255}));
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
  // The box is filled by enlarging too: 100 by 50 grows by 2.28 to 228 by 114. For 3024 by 1964
  // the width decides, and 1964 * 228 / 3024 = 148.08 becomes 148.
  for (const auto& c : cases) {
    EXPECT_EQ(image::fit_size(c.w, c.h, 228, 176), (image::Size{c.tw, c.th})) << c.w << "x" << c.h;
  }

  // Shrinking and enlarging: the exact size, and each half keeps its colour.
  for (auto [w, h] : {std::pair{4000u, 1000u}, std::pair{100u, 50u}}) {
    Image two = filled(w, h, {200, 10, 10, 255});
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = w / 2; x < w; ++x) {
        // Turns the right half blue and half transparent, so colour and alpha are both checked
        // after scaling.
        auto* p = two.rgba.data() + (static_cast<std::size_t>(y) * w + x) * 4;
        p[0] = 10, p[2] = 200, p[3] = 128;
      }
    const auto size = image::fit_size(w, h, 228, 176);
    auto thumb = image::thumbnail(two, size);
    ASSERT_TRUE(thumb) << thumb.error();
    EXPECT_EQ(thumb->width, size.width);
    EXPECT_EQ(thumb->height, size.height);
    // The opaque half must come through exactly, while the half with alpha 128 is given a
    // tolerance of one.
    EXPECT_EQ(at(*thumb, 2, 2), (Pixel{200, 10, 10, 255})) << w;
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
  // The rows fit weights of 0.2126, 0.7152 and 0.0722 with the fraction dropped: for {10, 20, 30}
  // that is 2.126 + 14.304 + 2.166 = 18.596, stored as 18. The {1, 1, 1} row checks that the
  // weights add up to a full one, as a slightly smaller sum would give 0.
  for (const auto& c : cases) {
    auto grey = image::to_grey(filled(1, 1, c.in));
    ASSERT_EQ(grey.luma.size(), 1u);
    EXPECT_EQ(grey.luma[0], c.luma) << int(c.in[0]) << "," << int(c.in[1]) << "," << int(c.in[2]);
  }
}

TEST(ImageBase64, EncodesStandardAndDecodesStrictly) {
  struct Good {
    // The last entry passes its length because the bytes contain a zero, at which a plain C string
    // would end; its text also needs the `/` of the standard alphabet.
    std::string bytes, text;
  } good[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {std::string("\xff\xfe\x00?", 4), "//4APw=="}};
  for (const auto& g : good) {
    EXPECT_EQ(image::base64_encode(g.bytes), g.text);
    auto back = image::base64_decode(g.text);
    ASSERT_TRUE(back) << g.text << ": " << back.error();
    EXPECT_EQ(*back, g.bytes);
  }
  // Refused are missing or surplus padding, whitespace, a `=` before the end and the URL-safe
  // characters `-` and `_`. "Zh==" and "Zm9=" have the right shape but leave bits set that belong
  // to no byte: `h` is 33, binary 100001, and its low four bits must be zero before "==".
  for (const char* bad : {"Zg", "Zg=", "Zh==", "Zm9=", "Zm9v\n", " Zm9v", "Zm 9v", "Zm9v====", "Zm=v", "Zm9-",
                          "Zm9_", "=Zm9"}) {
    EXPECT_FALSE(image::base64_decode(bad)) << bad;
  }
}

TEST(ImageBase64, APictureReadsAloneOrAsADataUrl) {
  const Image img = pattern(7, 5);
  auto text = transform::dynamic_image_to_base64(img);
  ASSERT_TRUE(text) << text.error();
  // The encoder returns bare Base64 with no data URL prefix; whoever needs a URL adds it.
  EXPECT_EQ(text->find(','), std::string::npos);
  for (const std::string& sent : {*text, "data:image/png;base64," + *text}) {
    auto back = transform::base64_to_dynamic_image(sent);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->width, 7u);
    EXPECT_EQ(back->rgba, img.rgba);
  }
  // A picture without pixels cannot be encoded, so the failure comes back as an error and not as
  // empty text.
  EXPECT_FALSE(transform::dynamic_image_to_base64(Image{}));
  // A prefix with nothing behind it counts as empty, and the space after the comma in the last
  // entry is not skipped.
  for (const std::string& bad : {std::string(), std::string("data:image/png;base64,"), std::string("bm90IGFuIGltYWdl"),
                                 "data:image/png;base64, " + *text}) {
    EXPECT_FALSE(transform::base64_to_dynamic_image(bad)) << bad;
  }
}

// A PNG whose header says `w` × `h` followed by a few bytes of image data:
// enough for a decoder to read the size, far from enough for the pixels.
std::string png_header_only(std::uint32_t w, std::uint32_t h) {
  // The checksum a PNG chunk ends with, computed bit by bit: it starts from all ones and is
  // inverted at the end. `0u - (c & 1u)` is either zero or all ones, so the polynomial is applied
  // just when the lowest bit is set.
  auto crc32 = [](const std::string& s) {
    std::uint32_t c = 0xffffffffu;
    // unsigned char matters: a byte such as 0x9c read as a signed char would be extended with ones
    // and disturb the upper bits of c.
    for (unsigned char ch : s) {
      c ^= ch;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return c ^ 0xffffffffu;
  };
  // PNG stores numbers with the highest byte first: 30000 is 0x7530 and becomes 00 00 75 30.
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  // The length counts the data alone, while the checksum covers the type and the data; mixing
  // these up would make the chunk invalid before its size is looked at.
  auto chunk = [&](const std::string& type, const std::string& data) {
    return be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(crc32(type + data));
  };
  // After the size come bit depth 8, colour type 6 (RGBA) and three zero bytes. The length 5 is
  // given because the string would otherwise end at the first zero.
  std::string ihdr = be32(w) + be32(h) + std::string("\x08\x06\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) +
         chunk("IDAT", std::string("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9)) + chunk("IEND", "");
}

TEST(ImageDecode, ARefusedSizeIsReadFromTheHeaderBeforeDecoding) {
  const std::string huge = png_header_only(30000, 30000);
  auto direct = image::decode_by_content(huge);
  ASSERT_FALSE(direct);
  // The size is written in the header and nowhere else in the test data, so finding it in the text
  // shows that the refusal came from reading it. Decoded as RGBA it would take 900 million pixels
  // of four bytes.
  EXPECT_NE(direct.error().find("30000x30000"), std::string::npos) << direct.error();
  // The same limit has to hold on the way in through a data URL.
  auto mask = transform::base64_to_dynamic_image("data:image/png;base64," + image::base64_encode(huge));
  ASSERT_FALSE(mask);
  EXPECT_NE(mask.error().find("pixels allowed"), std::string::npos) << mask.error();
  // A caller's own cap applies the same way.
  auto png = image::encode(pattern(20, 10), image::Format::Png);
  ASSERT_TRUE(png);
  // The cap counts pixels, not bytes, and is inclusive: 20 * 10 = 200 passes at 200 and fails at
  // 199.
  EXPECT_TRUE(image::decode(*png, image::Format::Png, 200));
  EXPECT_FALSE(image::decode(*png, image::Format::Png, 199));
}

TEST(ImageFiles, SaveChoosesTheFormatByExtensionAndWritesWholeFilesOnly) {
  const auto dir = tovik_test::make_temp_dir("image-files");
  const Image img = pattern(9, 6);
  struct Case {
    std::string name;
    bool saved;
    // False for GIF, which has no partial transparency, while the pattern's alpha runs from 249 to
    // 255; there just the size is compared.
    bool exact;         // decodes back to the same pixels
    std::string error;  // part of the failure text
  } cases[] = {
      {"a.png", true, true, ""},
      {"b.PNG", true, true, ""},
      {"c.webp", true, true, ""},
      {"d.tiff", true, true, ""},
      {"e.tif", true, true, ""},
      {"f.gif", true, false, ""},
      {"g.jpg", false, false, "cannot hold RGBA"},
      {"h.JPEG", false, false, "cannot hold RGBA"},
      {"noext", false, false, "no extension"},
      {".png", false, false, "no extension"},
      {"i.bmp", false, false, "not supported"},
      {"missing/j.png", false, false, "No such file"},
  };
  for (const auto& c : cases) {
    const auto path = (dir / c.name).string();
    auto r = image::save_file(img, path);
    ASSERT_EQ(r.ok(), c.saved) << c.name << ": " << r.error();
    // A refused save must not leave a file, not even an empty one. For the name ".png" this also
    // matters to the scan at the end, which fails on names that start with a dot.
    EXPECT_EQ(std::filesystem::exists(path), c.saved) << c.name;
    if (!c.saved) {
      EXPECT_NE(r.error().find(c.error), std::string::npos) << c.name << ": " << r.error();
      continue;
    }
    // Reads the file back by its extension, so the upper-case ".PNG" has to be understood by the
    // reader as well as by the writer.
    auto back = image::decode_file(path);
    ASSERT_TRUE(back) << c.name << ": " << back.error();
    EXPECT_EQ(back->width, 9u);
    EXPECT_EQ(back->height, 6u);
    if (c.exact) {
      EXPECT_EQ(back->rgba, img.rgba) << c.name;
    }
  }
  // The decoder follows the extension: PNG bytes under a ".jpg" name do not decode.
  std::filesystem::copy_file(dir / "a.png", dir / "k.jpg");
  EXPECT_FALSE(image::decode_file((dir / "k.jpg").string()));
  // A target that cannot be replaced (a folder) fails and leaves it as it was.
  std::filesystem::create_directory(dir / "l.png");
  EXPECT_FALSE(image::save_file(img, (dir / "l.png").string()));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "l.png"));
  // No temporary file is left behind by any of the writes above.
  for (const auto& e : std::filesystem::directory_iterator(dir))
    EXPECT_NE(e.path().filename().string().front(), '.') << e.path();
  std::filesystem::remove_all(dir);
}

TEST(ImageFiles, AFastPngRewrittenUnderTheSameNameIsReadAfresh) {
  const auto dir = tovik_test::make_temp_dir("image-fast");
  const auto path = (dir / "screenshot_bg_1.png").string();
  const Image first = pattern(31, 17);
  ASSERT_TRUE(image::write_png_fast(path, first.width, first.height, first.rgba.data()));
  auto a = image::decode_file(path);
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->rgba, first.rgba);
  // Same size but different in every pixel, since alpha is 4 here and at least 249 in the first
  // picture; a stale result from the first read could not pass.
  const Image second = filled(31, 17, {1, 2, 3, 4});
  ASSERT_TRUE(image::write_png_fast(path, second.width, second.height, second.rgba.data()));
  auto b = image::decode_file(path);
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(b->rgba, second.rgba);
  // A missing folder is reported as a failure, and so is a zero size on a path that was writable a
  // moment before.
  EXPECT_FALSE(image::write_png_fast((dir / "no" / "x.png").string(), 1, 1, second.rgba.data()));
  EXPECT_FALSE(image::write_png_fast(path, 0, 0, second.rgba.data()));
  std::filesystem::remove_all(dir);
}

}  // namespace
