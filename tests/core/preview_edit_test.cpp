// The preview window's commands: the working copy turned and mirrored, the
// edit saved over the capture or under a new name, the files each step may
// touch, opening the window, the gallery's neighbour and the window actions.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "framework/files.h"
#include "recording_fixture.h"
#include "test_app.h"
#include "utils/edit.h"
#include "utils/image/codec.h"
#include "utils/image/pixels.h"

namespace {
namespace image = vr_screenshot_lib::utils::image;
namespace edit = vr_screenshot_lib::utils::edit;
namespace fs = std::filesystem;
using image::Image;
using Grid = std::vector<std::vector<int>>;
using Body = std::function<void(fw::App&, fw::HeadlessBackend&)>;

// A picture of one row per list, each pixel's value in its red channel.
Image picture_of(const Grid& g) {
  // The width comes from the first row, so the grid must be non-empty and all rows equally long.
  // Values are multiplied by 10 into one byte, which limits them to 25.
  Image img{static_cast<std::uint32_t>(g[0].size()), static_cast<std::uint32_t>(g.size()), {}};
  for (const auto& row : g)
    for (int v : row) img.rgba.insert(img.rgba.end(), {static_cast<std::uint8_t>(v * 10), 40, 80, 255});
  return img;
}

// The inverse of picture_of. Pixels take four bytes, red first: in a picture 3 wide, x 2 and y 1
// is at (1 * 3 + 2) * 4 = 20, where a red of 60 gives back 6. The division drops the remainder, so
// 60 to 69 all read as 6.
Grid grid_of(const Image& img) {
  Grid g(img.height, std::vector<int>(img.width));
  for (std::uint32_t y = 0; y < img.height; ++y)
    for (std::uint32_t x = 0; x < img.width; ++x) g[y][x] = img.rgba[(y * img.width + x) * 4] / 10;
  return g;
}

// Six different values in a shape that is not square, so each turn or mirror yields a grid of its
// own.
const Grid kSource = {{1, 2, 3}, {4, 5, 6}};
constexpr const char* kName = "1700000000000.png";

// One run of the real start-up on the headless backend, with the primary
// monitor 11 listed last and the 3 × 2 capture saved as `Screenshots/<kName>`.
struct PreviewRun {
  // Each PreviewRun gets its own temporary folder, so nothing written by one run can be seen by
  // another.
  fs::path root = tovik_test::make_temp_dir("preview");
  fs::path local() const { return root / "data"; }
  fs::path screenshots() const { return local() / "Screenshots"; }
  fs::path previews() const { return local() / "Previews"; }
  fs::path capture() const { return screenshots() / kName; }

  bool pages_held = false;  // the pages stay loading until a test says they are ready

