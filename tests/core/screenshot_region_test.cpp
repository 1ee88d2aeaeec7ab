// A selected region of a frozen monitor: the bare region for the editor, the
// region with its drawings copied or saved, and the QR codes inside it.
#include <gtest/gtest.h>
#include <qrencode.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/screenshot_region.h"
#include "framework/files.h"
#include "framework/log.h"
#include "framework/store.h"
#include "test_app.h"
#include "utils/image/codec.h"
#include "utils/image/pixels.h"
#include "utils/screenshot.h"
#include "utils/store.h"
#include "utils/transform.h"

namespace {
namespace shot = vr_screenshot_lib::commands::screenshot;
namespace ushot = vr_screenshot_lib::utils::screenshot;
namespace image = vr_screenshot_lib::utils::image;
namespace store = vr_screenshot_lib::utils::store;
namespace fs = std::filesystem;
using image::Image;
using Body = std::function<void(fw::App&, fw::HeadlessBackend&)>;
using Pixel = std::array<std::uint8_t, 4>;

// Thirteen digits and a lower-case ".png", the form the automatic-save rule accepts. The thumbnail
// and the "file_saved" payload are expected to carry the same name.
constexpr const char* kStamp = "1700000000000.png";

// R = x, G = y, B and A fixed: every pixel names its place in the capture.
Image capture_picture(std::uint32_t w, std::uint32_t h) {
  Image img{w, h, {}};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      // The casts wrap at 256, so a pixel names its place only while both sides stay at or below
      // 256.
      img.rgba.insert(img.rgba.end(), {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 77, 255});
    }
  return img;
}

void set_pixel(Image& img, std::uint32_t x, std::uint32_t y, Pixel p) {
  // Rows lie one after another with four bytes per pixel: in a picture 5 wide, (2, 1) starts at
  // byte (1 * 5 + 2) * 4 = 28. The place must lie inside the picture, as no bound is checked here.
  std::copy(p.begin(), p.end(), img.rgba.begin() + (static_cast<std::ptrdiff_t>(y) * img.width + x) * 4);
}

// One run of the real start-up with monitor 1 listed, its capture file written
// from `capture`, and `copy_auto_save` as given; answers the run's log.
struct RegionRun {
  fs::path root = tovik_test::make_temp_dir("region");
  // Filled when operator() ends, so logged() means something only after the run, never inside the
  // body.
  std::string log;

  fs::path local() const { return root / "data"; }
  fs::path tmp() const { return root / "tmp"; }
  std::string auto_save_path() const { return (local() / "Screenshots" / kStamp).string(); }

  // The body runs inside the started app, after the store keys and the capture file are in place.
  // A failed ASSERT in the body leaves the body alone: the shutdown and the reading of the log
  // still follow.
  void operator()(const Image& capture, bool copy_auto_save, const Body& body) {
    fw::log::reset_for_tests();
    {
      // Lives in its own block so that the run is over before the stores are closed and the log
      // file is read.
      tovik_test::HeadlessRun run(root);
      ASSERT_TRUE(run.app);
      run.backend->set_monitors({tovik_test::monitor(1, 0, 0, 1920, 1080, true)});
      run.run([&](fw::App& app, fw::HeadlessBackend& b) {
        // Monitor 2 is listed but gets no capture file, which lets the tests tell a listed monitor
        // without a capture from one that is not listed at all, such as 3.
        store::set_store_value(app, "screen_ids", fw::Json::array({1, 2}));
        store::set_store_value(app, "copy_auto_save", copy_auto_save);
        ASSERT_TRUE(image::write_png_fast((app.paths().temp_dir / "screenshot_bg_1.png").string(), capture.width,
                                          capture.height, capture.rgba.data()));
        // Start-up work is finished first and its records dropped next; in the other order, events
        // of the start-up could be counted as the body's own.
        b.run_until_idle();
        b.clear_records();
        body(app, b);
      });
    }
    fw::Store::close_all_for_tests();
    log = tovik_test::read_file(root / "data" / "logs" / "TovikAI截图.log");
  }
  bool logged(const std::string& text) const { return log.find(text) != std::string::npos; }
};

// Calls a command as the capture page does and answers its reply.
fw::HeadlessBackend::Answer call(fw::HeadlessBackend& b, const std::string& cmd, const fw::Json& args) {
  // The main thread is served between the call and get(), because a command may hand work to this
  // thread and get() would then wait for something nobody runs. Work on the task pool may still be
  // going on when this returns.
  auto answer = b.invoke("main", fw::Json{{"cmd", cmd}, {"args", args}}.dump());
  b.run_until_idle();
  return answer.get();
}

// The monitor id is text, not a number, so the tests can send ids such as "01" or "1/../../x".
fw::Json region(const std::string& monitor, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
  return {{"monitorId", monitor}, {"x", x}, {"y", y}, {"width", w}, {"height", h}};
}

