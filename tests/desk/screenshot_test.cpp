// A screenshot on the real desk: every monitor frozen into its capture file
// exactly as the display shows it, and a region with the page's drawings put on
// the X clipboard, where another program reads it as a PNG.
#include <unistd.h>

#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "commands/screenshot.h"
#include "commands/screenshot_region.h"
#include "commands/win.h"
#include "desk.h"
#include "framework/files.h"
#include "lib/state.h"
#include "utils/image/codec.h"
#include "utils/image/pixels.h"
#include "utils/screenshot.h"
#include "utils/store.h"

namespace desk {
namespace {

namespace fs = std::filesystem;
namespace image = vr_screenshot_lib::utils::image;
namespace shot = vr_screenshot_lib::commands::screenshot;

struct Screenshot : testing::Test {
  std::vector<fw::Monitor> mons;
  fs::path work;
  void SetUp() override {
    mons = monitors();
    ASSERT_EQ(mons.size(), 2u);
    work = fs::temp_directory_path() / ("desk-shot-" + std::to_string(getpid()));
    fs::create_directories(work);
    // The capture pages report themselves loaded.
    ASSERT_TRUE(wait_until([] {
      return on_main([] {
        auto s = app().state<vr_screenshot_lib::SharedAppState>();
        std::lock_guard<std::mutex> g(s->mutex);
        return vr_screenshot_lib::commands::screenshot::every_screenshot_panel_loaded(app(), s->state);
      });
    }, 20000)) << "not every capture page reported itself loaded";
  }
  void TearDown() override {
    on_main([] { (void)vr_screenshot_lib::commands::win::hide_fullscreen_panel(app(), "screenshot", ""); });
    std::error_code ec;
    fs::remove_all(work, ec);
  }
  std::string id(int i) const { return std::to_string(mons[i].id); }
  // A capture request as the shortcut makes it, through to its files written
  // and its pages told (that part ends on the main thread after the call).
  static bool capture_all() {
    if (!on_main([] { return static_cast<bool>(shot::open_screenshot_event(app())); })) return false;
    return wait_until([] { return on_main([] { return shot::captures_in_progress(app()) == 0; }); }, 20000);
  }
  fs::path capture(int i) const { return on_main([&] { return vr_screenshot_lib::utils::screenshot::capture_path(app(), id(i)); }); }
};

image::Image load(const fs::path& p) {
  auto img = image::decode_file(p.string());
  EXPECT_TRUE(img) << p << ": " << (img ? "" : img.error());
  return img ? *img : image::Image{};
}

TEST_F(Screenshot, EveryMonitorIsFrozenExactlyAsTheDisplayShowsIt) {
  // A picture on the root window that differs in every column and row.
  const fs::path bg = work / "bg.png";
  sh("convert -size 3520x1080 gradient:'#ff0000-#0000ff' \\( -size 3520x1080 gradient:'#00ff00-#000000' -rotate 90 "
     "-resize 3520x1080! \\) -compose plus -composite " + bg.string() + " && display -window root " + bg.string());
  // The main window's page moves (its banners turn): out of the picture.
  on_main([] {
    if (auto main = app().get_window("main")) main->hide();
    return true;
  });
  sleep_ms(500);
  const fs::path screen = work / "screen.png";
  sh("import -window root " + screen.string());
  ASSERT_GT(std::atof(sh("convert " + screen.string() + " -format '%[fx:standard_deviation]' info:").c_str()), 0.1)
      << "the picture is not on the display";

  for (int i = 0; i < 2; ++i) fs::remove(capture(i));
  ASSERT_TRUE(capture_all());
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(id(i));
    ASSERT_TRUE(fs::exists(capture(i)));
    const auto& m = mons[i];
    const std::string crop = std::to_string(m.width) + "x" + std::to_string(m.height) + "+" + std::to_string(m.x) + "+0";
    const fs::path expected = work / ("monitor" + std::to_string(i) + ".png");
    sh("convert " + screen.string() + " -crop " + crop + " +repage " + expected.string());
    // Pixel for pixel the same (alpha of the capture is opaque).
    std::string ae = sh("compare -metric AE " + expected.string() + " " + capture(i).string() + " null: 2>&1");
    EXPECT_EQ(ae, "0") << "differing pixels";
    // Its capture panel is shown over the monitor.
    std::string panel = x_window("screenshot_panel_" + id(i));
    EXPECT_TRUE(wait_until([&] { return is_mapped(panel); }, 3000));
  }
}

TEST_F(Screenshot, CopyPutsTheRegionWithItsDrawingsOnTheClipboardAndIntoTheGallery) {
  ASSERT_TRUE(capture_all());
  const image::Image frozen = load(capture(1));
  ASSERT_EQ(frozen.width, mons[1].width);

  // The page's drawings: a translucent red square over the left half of the region.
  const image::Rect region{100, 50, 200, 100};
  image::Image mask{200, 100, std::vector<std::uint8_t>(200 * 100 * 4, 0)};
  for (std::uint32_t y = 0; y < 100; ++y)
    for (std::uint32_t x = 0; x < 100; ++x) {
      std::uint8_t* p = &mask.rgba[(y * 200 + x) * 4];
      p[0] = 255, p[3] = 64;
    }
  auto png = image::encode(mask, image::Format::Png);
  ASSERT_TRUE(png);
  const std::string mask_data = "data:image/png;base64," + fw::base64_encode(*png);

  const fs::path local = on_main([] { return app().paths().local_data_dir; });
  const std::string name = "1765780000123.png";
  const std::string auto_save = (local / "Screenshots" / name).string();
  on_main([] { (void)vr_screenshot_lib::utils::store::set_store_value(app(), "copy_auto_save", true); });
  on_main([&] {
    shot::screenshot_crop_event(app(), id(1), region.x, region.y, region.width, region.height, mask_data, "copy", "",
                                auto_save);
  });

  // Another program reads the clipboard as a PNG.
  EXPECT_NE(sh("xclip -selection clipboard -t TARGETS -o").find("image/png"), std::string::npos);
  const fs::path pasted = work / "pasted.png";
  sh("xclip -selection clipboard -t image/png -o > " + pasted.string());
  const image::Image got = load(pasted);
  ASSERT_EQ(got.width, 200u);
  ASSERT_EQ(got.height, 100u);
  int wrong = 0;
  for (std::uint32_t y = 0; y < 100; ++y)
    for (std::uint32_t x = 0; x < 200; ++x) {
      std::uint8_t want[4];
      std::memcpy(want, &frozen.rgba[((y + region.y) * frozen.width + x + region.x) * 4], 4);
      image::blend_pixel(want, &mask.rgba[(y * 200 + x) * 4]);
      wrong += std::memcmp(want, &got.rgba[(y * 200 + x) * 4], 4) != 0;
    }
  EXPECT_EQ(wrong, 0) << "pixels that are not the region with its drawings";

  // The gallery copy holds the same picture, its thumbnail the fitted size;
  // both follow the clipboard on a worker.
  const fs::path thumb_path = local / "Thumbnails" / name;
  ASSERT_TRUE(wait_until([&] { return fs::exists(auto_save) && fs::exists(thumb_path); }, 5000));
  const image::Image saved = load(auto_save);
  EXPECT_EQ(saved.rgba, got.rgba);
  const image::Image thumb = load(thumb_path);
  EXPECT_EQ(thumb.width, 228u);
  EXPECT_EQ(thumb.height, 114u);

  // And the toast tells the user on that monitor.
  std::string toast = x_window("toast_panel");
  EXPECT_TRUE(wait_until([&] { return is_mapped(toast); }, 3000));
  EXPECT_GE(geometry(toast).x, 1920);
}

}  // namespace
}  // namespace desk