  // The order matters. Page holding and monitors are set before the run because start-up builds
  // the windows from them. The capture is written inside the run, when start-up has made the data
  // folders. The queue is then drained and the records cleared, so the body sees only what it
  // causes itself.
  void operator()(const Body& body) {
    tovik_test::HeadlessRun run(root);
    // A failed assertion returns from this function only, so the body is not run but the calling
    // test goes on.
    ASSERT_TRUE(run.app);
    run.backend->hold_pages(pages_held);
    run.backend->set_monitors({tovik_test::monitor(3, -1440, 0, 1440, 900, false),
                               tovik_test::monitor(11, 0, 0, 1920, 1080, true)});
    run.run([&](fw::App& app, fw::HeadlessBackend& b) {
      ASSERT_TRUE(image::save_file(picture_of(kSource), capture().string()));
      b.run_until_idle();
      b.clear_records();
      body(app, b);
    });
  }
};

// Calls a command as a page in `label` does and answers its reply.
fw::HeadlessBackend::Answer call(fw::HeadlessBackend& b, const std::string& cmd, const fw::Json& args,
                                 const std::string& label = "preview_panel_11") {
  // The answer is a future. It is polled while this thread's queue is pumped, because blocking on
  // it here would stall the very thread the window actions need to finish.
  auto answer = b.invoke(label, fw::Json{{"cmd", cmd}, {"args", args}}.dump());
  // The window actions run on the task runtime and hop to this thread.
  EXPECT_TRUE(tovik_test::recording::pump_until(b, [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }))
      << cmd << " was not answered";
  // Runs whatever the command left queued, so callers can check events and window operations as
  // soon as this returns.
  b.run_until_idle();
  return answer.get();
}

// The operations keep their order, which the command follows when it turns and mirrors.
fw::Json working_copy_args(const std::string& file_path, const std::string& name, std::vector<std::string> ops) {
  return {{"filePath", file_path}, {"newFileName", name}, {"operations", ops}};
}

// A missing or undecodable file gives nullopt, which compares unequal to any grid, so a test fails
// with a message instead of reading an empty result.
std::optional<Grid> grid_at(const fs::path& p) {
  auto img = image::decode_file(p.string());
  if (!img) return std::nullopt;
  return grid_of(*img);
}

// A missing folder counts as empty. The names are sorted because directory iteration has no fixed
// order. Subfolders and links are listed by name too, but not entered.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// An event sent to several pages is recorded once per receiving label, so the size of the result
// tells how many pages were told.
std::vector<fw::HeadlessEvent> events_named(const fw::HeadlessBackend& b, const std::string& name) {
  std::vector<fw::HeadlessEvent> out;
  for (const auto& e : b.events())
    if (e.event == name) out.push_back(e);
  return out;
}

// Turns are clockwise: for "rotate90" the left column, read from the bottom up, becomes the first
// row, 4 then 1. With "fliph" first the rows are 3 2 1 and 6 5 4, and the same turn then gives 6
// 3, 5 2 and 4 1. Opposite or repeated steps cancel out, and five quarter turns equal one.
TEST(PreviewWorkingCopy, TurnsAndMirrorsAsTheOperationsSayInListOrder) {
  struct Case {
    std::vector<std::string> ops;
    Grid expected;
  } cases[] = {
      {{}, kSource},
      {{"rotate90"}, {{4, 1}, {5, 2}, {6, 3}}},
      {{"rotate180"}, {{6, 5, 4}, {3, 2, 1}}},
      {{"rotate270"}, {{3, 6}, {2, 5}, {1, 4}}},
      {{"fliph"}, {{3, 2, 1}, {6, 5, 4}}},
      {{"flipv"}, {{4, 5, 6}, {1, 2, 3}}},
      {{"rotate90", "rotate90"}, {{6, 5, 4}, {3, 2, 1}}},
      {{"fliph", "fliph"}, kSource},
      {{"rotate90", "rotate90", "rotate90", "rotate90", "rotate90"}, {{4, 1}, {5, 2}, {6, 3}}},
      // The order counts: a mirror then a turn is not the turn then the mirror.
      {{"fliph", "rotate90"}, {{6, 3}, {5, 2}, {4, 1}}},
      {{"rotate90", "fliph"}, {{1, 4}, {2, 5}, {3, 6}}},
      {{"flipv", "rotate90"}, {{1, 4}, {2, 5}, {3, 6}}},
      {{"fliph", "flipv"}, {{6, 5, 4}, {3, 2, 1}}},
      // Texts that are no operation are skipped; the copy is still written.
      {{"rotate45"}, kSource},
      {{"ROTATE90", "flip", ""}, kSource},
  };
  PreviewRun run;
  run([&](fw::App& app, fw::HeadlessBackend& b) {
    for (const auto& c : cases) {
      std::string ops;
      for (const auto& o : c.ops) ops += "\"" + o + "\" ";
      SCOPED_TRACE(ops);
      // Removed before each round, so a copy left by the previous case cannot pass for this one's
      // result.
      fs::remove(run.previews() / kName);
      auto a = call(b, "preview_edit_image_event", working_copy_args(run.capture().string(), kName, c.ops));
      ASSERT_TRUE(a.ok) << a.value.dump();
      // The reply is the full path of the working copy, which the page needs for the later save.
      EXPECT_EQ(a.value, (run.previews() / kName).string());
      EXPECT_EQ(grid_at(run.previews() / kName), c.expected);
    }
    // Holds after all the cases, which also shows that each list was applied to the unchanged
    // capture and not to the result of the case before.
    EXPECT_EQ(grid_at(run.capture()), kSource) << "the capture itself never changes";
  });
}

// The source's format is taken from its file name, and the copy's format from the new name. The
// two need not agree.
TEST(PreviewWorkingCopy, DecodesByTheExtensionAndWritesByTheNewName) {
  PreviewRun run;
  run([&](fw::App& app, fw::HeadlessBackend& b) {
    // An upper-case extension decodes; a PNG capture may become a WebP copy.
    const fs::path upper = run.screenshots() / "1700000000001.PNG";
    fs::copy_file(run.capture(), upper);
    auto a = call(b, "preview_edit_image_event", working_copy_args(upper.string(), "copy.webp", {"rotate270"}));
    ASSERT_TRUE(a.ok) << a.value.dump();
    EXPECT_EQ(grid_at(run.previews() / "copy.webp"), (Grid{{3, 6}, {2, 5}, {1, 4}}));

    // A PNG under a name without its extension does not decode as the PNG it is.
    const fs::path bare = run.screenshots() / "1700000000002";
    fs::copy_file(run.capture(), bare);
    // The two texts tell the steps apart: the first says that opening the picture failed, the
    // second that saving it failed.
    struct Case {
      std::string file_path, name, text;
    } failures[] = {
        {bare.string(), kName, "图片打开失败"},
        {(run.screenshots() / "1700000000009.png").string(), kName, "图片打开失败"},  // missing
        {run.capture().string(), "x", "图片保存失败"},                              // no extension
        {run.capture().string(), "x.bmp", "图片保存失败"},                          // no such format
    };
    for (const auto& c : failures) {
      SCOPED_TRACE(c.file_path + " -> " + c.name);
      // Taken per case and compared afterwards, because copy.webp from the first part is already
      // in the folder.
      const auto before = names_in(run.previews());
      auto f = call(b, "preview_edit_image_event", working_copy_args(c.file_path, c.name, {"rotate90"}));
      EXPECT_FALSE(f.ok);
      EXPECT_EQ(f.value, c.text);
      EXPECT_EQ(names_in(run.previews()), before) << "nothing written";
    }
  });
}

// Both ends are checked: the source must resolve to a place inside the capture folder, links and
// ".." included, and the new name must be a plain file name within Previews.
TEST(PreviewWorkingCopy, RefusesPathsOutsideTheirFoldersAndWritesNothing) {
  PreviewRun run;
  run([&](fw::App& app, fw::HeadlessBackend& b) {
    // A picture in the home folder, and a link to it from the capture folder.
    const fs::path home_picture = run.root / "holiday.png";
    fs::copy_file(run.capture(), home_picture);
    fs::create_symlink(home_picture, run.screenshots() / "1700000000003.png");
    // This folder exists so that "sub/b.png" is refused for naming a subfolder, and not merely
    // because the write would fail.
    fs::create_directories(run.previews() / "sub");
    // An empty text marks the one row that is accepted: its path goes up and comes back, so it
    // resolves inside the folder.
    struct Case {
      std::string file_path, name, text;
    } cases[] = {
        {home_picture.string(), kName, "图片打开失败"},
        {(run.screenshots() / "1700000000003.png").string(), kName, "图片打开失败"},
        {(run.screenshots() / ".." / "Screenshots" / kName).string(), kName, ""},  // resolves inside: fine
        {(run.screenshots() / ".." / ".." / "holiday.png").string(), kName, "图片打开失败"},
        {std::string("data/Screenshots/") + kName, kName, "图片打开失败"},  // relative
        {run.capture().string(), "../a.png", "图片保存失败"},
        {run.capture().string(), "sub/b.png", "图片保存失败"},
        {run.capture().string(), "..", "图片保存失败"},
        {run.capture().string(), ".", "图片保存失败"},
        {run.capture().string(), "", "图片保存失败"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.file_path + " -> " + c.name);
      // Clears the copy the accepted row leaves behind, which would break the exact listing below.
      // "sub" is skipped because remove would delete an empty folder as well.
      for (const auto& n : names_in(run.previews()))
        if (n != "sub") fs::remove(run.previews() / n);
      // The home and data folders are listed too, since a name such as "../a.png" would land
      // beside Previews and not in it.
      const auto home_before = names_in(run.root);
      const auto local_before = names_in(run.local());
      auto a = call(b, "preview_edit_image_event", working_copy_args(c.file_path, c.name, {"fliph"}));
      if (c.text.empty()) {
        EXPECT_TRUE(a.ok) << a.value.dump();
        continue;
      }
      EXPECT_FALSE(a.ok);
      EXPECT_EQ(a.value, c.text);
      EXPECT_EQ(names_in(run.previews()), std::vector<std::string>{"sub"});
      EXPECT_TRUE(names_in(run.previews() / "sub").empty());
      EXPECT_EQ(names_in(run.root), home_before);
      EXPECT_EQ(names_in(run.local()), local_before);
    }
    // The picture the link points to must be unchanged as well.
    EXPECT_EQ(grid_at(home_picture), kSource);
  });
}

// ---- saving an edit -------------------------------------------------------------

// A mask of the capture's size: pixel (0, 0) opaque blue, the rest clear.
std::string mask_data() {
  // All bytes at zero make every pixel fully transparent, so the picture below shows through
  // wherever nothing is drawn.
  Image m{3, 2, std::vector<std::uint8_t>(3 * 2 * 4, 0)};
  // Bytes 2 and 3 are the blue and alpha of the first pixel. The blue of 250 differs from the 80
  // that picture_of writes, which is what has_mask_pixel relies on.
  m.rgba[2] = 250;
  m.rgba[3] = 255;
  auto png = image::encode(m, image::Format::Png);
  return "data:image/png;base64," + fw::base64_encode(*png);
}

// The preview path names the working copy to read, the screenshot path the capture to write over,
// and the file path the target chosen for "saveAs".
fw::Json save_args(const std::string& preview, const std::string& capture, const std::string& mask,
                   bool save_as_auto_save, const std::string& action, const std::string& file_path) {
  return {{"previewFilePath", preview}, {"screenshotFilePath", capture}, {"maskData", mask},
          {"saveAsAutoSave", save_as_auto_save}, {"actionType", action}, {"filePath", file_path}};
}

// The 3 × 2 capture turned by 90 degrees, the drawing's opaque pixel (red 0)
// over its top-left corner.
const Grid kEdited = {{0, 1}, {5, 2}, {6, 3}};

// Looks at the blue byte of the top-left pixel, and gives false if the file cannot be decoded.
bool has_mask_pixel(const fs::path& p) {
  auto img = image::decode_file(p.string());
  return img && img->rgba[2] == 250;
}

// "save" writes the capture whatever the auto-save flag says, and "saveAs" writes the chosen file
// and, with the flag, the capture too. An unknown action writes neither but still succeeds,
// deletes the working copy and tells the pages.
TEST(PreviewSave, EachActionWritesItsFilesThenDeletesTheWorkingCopyAndTellsThePages) {
  struct Case {
    std::string action;
    bool save_as_auto_save;
    bool capture_written, chosen_written;
  } cases[] = {
      {"save", false, true, false},  {"save", true, true, false},   {"saveAs", false, false, true},
      {"saveAs", true, true, true},  {"foo", false, false, false},  {"foo", true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action + (c.save_as_auto_save ? " with auto-save" : ""));
    // A new run per case, because a save changes the capture and removes the working copy that the
    // next case would start from.
    PreviewRun run;
    run([&](fw::App& app, fw::HeadlessBackend& b) {
      const fs::path thumb = run.local() / "Thumbnails" / kName;
      ASSERT_TRUE(call(b, "preview_edit_image_event", working_copy_args(run.capture().string(), kName, {"rotate90"})).ok);
      const fs::path chosen = run.root / "chosen.png";
      // Dropped here so that the events counted below come from the save and not from making the
      // working copy.
      b.clear_records();
      auto a = call(b, "edit_image_save_event",
                    save_args((run.previews() / kName).string(), run.capture().string(), mask_data(),
                              c.save_as_auto_save, c.action, chosen.string()));
      ASSERT_TRUE(a.ok) << a.value.dump();
      EXPECT_TRUE(a.value.is_null());

      // The capture: the turned copy with the drawing, or untouched.
      if (c.capture_written) {
        EXPECT_EQ(grid_at(run.capture()), kEdited);
        EXPECT_TRUE(has_mask_pixel(run.capture()));
        auto t = image::decode_file(thumb.string());
        ASSERT_TRUE(t) << "the thumbnail is renewed";
        EXPECT_EQ(t->height, 176u);
        // The turned picture is 2 wide and 3 high, so a thumbnail made from the old 3 x 2 shape
        // would fail this.
        EXPECT_LT(t->width, t->height) << "it fits the new shape";
        // This event goes to main alone and carries the bare file name, unlike the success event
        // below, which carries the capture's full path.
        auto saved = events_named(b, "file_saved");
        ASSERT_EQ(saved.size(), 1u);
        EXPECT_EQ(saved[0].label, "main");
        EXPECT_EQ(saved[0].payload, kName);
      } else {
        EXPECT_EQ(grid_at(run.capture()), kSource);
        EXPECT_FALSE(fs::exists(thumb));
        EXPECT_TRUE(events_named(b, "file_saved").empty());
      }
      // The chosen file.
      EXPECT_EQ(fs::exists(chosen), c.chosen_written);
      if (c.chosen_written) {
        EXPECT_EQ(grid_at(chosen), kEdited);
        EXPECT_TRUE(has_mask_pixel(chosen));
      }
      // Always: the working copy gone, every page told, and no toast.
      EXPECT_FALSE(fs::exists(run.previews() / kName));
      auto told = events_named(b, "edit_image_save_success");
      // One record per window, compared with the app's own list, so a page that was missed or told
      // twice changes the count.
      EXPECT_EQ(told.size(), app.windows().size()) << "to every page";
      for (const auto& e : told) EXPECT_EQ(e.payload, run.capture().string());
      EXPECT_TRUE(events_named(b, "toast").empty());
      for (const auto& o : b.ops()) EXPECT_NE(o.label, "toast_panel") << o.op;
    });
  }
}

// With no drawing the result is just the mirrored copy, with the rows swapped. The file path can
// stay empty because "save" does not use it.
TEST(PreviewSave, AnEmptyMaskSavesTheWorkingCopyAsItIs) {
  PreviewRun run;
  run([&](fw::App& app, fw::HeadlessBackend& b) {
    ASSERT_TRUE(call(b, "preview_edit_image_event", working_copy_args(run.capture().string(), kName, {"flipv"})).ok);
    auto a = call(b, "edit_image_save_event",
                  save_args((run.previews() / kName).string(), run.capture().string(), "", false, "save", ""));
    ASSERT_TRUE(a.ok) << a.value.dump();
    EXPECT_EQ(grid_at(run.capture()), (Grid{{4, 5, 6}, {1, 2, 3}}));
  });
}

// A `Previews` folder that is a link to `Screenshots`: the working copy would
// be the capture itself, written over by the copy and deleted by the save.
TEST(PreviewSave, APreviewsFolderLeadingIntoTheCapturesTouchesNoCapture) {
  PreviewRun run;
  run([&](fw::App& app, fw::HeadlessBackend& b) {
    // Start-up has already made a real Previews folder, which has to go before a link can take its
    // name.
    fs::remove_all(run.previews());
    fs::create_directory_symlink(run.screenshots(), run.previews());
    auto made = call(b, "preview_edit_image_event", working_copy_args(run.capture().string(), kName, {"rotate90"}));
    EXPECT_FALSE(made.ok);
    EXPECT_EQ(made.value, "图片保存失败");
    // Even "foo", which writes no picture, must be refused here: a successful run deletes the
    // working copy, and through the link that would be the capture.
    for (const char* action : {"save", "saveAs", "foo"}) {
      SCOPED_TRACE(action);
      auto a = call(b, "edit_image_save_event",
                    save_args((run.previews() / kName).string(), run.capture().string(), "", false, action,
                              (run.root / "chosen.png").string()));
      EXPECT_FALSE(a.ok);
      EXPECT_EQ(a.value, "预览图片打开失败");
    }
    EXPECT_EQ(grid_at(run.capture()), kSource);
    // The exact listing also rules out a stray or temporary file left among the captures.
    EXPECT_EQ(names_in(run.screenshots()), std::vector<std::string>{kName});
    EXPECT_FALSE(fs::exists(run.root / "chosen.png"));
  });
}

// The texts name the failing step: opening the preview, opening the drawing, saving the capture,
// or saving under another name. The first part has requests that must fail before anything is
// written, the last part one that fails midway.
TEST(PreviewSave, FailuresAnswerTheirStepsTextAndKeepWhatWasWrittenBefore) {
  PreviewRun run;
  run([&](fw::App& app, fw::HeadlessBackend& b) {
    const std::string copy = (run.previews() / kName).string();
    const fs::path home_picture = run.root / "holiday.png";
    fs::copy_file(run.capture(), home_picture);
    // The link itself lies in Previews, so a check on the path's text alone would accept it. Its
    // target is in the home folder.
    fs::create_symlink(home_picture, run.previews() / "1700000000004.png");
    const fs::path chosen = run.root / "chosen.png";
    struct Case {
      std::string what;
      fw::Json args;
      std::string text;
    } cases[] = {
        {"a preview path naming the capture",
         save_args(run.capture().string(), run.capture().string(), "", false, "save", ""), "预览图片打开失败"},
        {"a link in Previews to a picture elsewhere",
         save_args((run.previews() / "1700000000004.png").string(), run.capture().string(), "", false, "save", ""),
         "预览图片打开失败"},
        {"a preview path in the home folder",
         save_args(home_picture.string(), run.capture().string(), "", false, "save", ""), "预览图片打开失败"},
        {"a working copy that is gone",
         save_args((run.previews() / "1700000000005.png").string(), run.capture().string(), "", false, "save", ""),
         "预览图片打开失败"},
        {"a mask that is no Base64", save_args(copy, run.capture().string(), "data:image/png;base64,@@", false, "save", ""),
         "画板图片打开失败"},
        {"a mask that is no picture",
         save_args(copy, run.capture().string(), fw::base64_encode("not a picture"), false, "save", ""),
         "画板图片打开失败"},
        {"a capture path in the home folder",
         save_args(copy, home_picture.string(), "", false, "save", ""), "图片保存失败"},
        {"a capture path in the home folder, saved as well",
         save_args(copy, home_picture.string(), "", true, "saveAs", chosen.string()), "图片保存失败"},
        {"a capture path leaving the folder",
         save_args(copy, (run.screenshots() / ".." / "x.png").string(), "", false, "save", ""), "图片保存失败"},
        {"a relative target of saveAs", save_args(copy, run.capture().string(), "", false, "saveAs", "chosen.png"),
         "图片另存为失败"},
        {"saveAs onto the working copy itself", save_args(copy, run.capture().string(), "", false, "saveAs", copy),
         "图片另存为失败"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      // Made again for every case, so each one starts from a valid working copy and fails for its
      // own reason only.
      ASSERT_TRUE(call(b, "preview_edit_image_event", working_copy_args(run.capture().string(), kName, {"rotate90"})).ok);
      b.clear_records();
      auto a = call(b, "edit_image_save_event", c.args);
      EXPECT_FALSE(a.ok);
      EXPECT_EQ(a.value, c.text);
      // Nothing written, nothing deleted, nobody told.
      EXPECT_EQ(grid_at(run.capture()), kSource);
      EXPECT_EQ(grid_at(home_picture), kSource);
      EXPECT_TRUE(fs::exists(copy));
      EXPECT_TRUE(fs::is_symlink(run.previews() / "1700000000004.png"));
      // This also covers the "saveAs" case with a bad capture path: the chosen target was fine
      // there, so the capture path must be checked before the first file is written.
      EXPECT_FALSE(fs::exists(chosen));
      // Where the capture path that leaves its folder through ".." would have ended up.
      EXPECT_FALSE(fs::exists(run.local() / "x.png"));
      EXPECT_TRUE(events_named(b, "edit_image_save_success").empty());
      EXPECT_TRUE(events_named(b, "file_saved").empty());
    }

    // The second save of "saveAs" fails (a folder stands where the capture
    // goes): the chosen file stays written, the working copy stays.
    const fs::path blocked = run.screenshots() / "1700000000006.png";
    // The path lies inside the capture folder and so passes the path check; only the write itself
    // fails, after the chosen file has been saved.
    fs::create_directories(blocked);
    b.clear_records();
    auto a = call(b, "edit_image_save_event", save_args(copy, blocked.string(), "", true, "saveAs", chosen.string()));
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, "图片保存失败");
    // The corner is 4 and not the 0 of kEdited, because this save passes no mask.
    EXPECT_EQ(grid_at(chosen), (Grid{{4, 1}, {5, 2}, {6, 3}}));
    EXPECT_TRUE(fs::exists(copy));
    EXPECT_TRUE(events_named(b, "edit_image_save_success").empty());
  });
}

// ---- the window -----------------------------------------------------------------

std::vector<std::string> ops_of(const fw::HeadlessBackend& b, const std::string& label) {
  std::vector<std::string> out;
  for (const auto& o : b.ops())
    if (o.label == label) out.push_back(o.op);
  return out;
}

// The gallery opens the preview before its page has loaded: the data waits for
// the page and arrives once it is ready, once, in the order sent.
TEST(PreviewWindow, APageThatLoadsLateStillGetsItsData) {
  PreviewRun run;
  // Has to be set before the run, because the pages begin loading during start-up.
  run.pages_held = true;
  run([&](fw::App& app, fw::HeadlessBackend& b) {
    ASSERT_FALSE(app.get_window("preview_panel_11")->page_ready());
    // Succeeds although the page is not ready: the command does not wait for it, and the data
    // stays queued.
    ASSERT_TRUE(call(b, "show_preview_window", {{"imgUrl", "asset://localhost/a"}, {"imageName", "a.png"}, {"mode", "edit"}},
                     "main").ok);
    ASSERT_TRUE(call(b, "show_preview_window", {{"imgUrl", "asset://localhost/b"}, {"imageName", "b.png"}, {"mode", "preview"}},
                     "main").ok);
    EXPECT_TRUE(events_named(b, "set_preview_data").empty());
    // Only now may the two events go out, the first request's data before the second's.
    b.page_ready("preview_panel_11");
    b.run_until_idle();
    auto sent = events_named(b, "set_preview_data");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].label, "preview_panel_11");
    EXPECT_EQ(sent[0].payload["imageName"], "a.png");
    EXPECT_EQ(sent[1].payload["imageName"], "b.png");
    EXPECT_EQ(sent[1].payload["mode"], "preview");
  });
}