fw::Json crop_args(const std::string& monitor, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
                   const std::string& mask, const std::string& action, const std::string& file_path,
                   const std::string& auto_save) {
  // An empty mask stands for a region without drawings. Only the exact actions "copy" and "saveAs"
  // have an effect in the tests below.
  auto j = region(monitor, x, y, w, h);
  j["maskData"] = mask;
  j["actionType"] = action;
  j["filePath"] = file_path;
  j["autoSavePath"] = auto_save;
  return j;
}

using tovik_test::toasts;

// A copy ends on the task pool (the automatic copy, its thumbnail, the toast):
// waits, serving the main thread, until `n` toasts are up.
void wait_for_toasts(fw::HeadlessBackend& b, std::size_t n) {
  // Running out of time is no failure here: the function just returns, and the caller's comparison
  // of the toasts shows what is missing. With n = 0 the loop is skipped and only the waiting
  // main-thread work is done.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (toasts(b).size() < n && std::chrono::steady_clock::now() < end) {
    b.run_until_idle();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // One more pass after the last awaited toast, so that a surplus one already queued shows up in
  // the caller's comparison.
  b.run_until_idle();
}

// Where the first event of that name stands among all the events, or -1.
long event_index(const fw::HeadlessBackend& b, const std::string& event) {
  const auto events = b.events();
  for (std::size_t i = 0; i < events.size(); ++i)
    if (events[i].event == event) return static_cast<long>(i);
  // -1 is less than every real index, so a missing event would pass an "is earlier than" check;
  // the caller has to prove first that both events exist.
  return -1;
}

std::vector<std::string> files_saved(const fw::HeadlessBackend& b) {
  std::vector<std::string> out;
  for (const auto& e : b.events()) {
    // The payload is the bare file name, not its path, and the names keep the order in which the
    // events were sent.
    if (e.event != "file_saved") continue;
    EXPECT_EQ(e.label, "main");
    out.push_back(e.payload.get<std::string>());
  }
  return out;
}

