// The codec: pictures as Base64 text, formats by extension, whole-file writes
// and the decoded-size cap.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "image_fixtures.h"
#include "framework/files.h"
#include "test_app.h"
#include "utils/image/codec.h"
#include "utils/transform.h"

namespace {
namespace image = vr_screenshot_lib::utils::image;
namespace transform = vr_screenshot_lib::utils::transform;
using image::Image;
using tovik_test::filled;
using tovik_test::pattern;

TEST(ImageBase64, APictureReadsAloneOrAsADataUrl) {
  const Image img = pattern(7, 5);
  auto text = transform::dynamic_image_to_base64(img);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(text->find(','), std::string::npos);
  for (const std::string& sent : {*text, "data:image/png;base64," + *text}) {
    auto back = transform::base64_to_dynamic_image(sent);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->width, 7u);
    EXPECT_EQ(back->rgba, img.rgba);
  }
  EXPECT_FALSE(transform::dynamic_image_to_base64(Image{}));
  for (const std::string& bad : {std::string(), std::string("data:image/png;base64,"), std::string("bm90IGFuIGltYWdl"),
                                 "data:image/png;base64, " + *text}) {
    EXPECT_FALSE(transform::base64_to_dynamic_image(bad)) << bad;
  }
}

// A PNG whose header says `w` × `h` followed by a few bytes of image data:
// enough for a decoder to read the size, far from enough for the pixels.
std::string png_header_only(std::uint32_t w, std::uint32_t h) {
  auto crc32 = [](const std::string& s) {
    std::uint32_t c = 0xffffffffu;
    for (unsigned char ch : s) {
      c ^= ch;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return c ^ 0xffffffffu;
  };
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  auto chunk = [&](const std::string& type, const std::string& data) {
    return be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(crc32(type + data));
  };
  std::string ihdr = be32(w) + be32(h) + std::string("\x08\x06\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) +
         chunk("IDAT", std::string("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9)) + chunk("IEND", "");
}

TEST(ImageDecode, ARefusedSizeIsReadFromTheHeaderBeforeDecoding) {
  const std::string huge = png_header_only(30000, 30000);
  auto direct = image::decode_by_content(huge);
  ASSERT_FALSE(direct);
  EXPECT_NE(direct.error().find("30000x30000"), std::string::npos) << direct.error();
  auto mask = transform::base64_to_dynamic_image("data:image/png;base64," + fw::base64_encode(huge));
  ASSERT_FALSE(mask);
  EXPECT_NE(mask.error().find("pixels allowed"), std::string::npos) << mask.error();
  // A caller's own cap applies the same way.
  auto png = image::encode(pattern(20, 10), image::Format::Png);
  ASSERT_TRUE(png);
  EXPECT_TRUE(image::decode(*png, image::Format::Png, 200));
  EXPECT_FALSE(image::decode(*png, image::Format::Png, 199));
}

TEST(ImageFiles, SaveChoosesTheFormatByExtensionAndWritesWholeFilesOnly) {
  const auto dir = tovik_test::make_temp_dir("image-files");
  const Image img = pattern(9, 6);
  struct Case {
    std::string name;
    bool saved;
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
    EXPECT_EQ(std::filesystem::exists(path), c.saved) << c.name;
    if (!c.saved) {
      EXPECT_NE(r.error().find(c.error), std::string::npos) << c.name << ": " << r.error();
      continue;
    }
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
  // Stored, not compressed: the rows and their filter bytes at least.
  EXPECT_GE(std::filesystem::file_size(path), 31u * 17 * 4 + 17);
  const Image second = filled(31, 17, {1, 2, 3, 4});
  ASSERT_TRUE(image::write_png_fast(path, second.width, second.height, second.rgba.data()));
  auto b = image::decode_file(path);
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(b->rgba, second.rgba);
  EXPECT_FALSE(image::write_png_fast((dir / "no" / "x.png").string(), 1, 1, second.rgba.data()));
  EXPECT_FALSE(image::write_png_fast(path, 0, 0, second.rgba.data()));
  std::filesystem::remove_all(dir);
}

}  // namespace