TEST(PreviewWindow, OpensOnThePrimaryMonitorWithTheDataFirst) {
  PreviewRun run;
  run([&](fw::App& app, fw::HeadlessBackend& b) {
    auto window = app.get_window("preview_panel_11");
    ASSERT_TRUE(window);
    // Minimised first, so that the command has to restore the window before showing it.
    window->minimize();
    b.clear_records();
    auto a = call(b, "show_preview_window", {{"imgUrl", "asset://localhost/a"}, {"imageName", kName}, {"mode", "edit"}},
                  "main");
    ASSERT_TRUE(a.ok) << a.value.dump();
    EXPECT_TRUE(a.value.is_null());
    auto sent = events_named(b, "set_preview_data");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].label, "preview_panel_11");
    // Comparing the dumped text also fixes the order of the keys. The monitor id is added by the
    // command, as a string. Monitor 11 is the primary one but is listed last, so taking the first
    // monitor in the list would give 3.
    EXPECT_EQ(sent[0].payload.dump(),
              R"({"imgUrl":"asset://localhost/a","imageName":"1700000000000.png","monitorId":"11","mode":"edit"})");
    EXPECT_EQ(ops_of(b, "preview_panel_11"), (std::vector<std::string>{"unminimize", "show", "set_focus"}));
    EXPECT_TRUE(window->is_visible());
    EXPECT_TRUE(window->is_focused());
    EXPECT_FALSE(window->is_minimized());

    // Not minimised: shown and focused only.
    b.clear_records();
    call(b, "show_preview_window", {{"imgUrl", "u"}, {"imageName", "n"}, {"mode", "preview"}}, "main");
    EXPECT_EQ(ops_of(b, "preview_panel_11"), (std::vector<std::string>{"show", "set_focus"}));

    // The neighbour is the gallery's to pick.
    b.clear_records();
    // Called from the preview page, but the event goes to main with the arguments passed on
    // unchanged, and the preview window itself is not touched.
    auto other = call(b, "show_other_image", {{"opType", "previous"}, {"imageUrl", "asset://localhost/a"}});
    ASSERT_TRUE(other.ok);
    auto asked = events_named(b, "set_other_image");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].label, "main");
    EXPECT_EQ(asked[0].payload.dump(), R"({"opType":"previous","imageUrl":"asset://localhost/a"})");
    EXPECT_TRUE(ops_of(b, "preview_panel_11").empty());
  });
}