std::optional<Image> clipboard_picture(const fw::HeadlessBackend& b) {
  // The first PNG entry that decodes wins. One that does not decode is recorded as a test failure
  // and the search goes on, so nullopt alone means that no picture was found.
  for (const auto& [mime, bytes] : b.clipboard()) {
    if (mime != "image/png") continue;
    auto img = image::decode(bytes, image::Format::Png);
    EXPECT_TRUE(img) << img.error();
    if (img) return *img;
  }
  return std::nullopt;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  // The iterator throws if the folder does not exist, so an empty answer also proves that the
  // folder is there. It promises no order, hence the sort.
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::string data_url(const Image& img) {
  auto text = vr_screenshot_lib::utils::transform::dynamic_image_to_base64(img);
  EXPECT_TRUE(text) << text.error();
  // The encoder answers bare Base64; the header is added here to give the mask the form of a data
  // URL.
  return "data:image/png;base64," + *text;
}

// Both sides are below 256, so no two pixels are equal and a crop that is off by a single pixel
// fails the comparison.
const Image kCapture = capture_picture(120, 90);

// A 5 × 4 mask: an opaque blue 3 × 2 block at its corner, transparent elsewhere.
Image blue_corner_mask() {
  // Zeroed bytes give alpha 0, so outside the block the capture must show through unchanged.
  Image m{5, 4, std::vector<std::uint8_t>(5 * 4 * 4, 0)};
  for (std::uint32_t y = 0; y < 2; ++y)
    for (std::uint32_t x = 0; x < 3; ++x) set_pixel(m, x, y, {0, 0, 255, 255});
  return m;
}

// The region (10, 20) 40 × 30 of kCapture with blue_corner_mask laid over it.
Image expected_copy() {
  // The mask is smaller than the region and is not stretched to it: the block stays 3 × 2 at the
  // region's corner, covering (10, 20) to (12, 21) of the capture. Being opaque, it replaces those
  // pixels exactly.
  Image want = image::crop(kCapture, {10, 20, 40, 30});
  for (std::uint32_t y = 0; y < 2; ++y)
    for (std::uint32_t x = 0; x < 3; ++x) set_pixel(want, x, y, {0, 0, 255, 255});
  return want;
}

TEST(CropImageEvent, AnswersTheBareRegionOrTheEmptyText) {
  RegionRun run;
  run(kCapture, false, [&](fw::App& app, fw::HeadlessBackend& b) {
    // Files a monitor id must not be able to reach.
    fs::create_directories(app.paths().temp_dir / "screenshot_bg_1");
    // The id "1/../../x" put into the capture's file name passes through the folder made above,
    // climbs twice and ends at this file. Since it exists, an empty answer must come from the
    // check of the id, not from a missing file.
    ASSERT_TRUE(image::write_png_fast((run.root / "x.png").string(), 2, 2, kCapture.rgba.data()));
    // "01" equals 1 as a number and has a readable file here, so it is refused only if ids are
    // compared as text.
    ASSERT_TRUE(image::write_png_fast((app.paths().temp_dir / "screenshot_bg_01.png").string(), 2, 2,
                                      kCapture.rgba.data()));

    auto ok = call(b, "crop_image_event", region("1", 100, 80, 50, 50));
    ASSERT_TRUE(ok.ok) << ok.value;
    ASSERT_TRUE(ok.value.is_string());
    // A data URL has a comma after its header and Base64 has none, so this shows that the answer
    // is the bare text.
    EXPECT_EQ(ok.value.get<std::string>().find(','), std::string::npos);
    auto bytes = fw::base64_decode(ok.value.get<std::string>());
    ASSERT_TRUE(bytes) << bytes.error();
    auto got = image::decode(*bytes, image::Format::Png);
    ASSERT_TRUE(got) << got.error();
    // The region asks for 50 × 50 from (100, 80), but the capture is 120 × 90, so 120 - 100 = 20
    // columns and 90 - 80 = 10 rows are left.
    EXPECT_EQ(got->rgba, image::crop(kCapture, {100, 80, 20, 10}).rgba);  // cut at the edges

    // A mask sent along is not read.
    auto with_mask = region("1", 100, 80, 50, 50);
    with_mask["maskData"] = data_url(blue_corner_mask());
    EXPECT_EQ(call(b, "crop_image_event", with_mask).value, ok.value);

    // In turn: a corner beyond the picture, a listed monitor without a file, an unlisted monitor,
    // and three malformed ids. All answer successfully with the empty text, so the page sees no
    // error reply; the reason stands only in the log.
    for (const auto& args : {region("1", 4000, 0, 10, 10), region("2", 0, 0, 10, 10), region("3", 0, 0, 10, 10),
                             region("1/../../x", 0, 0, 1, 1), region("01", 0, 0, 1, 1), region("", 0, 0, 1, 1)}) {
      auto a = call(b, "crop_image_event", args);
      EXPECT_TRUE(a.ok) << args;
      EXPECT_EQ(a.value, "") << args;
    }
  });
  // The log gives the size that was asked for, 50 × 50, not the 20 × 10 that remained after
  // cutting.
  EXPECT_TRUE(run.logged("[crop_image] 正在裁剪图片，区域: x=100, y=80, 宽度=50, 高度=50")) << run.log;
  EXPECT_TRUE(run.logged("[crop_image] 打开临时图片文件失败: ")) << run.log;  // monitor 2 has no capture
  EXPECT_TRUE(run.logged("[crop_image_event] 裁剪图片失败: ")) << run.log;
  EXPECT_TRUE(run.logged("[crop_image_event] 图片编码失败: ")) << run.log;  // the empty region
}

// The pixels kept beside a capture file serve the crops while the file is the
// one they were kept for; once it changed, it is decoded again, and a file
// that is gone is an error whatever is kept.
TEST(CropImage, UsesTheKeptPixelsOnlyWhileTheFileIsUnchanged) {
  struct Case {
    // More than a label: the text "unchanged" also decides below which picture is expected.
    const char* what;
    std::function<void(const fs::path&)> change;
    bool fails;
  };
  // Another size than the first capture, yet large enough for the crop tested below, which ends at
  // column 32 and row 23.
  const Image other = capture_picture(60, 40);
  const Case cases[] = {
      {"unchanged", [](const fs::path&) {}, false},
      {"replaced under the same name",
       [&](const fs::path& f) { ASSERT_TRUE(image::write_png_fast(f.string(), other.width, other.height, other.rgba.data())); },
       false},
      {"rewritten in place, only its time differs",
       [](const fs::path& f) { fs::last_write_time(f, fs::last_write_time(f) - std::chrono::seconds(5)); }, false},
      {"deleted", [](const fs::path& f) { fs::remove(f); }, true},
  };
  for (const auto& c : cases) {
    RegionRun run;
    run(kCapture, false, [&](fw::App& app, fw::HeadlessBackend&) {
      const fs::path file = app.paths().temp_dir / "screenshot_bg_1.png";
      // Kept pixels that differ from the file's, to tell which were read.
      const Image kept{120, 90, std::vector<std::uint8_t>(120 * 90 * 4, 9)};
      // Taken before the change, so the kept pixels belong to the old state of the file. They are
      // all 9 while the blue in every file here is 77, so one comparison tells which source was
      // read.
      auto identity = ushot::file_identity(file);
      ASSERT_TRUE(identity);
      ushot::keep_capture_pixels(app, "1", *identity, std::make_shared<const Image>(kept));
      c.change(file);
      auto got = ushot::crop_image(app, "1", 2, 3, 30, 20);
      if (c.fails) {
        EXPECT_FALSE(got) << c.what;
        // Leaves only the body; the log is still checked after the run. The kept pixels are there
        // at this point and must not stand in for the deleted file.
        return;
      }
      ASSERT_TRUE(got) << c.what << ": " << got.error();
      // Decoded after the change, so this is the new picture in the replaced case and the first
      // capture where only the time differs.
      auto decoded = image::decode_file(file.string());
      ASSERT_TRUE(decoded) << decoded.error();
      const Image& want = std::string(c.what) == "unchanged" ? kept : *decoded;
      EXPECT_EQ(got->rgba, image::crop(want, {2, 3, 30, 20}).rgba) << c.what;
      // A file read once is not read again while it stays as it is.
      ushot::keep_capture_pixels(app, "1", *ushot::file_identity(file), std::make_shared<const Image>(kept));
      // The 9s are kept again under the file's present identity. Getting them back, though the
      // file holds other colours, proves that the crop did not decode the file.
      EXPECT_EQ(ushot::crop_image(app, "1", 2, 3, 30, 20)->rgba, image::crop(kept, {2, 3, 30, 20}).rgba) << c.what;
    });
    if (c.fails) {
      EXPECT_TRUE(run.logged("[crop_image] 打开临时图片文件失败: ")) << c.what;
    }
  }
}

TEST(ScreenshotCropEvent, CopyPutsTheRegionWithItsDrawingsOnTheClipboard) {
  RegionRun run;
  run(kCapture, false, [&](fw::App&, fw::HeadlessBackend& b) {
    auto a = call(b, "screenshot_crop_event",
                  crop_args("1", 10, 20, 40, 30, data_url(blue_corner_mask()), "copy", "", run.auto_save_path()));
    ASSERT_TRUE(a.ok) << a.value;
    // The reply carries no result; the user learns of success or failure through toasts.
    EXPECT_TRUE(a.value.is_null());
    // The clipboard is taken by the time the command answers.
    auto got = clipboard_picture(b);
    // Checked before any waiting for toasts, otherwise a clipboard filled late would go unnoticed.
    ASSERT_TRUE(got);
    EXPECT_EQ(got->width, 40u);
    EXPECT_EQ(got->rgba, expected_copy().rgba);
    wait_for_toasts(b, 1);
    EXPECT_EQ(toasts(b), std::vector<std::string>{"success:已复制到剪贴板"});
    // The call did pass an automatic-save path, but the setting is off in this run, so neither a
    // file nor an event may come of it.
    EXPECT_TRUE(files_saved(b).empty());
    EXPECT_TRUE(names_in(run.local() / "Screenshots").empty());
    EXPECT_TRUE(names_in(run.local() / "Thumbnails").empty());
  });
  EXPECT_TRUE(run.logged("[crop_image] 图片已成功复制到剪贴板")) << run.log;
}

TEST(ScreenshotCropEvent, CopyWithAutoSaveAlsoFillsTheGallery) {
  RegionRun run;
  run(kCapture, true, [&](fw::App&, fw::HeadlessBackend& b) {
    call(b, "screenshot_crop_event",
         crop_args("1", 10, 20, 40, 30, data_url(blue_corner_mask()), "copy", "", run.auto_save_path()));
    auto got = clipboard_picture(b);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->rgba, expected_copy().rgba);
    // The file, its thumbnail and the event are made on the task pool; the toast comes last, so
    // once it is up the rest can be read.
    wait_for_toasts(b, 1);
    auto saved = image::decode_file(run.auto_save_path());
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->rgba, expected_copy().rgba);
    auto thumb = image::decode_file((run.local() / "Thumbnails" / kStamp).string());
    ASSERT_TRUE(thumb) << thumb.error();
    // The 40 × 30 region is scaled up to a width of 228, and the height keeps its proportions: 228
    // * 30 / 40 = 171.
    EXPECT_EQ(thumb->width, 228u);
    EXPECT_EQ(thumb->height, 171u);
    EXPECT_EQ(files_saved(b), std::vector<std::string>{kStamp});
    EXPECT_EQ(toasts(b), std::vector<std::string>{"success:已复制到剪贴板"});
    // The gallery hears of the file before the toast says the copy is done.
    EXPECT_LT(event_index(b, "file_saved"), event_index(b, "toast"));
  });
  // The size is that of the cropped region, not of the 120 × 90 capture.
  EXPECT_TRUE(run.logged("[gen_thumbnail] 原图尺寸: 40x30")) << run.log;
  EXPECT_TRUE(run.logged("[gen_thumbnail] 已通知前端文件保存完成")) << run.log;
}

TEST(ScreenshotCopyImage, WorksFromATaskThreadWhileTheMainThreadRuns) {
  RegionRun run;
  run(kCapture, true, [&](fw::App& app, fw::HeadlessBackend& b) {
    const Image picture = expected_copy();
    // The launch policy matters: a deferred task would start only at get(), wait_for() would never
    // say "ready", and the loop below would not end. The task borrows the picture by reference,
    // which holds because get() is reached before the body returns.
    auto done = std::async(std::launch::async,
                           [&] { return ushot::copy_image(app, "1", picture, run.auto_save_path()); });
    while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) b.run_until_idle();
    auto r = done.get();
    ASSERT_TRUE(r) << r.error();
    // Serves what the task queued for the main thread just before it ended. No wait for toasts is
    // needed, since copy_image returns only after its work is done.
    b.run_until_idle();
    auto got = clipboard_picture(b);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->rgba, picture.rgba);
    EXPECT_TRUE(fs::exists(run.auto_save_path()));
    EXPECT_TRUE(fs::exists(run.local() / "Thumbnails" / kStamp));
    EXPECT_EQ(files_saved(b), std::vector<std::string>{kStamp});
    EXPECT_EQ(toasts(b), std::vector<std::string>{"success:已复制到剪贴板"});
  });
}