TEST(PreviewWindow, MinimisesAndTogglesMaximisedOnTheCallingWindow) {
  PreviewRun run;
  run([&](fw::App& app, fw::HeadlessBackend& b) {
    auto window = app.get_window("preview_panel_11");
    ASSERT_TRUE(window);
    // Leaves out the label, so each action comes from preview_panel_11, which is therefore the
    // window that must change.
    auto act = [&](const std::string& action) { return call(b, "handle_window_action", {{"action", action}}); };
    // The same action twice: the first call maximises, the second finds the window maximised and
    // restores it.
    EXPECT_TRUE(act("maximize").ok);
    EXPECT_TRUE(window->is_maximized());
    EXPECT_TRUE(act("maximize").ok);
    EXPECT_FALSE(window->is_maximized());
    EXPECT_TRUE(act("minimize").ok);
    EXPECT_TRUE(window->is_minimized());
    // Action names are matched exactly, so a capital letter or an empty text is refused.
    for (const char* other : {"close", "Maximize", ""}) {
      auto a = act(other);
      EXPECT_FALSE(a.ok) << other;
      EXPECT_EQ(a.value, "Invalid action") << other;
    }
    // Exactly the three accepted actions appear, so the refused ones caused no window operation.
    EXPECT_EQ(ops_of(b, "preview_panel_11"), (std::vector<std::string>{"maximize", "unmaximize", "minimize"}));
    EXPECT_TRUE(ops_of(b, "main").empty()) << "only the calling window";
  });
}

}  // namespace