TEST(ScreenshotCropEvent, AFailedCopyShowsItsToastAndWritesNothing) {
  struct Case {
    const char* what;
    std::string monitor;
    std::uint32_t x;
    std::string mask;
    std::string auto_save;  // relative to the local data folder unless empty
    bool clipboard;         // the picture reached the clipboard before the failure
    // Empty where the failure comes before the copy step, as with a bad mask or an unreadable
    // capture: those are only logged. From the copy step on, a failure also shows a toast.
    std::vector<std::string> toasts;
    std::string log;
  } cases[] = {
      {"region outside the picture", "1", 4000, "", "Screenshots/1700000000000.png", false, {"error:复制失败"},
       "[crop_image] 图片编码失败: "},
      {"no auto-save path", "1", 0, "", "", true, {"error:复制失败"}, "[crop_image] 自动保存路径无效: "},
      {"auto-save outside Screenshots", "1", 0, "", "Screenshots/../Thumbnails/1700000000000.png", true,
       {"error:复制失败"}, "[screenshot_crop_event] 复制图片到剪贴板失败: "},
      {"auto-save name not milliseconds", "1", 0, "", "Screenshots/170000000000.png", true, {"error:复制失败"},
       "[crop_image] 自动保存路径无效: "},
      {"mask not Base64", "1", 0, "data:image/png;base64,@@@@", "Screenshots/1700000000000.png", false, {},
       "[screenshot_crop_event] 读取画板图片失败: "},
      {"mask not a picture", "1", 0, "bm90IGFuIGltYWdl", "Screenshots/1700000000000.png", false, {},
       "[screenshot_crop_event] 读取画板图片失败: "},
      {"monitor id leaving the folder", "1/../../x", 0, "", "Screenshots/1700000000000.png", false, {},
       "[crop_image] 显示器ID无效: "},
      {"monitor without a capture", "2", 0, "", "Screenshots/1700000000000.png", false, {},
       "[crop_image] 打开临时图片文件失败: "},
  };
  // Each case gets its own app, folder and log, so an expected log line cannot come from an
  // earlier case.
  for (const auto& c : cases) {
    RegionRun run;
    run(kCapture, true, [&](fw::App& app, fw::HeadlessBackend& b) {
      // The same arrangement as in the crop test: with this folder and x.png in place, the id
      // "1/../../x" would lead to a real picture.
      fs::create_directories(app.paths().temp_dir / "screenshot_bg_1");
      ASSERT_TRUE(image::write_png_fast((run.root / "x.png").string(), 2, 2, kCapture.rgba.data()));
      // Joining paths does not resolve "..", so the case that climbs out of Screenshots reaches
      // the command with its dots intact.
      const std::string auto_save = c.auto_save.empty() ? "" : (run.local() / c.auto_save).string();
      call(b, "screenshot_crop_event", crop_args(c.monitor, c.x, 0, 20, 10, c.mask, "copy", "", auto_save));
      wait_for_toasts(b, c.toasts.size());
      // The clipboard is filled before the automatic-save path is judged, so a refused path leaves
      // the picture there although the toast reports a failed copy.
      EXPECT_EQ(clipboard_picture(b).has_value(), c.clipboard) << c.what;
      EXPECT_EQ(toasts(b), c.toasts) << c.what;
      EXPECT_TRUE(files_saved(b).empty()) << c.what;
      EXPECT_TRUE(names_in(run.local() / "Screenshots").empty()) << c.what;
      EXPECT_TRUE(names_in(run.local() / "Thumbnails").empty()) << c.what;
    });
    EXPECT_TRUE(run.logged(c.log)) << c.what << "\n" << run.log;
  }
}

TEST(ScreenshotCropEvent, SaveAsWritesTheTargetThenTheAutomaticCopy) {
  struct Case {
    std::string file;  // relative to the run's folder, unless it starts with "!"
    bool auto_save_on;
    // Kept apart from auto_saved because the two outcomes are independent: a target that cannot be
    // written does not stop the automatic copy.
    bool saved;
    bool auto_saved;
    std::string toast;
  } cases[] = {
      {"out.png", true, true, true, "success:已保存"},
      {"out.png", false, true, false, "success:已保存"},
      {"out", true, false, true, "error:保存失败"},
      {"out.jpg", true, false, true, "error:保存失败"},
      {"missing/out.png", true, false, true, "error:保存失败"},
      {"!out.png", true, false, true, "error:保存失败"},  // a relative path
  };
  for (const auto& c : cases) {
    RegionRun run;
    run(kCapture, c.auto_save_on, [&](fw::App&, fw::HeadlessBackend& b) {
      // The "!" is only a mark for the test. It is cut off, and the rest goes to the command as it
      // is, without the run's folder in front.
      const bool relative = c.file.front() == '!';
      const std::string target = relative ? c.file.substr(1) : (run.root / c.file).string();
      call(b, "screenshot_crop_event",
           crop_args("1", 10, 20, 40, 30, data_url(blue_corner_mask()), "saveAs", target, run.auto_save_path()));
      // No waiting here, unlike after "copy": toast and files must be in place once the command
      // has answered.
      EXPECT_EQ(toasts(b), std::vector<std::string>{c.toast}) << c.file;
      if (c.saved) {
        auto got = image::decode_file(target);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(got->rgba, expected_copy().rgba);
      } else {
        EXPECT_FALSE(fs::exists(run.root / c.file.substr(relative ? 1 : 0))) << c.file;
      }
      EXPECT_EQ(fs::exists(run.auto_save_path()), c.auto_saved) << c.file;
      // The "saveAs" file gets no thumbnail; only the automatic copy does.
      EXPECT_EQ(names_in(run.local() / "Thumbnails"),
                c.auto_saved ? std::vector<std::string>{kStamp} : std::vector<std::string>{})
          << c.file;
      EXPECT_EQ(files_saved(b), c.auto_saved ? std::vector<std::string>{kStamp} : std::vector<std::string>{})
          << c.file;
      // "saveAs" must leave the clipboard alone, whether the save works or not.
      EXPECT_TRUE(b.clipboard().empty());
    });
  }
  // A refused automatic copy after "saveAs" is logged, without a toast.
  RegionRun run;
  run(kCapture, true, [&](fw::App&, fw::HeadlessBackend& b) {
    call(b, "screenshot_crop_event",
         crop_args("1", 0, 0, 10, 10, "", "saveAs", (run.root / "out.png").string(), (run.root / kStamp).string()));
    EXPECT_EQ(toasts(b), std::vector<std::string>{"success:已保存"});
    // The file name itself is valid; the path is refused because it lies in the run's folder and
    // not in Screenshots.
    EXPECT_FALSE(fs::exists(run.root / kStamp));
    EXPECT_TRUE(names_in(run.local() / "Screenshots").empty());
  });
  EXPECT_TRUE(run.logged("[screenshot_crop_event] 自动保存图片失败: ")) << run.log;
}

TEST(ScreenshotCropEvent, OtherActionsCopyAndWriteNothing) {
  RegionRun run;
  run(kCapture, true, [&](fw::App&, fw::HeadlessBackend& b) {
    // Actions are matched exactly, letter case included, so "COPY" is not "copy". They still
    // answer successfully, and the checks after the loop cover all three calls.
    for (const char* action : {"save", "", "COPY"}) {
      auto a = call(b, "screenshot_crop_event",
                    crop_args("1", 0, 0, 10, 10, "", action, (run.root / "out.png").string(), run.auto_save_path()));
      EXPECT_TRUE(a.ok) << action;
    }
    EXPECT_TRUE(b.clipboard().empty());
    EXPECT_TRUE(toasts(b).empty());
    EXPECT_FALSE(fs::exists(run.root / "out.png"));
    EXPECT_TRUE(names_in(run.local() / "Screenshots").empty());
  });
}

TEST(ScreenshotRegionRules, MonitorIdsAndAutoSavePaths) {
  // 4294967295 is the largest 32-bit value, and 11 beside 1 shows that an id is matched whole and
  // not by its beginning.
  const std::vector<std::uint32_t> ids = {1, 11, 4294967295u, 2};
  struct IdCase {
    std::string id;
    bool listed;
  } id_cases[] = {{"1", true},   {"11", true},  {"4294967295", true}, {"2", true},  {"7", false},
                  {"01", false}, {" 1", false}, {"1/../../x", false}, {"", false}, {"-3", false}};
  // An id counts as listed only if it is exactly the decimal text of a listed number. "01" and "
  // 1" could be parsed as 1 and are refused all the same.
  for (const auto& c : id_cases) EXPECT_EQ(ushot::is_listed_monitor(ids, c.id), c.listed) << c.id;

  const fs::path local = "/home/me/.local/share/app";
  struct PathCase {
    std::string path;
    bool ok;
  } path_cases[] = {
      {"/home/me/.local/share/app/Screenshots/1700000000000.png", true},
      {"/home/me/.local/share/app/Screenshots/1700000000000.PNG", false},
      {"/home/me/.local/share/app/Screenshots/170000000000.png", false},
      {"/home/me/.local/share/app/Screenshots/17000000000001.png", false},
      {"/home/me/.local/share/app/Screenshots/170000000000a.png", false},
      {"/home/me/.local/share/app/Screenshots/../Screenshots/1700000000000.png", false},
      {"/home/me/.local/share/app/Screenshots//1700000000000.png", false},
      {"/home/me/.local/share/app/Thumbnails/1700000000000.png", false},
      {"/tmp/Screenshots/1700000000000.png", false},
      {"Screenshots/1700000000000.png", false},
      {"", false},
  };
  // The path is judged by its text: the variants with ".." or a doubled slash name the same file
  // as the first case, yet only the plain spelling passes. The name must have exactly 13 digits,
  // so 12 and 14 both fail.
  for (const auto& c : path_cases) EXPECT_EQ(ushot::is_auto_save_path(local, c.path), c.ok) << c.path;
}

// ---- QR codes -----------------------------------------------------------------

struct DrawnCode {
  std::uint32_t x, y, side;  // where the symbol (without its quiet zone) lies
};

// Draws the symbol's dark modules, `scale` pixels each, at (x, y).
DrawnCode draw_qr(Image& canvas, QRcode* code, std::uint32_t x, std::uint32_t y, std::uint32_t scale) {
  // The encoder answers null on failure. The zeroed box returned then makes the later box checks
  // fail instead of crashing the test. A code that is not null belongs to this function, which
  // frees it after drawing.
  EXPECT_NE(code, nullptr);
  if (!code) return {};
  const auto n = static_cast<std::uint32_t>(code->width);
  for (std::uint32_t my = 0; my < n; ++my)
    for (std::uint32_t mx = 0; mx < n; ++mx) {
      // The modules lie row by row, one byte each, and only the lowest bit says whether a module
      // is dark; the other bits carry details of the symbol's structure.
      if (!(code->data[my * n + mx] & 1)) continue;
      for (std::uint32_t dy = 0; dy < scale; ++dy)
        for (std::uint32_t dx = 0; dx < scale; ++dx) set_pixel(canvas, x + mx * scale + dx, y + my * scale + dy, {0, 0, 0, 255});
    }
  QRcode_free(code);
  return {x, y, n * scale};
}

Image white(std::uint32_t w, std::uint32_t h) { return Image{w, h, std::vector<std::uint8_t>(w * h * 4, 255)}; }

const std::string kLink = "https://example.com/a";
// Text beyond ASCII, to show that the content comes back byte for byte as UTF-8.
const std::string kWords = "第二个 text";

struct QrCanvas {
  Image img = white(440, 340);
  DrawnCode link, words, raw;
  QrCanvas() {
    // Version 0 lets the library take the smallest symbol that fits. The link's 21 bytes need 25
    // modules at this correction level, so the drawn side is 25 * 4 = 100 pixels and the code
    // covers x 24 to 123.
    link = draw_qr(img, QRcode_encodeString8bit(kLink.c_str(), 0, QR_ECLEVEL_M), 24, 30, 4);
    words = draw_qr(img, QRcode_encodeString8bit(kWords.c_str(), 0, QR_ECLEVEL_M), 240, 40, 4);
    // 0xc3 opens a two-byte UTF-8 sequence, but 0x28 cannot continue one, so the content is not
    // valid UTF-8. It is encoded with an explicit length, as bytes and not as a C string.
    const unsigned char not_utf8[] = {0xc3, 0x28, 0xa0, 0xa1, 'q', 'r'};
    raw = draw_qr(img, QRcode_encodeData(sizeof not_utf8, not_utf8, 0, QR_ECLEVEL_M), 240, 200, 4);
  }
};

void expect_box(const fw::Json& got, const DrawnCode& drawn, int origin_x, int origin_y, const std::string& what) {
  // The drawn place is in capture coordinates and the answer in region coordinates, hence the
  // subtraction. Two pixels of play allow for the detector's rounding of the corners.
  EXPECT_NEAR(got["x"].get<int>(), static_cast<int>(drawn.x) - origin_x, 2) << what << got;
  EXPECT_NEAR(got["y"].get<int>(), static_cast<int>(drawn.y) - origin_y, 2) << what << got;
  EXPECT_NEAR(got["width"].get<int>(), static_cast<int>(drawn.side), 2) << what << got;
  EXPECT_NEAR(got["height"].get<int>(), static_cast<int>(drawn.side), 2) << what << got;
}

const fw::Json* find_content(const fw::Json& list, const std::string& content) {
  // Looking codes up by content keeps the test free of the order in which they are found. The
  // pointer leads into the list, so it is valid only as long as the list is.
  for (const auto& q : list)
    if (q["content"] == content) return &q;
  return nullptr;
}

TEST(ScreenshotQrCodeEvent, ReadsEveryUtf8CodeWithItsBoxInTheRegion) {
  const QrCanvas canvas;
  RegionRun run;
  run(canvas.img, false, [&](fw::App&, fw::HeadlessBackend& b) {
    // Both UTF-8 codes in one region; the raw 8-bit code beside them is left out.
    auto all = call(b, "screenshot_qr_code_event", region("1", 0, 0, 440, 340));
    ASSERT_TRUE(all.ok) << all.value;
    ASSERT_TRUE(all.value.is_array()) << all.value;
    // Three codes were drawn; the one that is not UTF-8 is dropped without making the call fail.
    ASSERT_EQ(all.value.size(), 2u) << all.value;
    const fw::Json* link = find_content(all.value, kLink);
    const fw::Json* words = find_content(all.value, kWords);
    ASSERT_TRUE(link && words) << all.value;
    std::vector<std::string> keys;
    // Collected in the order of the reply, so the order of the keys is checked too; sorted by
    // name, the list would begin with "codeType".
    for (auto it = link->begin(); it != link->end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"x", "y", "width", "height", "content", "codeType"}));
    EXPECT_EQ((*link)["codeType"], "url");
    EXPECT_EQ((*words)["codeType"], "text");
    expect_box(*link, canvas.link, 0, 0, "link");
    expect_box(*words, canvas.words, 0, 0, "words");

    // The same code from a region whose corner is elsewhere: same size, shifted box.
    auto shifted = call(b, "screenshot_qr_code_event", region("1", 13, 21, 180, 170));
    // This region covers x 13 to 192, while the words begin at x 240, so only the link is inside.
    ASSERT_EQ(shifted.value.size(), 1u) << shifted.value;
    const auto& s = shifted.value[0];
    EXPECT_EQ(s["content"], kLink);
    EXPECT_EQ(s["width"], (*link)["width"]);
    EXPECT_EQ(s["height"], (*link)["height"]);
    // Exact, without the play allowed above: moving the region's corner must shift the box by that
    // amount and nothing else.
    EXPECT_EQ(s["x"].get<int>(), (*link)["x"].get<int>() - 13);
    EXPECT_EQ(s["y"].get<int>(), (*link)["y"].get<int>() - 21);

    // Only the raw code inside: nothing. No code, outside the picture, no capture: nothing.
    for (const auto& args : {region("1", 220, 180, 220, 160), region("1", 150, 160, 80, 80),
                             region("1", 5000, 0, 100, 100), region("2", 0, 0, 440, 340),
                             region("1/../../x", 0, 0, 440, 340)}) {
      auto none = call(b, "screenshot_qr_code_event", args);
      ASSERT_TRUE(none.ok) << args;
      // An empty list is a successful answer in each case, even where the crop itself failed; that
      // failure appears only in the log.
      EXPECT_EQ(none.value, fw::Json::array()) << args;
    }
  });
  EXPECT_TRUE(run.logged("[screenshot_qr_code_event] 二维码识别裁剪图片失败: ")) << run.log;
}

TEST(ScreenshotQrCodeEvent, CodeTypeLooksAtTheFirstFourBytes) {
  struct Case {
    std::string content, type;
  } cases[] = {{"https://example.com", "url"}, {"HTTPS://EXAMPLE.COM", "text"}, {"httpfoo", "url"},
               {"http", "url"},                {"htt", "text"},                 {"plain words", "text"},
               {"", "text"},                   {" http://a", "text"}};
  // Only a lower-case "http" at the very start makes a link: "http" alone suffices, while "htt",
  // capitals or a leading space give text. Nothing after the fourth byte counts, so "httpfoo" is a
  // link too.
  for (const auto& c : cases) EXPECT_EQ(shot::qr_code_type(c.content), c.type) << c.content;
}

}  // namespace
