// The device-frame commands through the dispatcher on the headless backend,
// with the frame pictures served over HTTPS on the loopback interface by a
// certificate authority of the test's own, trusted through the CA-file setting.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/log.h"
#include "framework/store.h"
#include "https_loopback.h"
#include "test_app.h"
#include "utils/image/codec.h"
#include "utils/image/pixels.h"

namespace {
namespace fs = std::filesystem;
namespace image = vr_screenshot_lib::utils::image;
using tovik_test::HttpsLoopback;
using tovik_test::Route;

// Appended to the server's origin in WrapRun and put in front of each route by picture_path. The
// two uses have to agree, or the app would ask for paths that have no route and the successful
// downloads would fail.
constexpr const char* kBasePath = "/va-dorozirodi/static";
// The id given to the headless monitor and to capture_pixel in is_screen. Both must name the same
// monitor, since the expected pixels are computed from this id.
constexpr std::uint32_t kMonitor = 5;

// The path without the origin. It is the key for server.route and the form in which
// server.requests() is compared; the log checks put server.origin() in front of it.
std::string picture_path(const char* name) { return std::string(kBasePath) + "/wrappers/" + name; }

// A frame picture: opaque grey, transparent inside the rectangle.
std::string frame_png(std::uint32_t w, std::uint32_t h, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1,
                      std::uint32_t y1) {
  image::Image img;
  img.width = w;
  img.height = h;
  img.rgba.resize(static_cast<std::size_t>(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      auto* p = &img.rgba[(static_cast<std::size_t>(y) * w + x) * 4];
      // The rectangle is half open: x1 and y1 are the first opaque column and row. With x0 = 20
      // and x1 = 170, columns 20 to 169 are transparent, 150 in number.
      const bool screen = x >= x0 && x < x1 && y >= y0 && y < y1;
      p[0] = p[1] = p[2] = 90;
      // Only the alpha drops to 0 inside the rectangle; the grey stays in the colour channels.
      p[3] = screen ? 0 : 255;
    }
  // The function returns a value, so a fatal ASSERT cannot be used here. A failed encode is
  // recorded as a test failure and gives an empty string.
  auto png = image::encode(img, image::Format::Png);
  EXPECT_TRUE(png) << png.error();
  return png ? *png : std::string();
}

// The defaulted equality lets EXPECT_EQ compare whole vectors of toasts, so a test checks number,
// order, kind and text in one go.
struct Toast {
  std::string kind, message;
  bool operator==(const Toast&) const = default;
};

// One run of the real start-up with a 1512 × 982 monitor, the static file
// server at `server`, trusting `ca`.
struct WrapRun {
  fs::path root = tovik_test::make_temp_dir("wrap");
  // Filled after the run has ended, which is why the tests look into it below the run(...) call
  // and not inside the body.
  std::string log;

  // Writes the CA file, starts the app on `root`, runs `body` against it and then collects the
  // log. `body` gets the app and the backend while both are alive; the folder under `root` stays
  // readable afterwards.
  void operator()(const tovik_test::KeyCert& ca, const HttpsLoopback& server,
                  const std::function<void(fw::App&, fw::HeadlessBackend&)>& body) {
    const fs::path ca_file = root / "ca.pem";
    std::ofstream(ca_file) << ca.pem();
    fw::log::reset_for_tests();
    {
      // The inner block ends the run before the stores are closed and the log is read below. The
      // callback changes the context during start-up: only the "wrappers" host is redirected, and
      // the loopback server's CA becomes trusted.
      tovik_test::HeadlessRun run(root, [&](fw::Context& c) {
        for (auto& [k, v] : c.remote_hosts)
          if (k == "wrappers") v = server.origin() + kBasePath;
        c.https_ca_file = ca_file.string();
      });
      // A fatal failure here leaves operator() but not the calling test: `body` is skipped, `log`
      // stays empty, and the test goes on to its log checks.
      ASSERT_TRUE(run.app);
      // The single monitor starts at (0, 0), so pointer positions with x from 0 to 1511 and y from
      // 0 to 981 lie on it. It is set before `body`, as the commands look up the monitor under the
      // pointer.
      run.backend->set_monitors({tovik_test::monitor(kMonitor, 0, 0, 1512, 982, true)});
      run.run(body);
    }
    fw::Store::close_all_for_tests();
    log = tovik_test::read_file(root / "data" / "logs" / "TovikAI截图.log");
  }
  fs::path wrappers() const { return root / "data" / "Wrappers"; }
  // A missing folder counts as no files, so a test can ask before anything was saved. The order is
  // whatever the directory iteration gives; sort before comparing more than emptiness.
  std::vector<std::string> wrapper_files() const {
    std::vector<std::string> out;
    if (fs::exists(wrappers()))
      for (const auto& e : fs::directory_iterator(wrappers())) out.push_back(e.path().filename().string());
    return out;
  }
};

// Calls a command as the chooser page does and waits for its answer, running
// the main thread meanwhile.
fw::HeadlessBackend::Answer call(fw::HeadlessBackend& b, const std::string& cmd, const fw::Json& args) {
  auto answer = b.invoke("choose_wrap_window", fw::Json{{"cmd", cmd}, {"args", args}}.dump());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (answer.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready &&
         std::chrono::steady_clock::now() < deadline)
    b.run_until_idle();
  // One more turn after the answer is ready, so that toasts and window operations still queued are
  // recorded before the caller looks at them.
  b.run_until_idle();
  return answer.get();
}

// The default pointer (700, 500) lies on the 1512 × 982 monitor; tests that are not about the
// pointer leave it alone.
fw::HeadlessBackend::Answer choose(fw::HeadlessBackend& b, const std::string& name, bool mobile, int x = 700,
                                   int y = 500) {
  return call(b, "choose_wrap_event", {{"wrapName", name}, {"isMobile", mobile}, {"cursorX", x}, {"cursorY", y}});
}

// Collects the toasts of whichever window they went to, in the order recorded. Records pile up
// until clear_records, so tests that expect an exact list clear them first.
std::vector<Toast> toasts(const fw::HeadlessBackend& b) {
  std::vector<Toast> out;
  for (const auto& e : b.events())
    if (e.event == "toast") out.push_back({e.payload["toastType"], e.payload["message"]});
  return out;
}

// A success turns into "(null)", which matches no expected error text and reads well in a failure
// message. A failed answer must carry a string.
std::string failure(const fw::HeadlessBackend::Answer& a) { return a.ok ? "(null)" : a.value.get<std::string>(); }

// The PNG on the clipboard.
image::Image clipboard_picture(const fw::HeadlessBackend& b) {
  for (const auto& [type, bytes] : b.clipboard())
    if (type == "image/png") {
      auto img = image::decode(bytes, image::Format::Png);
      EXPECT_TRUE(img) << img.error();
      return img ? *img : image::Image{};
    }
  ADD_FAILURE() << "no PNG on the clipboard";
  return {};
}

// No bounds check: x and y must lie inside the picture. The pointer goes into img's own buffer and
// lives no longer than that.
const std::uint8_t* px(const image::Image& img, std::uint32_t x, std::uint32_t y) {
  return &img.rgba[(static_cast<std::size_t>(y) * img.width + x) * 4];
}

// x and y are places on the monitor, not in the picture `got` came from; callers add the offsets.
// Requiring alpha 255 makes pixels under a cut corner fail as well.
bool is_screen(const std::uint8_t* got, std::uint32_t x, std::uint32_t y) {
  const auto want = fw::HeadlessBackend::capture_pixel(kMonitor, x, y);
  return got[0] == want[0] && got[1] == want[1] && got[2] == want[2] && got[3] == 255;
}

class WrapCommands : public ::testing::Test {
 protected:
  // Declared before `server`, which is constructed from it; members are initialised in this order.
  // GoogleTest builds a fresh fixture for each test, so certificate, request list and folder are
  // not shared between tests.
  tovik_test::KeyCert ca = tovik_test::make_cert("Tovik test CA", nullptr);
  HttpsLoopback server{ca};
  WrapRun run;
};

TEST_F(WrapCommands, EveryFailedDownloadIsTheDownloadRowAndLeavesNoFile) {
  const std::string png = frame_png(190, 120, 20, 6, 170, 104);
  struct Case {
    const char* what;
    Route route;
  };
  // The cut body still announces the full png.size(), so the shortfall shows in the transfer.
  // Without a length the end of the body looks regular, and the damage has to be found in the
  // picture: the missing 40 bytes include the closing 12-byte IEND chunk. The large body is 4096
  // bytes above 32 MiB.
  const Case cases[] = {
      {"404", {404, "no such picture"}},
      {"a body cut short", {200, png.substr(0, png.size() / 2), png.size()}},
      {"not a PNG", {200, "GIF89a this is no frame picture"}},
      {"a PNG cut short without a length", {200, png.substr(0, png.size() - 40), 0, true}},
      {"over 32 MiB without a length", {200, std::string((32u << 20) + 4096, 'x'), 0, true}},
      {"a redirect to http", {302, "", 0, false, "http://127.0.0.1:" + std::to_string(server.port()) + "/x.png"}},
  };
  run(ca, server, [&](fw::App&, fw::HeadlessBackend& b) {
    for (const auto& c : cases) {
      // The same name serves all cases. That works because a failure leaves no file behind; a
      // leftover would be taken from disk and the next case would make no request.
      server.route(picture_path("MacBookPro14.png"), c.route);
      b.clear_records();
      // The server's request list is not emptied by clear_records, so each case counts from where
      // the last one ended. One more request means neither a retry nor a second hit on this
      // server.
      const auto before = server.requests().size();
      auto a = choose(b, "MacBookPro14.png", false);
      EXPECT_EQ(failure(a), "模型图片下载失败") << c.what;
      EXPECT_EQ(toasts(b), (std::vector<Toast>{{"error", "模型图片下载失败"}})) << c.what;
      EXPECT_EQ(server.requests().size(), before + 1) << c.what;
      EXPECT_TRUE(run.wrapper_files().empty()) << c.what << ": " << testing::PrintToString(run.wrapper_files());
    }
  });
  EXPECT_NE(run.log.find("[vr_screenshot_lib::commands::wrap][ERROR] 模型图片下载失败: " + server.origin() +
                         picture_path("MacBookPro14.png")),
            std::string::npos)
      << run.log;
}

TEST_F(WrapCommands, AnUntrustedCertificateIsADownloadFailure) {
  tovik_test::KeyCert stranger = tovik_test::make_cert("Someone else's CA", nullptr);
  HttpsLoopback untrusted{stranger};
  // A sound picture with status 200, so the certificate from a CA the app was not told to trust is
  // what makes this download fail.
  untrusted.route(picture_path("MacBookPro14.png"), {200, frame_png(19, 12, 2, 1, 17, 10)});
  run(ca, untrusted, [&](fw::App&, fw::HeadlessBackend& b) {
    EXPECT_EQ(failure(choose(b, "MacBookPro14.png", false)), "模型图片下载失败");
    EXPECT_EQ(toasts(b), (std::vector<Toast>{{"error", "模型图片下载失败"}}));
    EXPECT_TRUE(run.wrapper_files().empty());
  });
}

TEST_F(WrapCommands, NamesThatAreNoFrameMakeNoRequest) {
  run(ca, server, [&](fw::App&, fw::HeadlessBackend& b) {
    // The first four are refused as file names. "Nope.png" is a proper file name without a row in
    // the table, so it gets the other message.
    const std::pair<const char*, const char*> cases[] = {
        {"../x.png", "模型名称无效"}, {"a/b.png", "模型名称无效"}, {"..", "模型名称无效"},
        {"", "模型名称无效"},         {"Nope.png", "未找到对应的模型配置"},
    };
    for (auto [name, text] : cases) {
      EXPECT_EQ(failure(choose(b, name, false)), text) << name;
      // This command reads the picture before it looks for the model, so "Nope.png" fails on the
      // absent file here. The text is wrapped in std::string because comparing two char pointers
      // would compare addresses.
      EXPECT_EQ(failure(call(b, "mobile_wrap_screenshot_event", {{"wrapName", name}})),
                std::string(text) == "模型名称无效" ? text : "cannot read " + (run.wrappers() / name).string() +
                                                                  ": No such file or directory")
          << name;
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(toasts(b).empty());
    EXPECT_FALSE(fs::exists(run.root / "x.png"));
  });
}

TEST_F(WrapCommands, APictureOnDiskIsUsedAsItStandsEvenWhenBroken) {
  run(ca, server, [&](fw::App& app, fw::HeadlessBackend& b) {
    fs::create_directories(run.wrappers());
    // Creates a file of zero bytes: present, so nothing is downloaded, but not decodable as a
    // picture.
    std::ofstream(run.wrappers() / "MacBookPro14.png").flush();
    std::ofstream(run.wrappers() / "iPhone16ProMax.png").flush();
    b.clear_records();
    auto computer = choose(b, "MacBookPro14.png", false);
    // The command answers with success although the picture is broken; the failure is reported by
    // the toast and the log line instead.
    EXPECT_TRUE(computer.ok) << failure(computer);
    EXPECT_EQ(toasts(b), (std::vector<Toast>{{"error", "带壳截图失败"}}));
    b.clear_records();
    auto phone = choose(b, "iPhone16ProMax.png", true);
    EXPECT_TRUE(phone.ok) << failure(phone);
    EXPECT_EQ(toasts(b), (std::vector<Toast>{{"error", "手机带壳截图窗口打开失败"}}));
    for (const auto& op : b.ops()) EXPECT_NE(op.label, "mobile_wrap_window") << "the panel stays as it was: " << op.op;
    EXPECT_TRUE(server.requests().empty());
  });
  EXPECT_NE(run.log.find("[ERROR] PC带壳截图失败: "), std::string::npos);
  EXPECT_NE(run.log.find("[ERROR] 手机带壳截图窗口打开失败: "), std::string::npos);
}

TEST_F(WrapCommands, APointerOnNoMonitorStillDownloadsFirst) {
  const std::string png = frame_png(190, 120, 20, 6, 170, 104);
  server.route(picture_path("MacBookPro14.png"), {200, png});
  run(ca, server, [&](fw::App&, fw::HeadlessBackend& b) {
    b.clear_records();
    // x = -5000 is left of the only monitor. The answer names the missing monitor, yet the request
    // and the saved file below show that the download ran before that lookup.
    EXPECT_EQ(failure(choose(b, "MacBookPro14.png", false, -5000, 3)), "未找到对应的显示器");
    EXPECT_TRUE(toasts(b).empty());
    EXPECT_EQ(server.requests(), (std::vector<std::string>{picture_path("MacBookPro14.png")}));
    // The file equals the served bytes exactly: the picture is checked but saved without being
    // encoded anew.
    EXPECT_EQ(tovik_test::read_file(run.wrappers() / "MacBookPro14.png"), png);
  });
}

TEST_F(WrapCommands, AWrappersPathThatIsNoFolderIsASaveFailure) {
  server.route(picture_path("MacBookPro14.png"), {200, frame_png(19, 12, 2, 1, 17, 10)});
  run(ca, server, [&](fw::App&, fw::HeadlessBackend& b) {
    // remove_all accepts a path that does not exist, so it does not matter whether start-up made
    // the folder. The plain file then takes its place, and the good download has nowhere to go.
    fs::remove_all(run.wrappers());
    std::ofstream(run.wrappers()) << "a file, not a folder";
    b.clear_records();
    EXPECT_EQ(failure(choose(b, "MacBookPro14.png", false)), "模型图片保存失败");
    EXPECT_EQ(toasts(b), (std::vector<Toast>{{"error", "模型图片保存失败"}}));
  });
}

TEST_F(WrapCommands, AComputerFrameHoldsTheWholeMonitorAndIsFetchedOnce) {
  // A tenth of the frame's size: fitted to 1900 × 1200, a pixel becomes 10.
  server.route(picture_path("MacBookPro14.png"), {200, frame_png(190, 120, 20, 6, 170, 104)});
  run(ca, server, [&](fw::App&, fw::HeadlessBackend& b) {
    // The first round downloads, the second finds the picture on disk; both must give the same
    // result.
    for (int round = 0; round < 2; ++round) {
      b.clear_records();
      auto a = choose(b, "MacBookPro14.png", false);
      ASSERT_TRUE(a.ok) << failure(a);
      EXPECT_EQ(toasts(b), (std::vector<Toast>{{"success", "已复制到剪贴板"}})) << round;
      auto shot = clipboard_picture(b);
      ASSERT_EQ(shot.width, 1900u);
      ASSERT_EQ(shot.height, 1200u);
      // The monitor at its own size at (193, 57), under the frame's screen area.
      std::size_t wrong = 0;
      // Enlarged tenfold, the transparent area spans x 200 to 1699 and y 60 to 1039, slightly
      // inside the capture's edges. Starting 20 pixels in, at (213, 77), keeps the samples clear
      // of the frame and its blended border. Steps of 7 keep the check quick.
      for (std::uint32_t y = 20; y < 960; y += 7)
        for (std::uint32_t x = 20; x < 1480; x += 7) wrong += !is_screen(px(shot, 193 + x, 57 + y), x, y);
      EXPECT_EQ(wrong, 0u) << round;
      EXPECT_EQ(px(shot, 5, 5)[0], 90);
      EXPECT_EQ(px(shot, 5, 5)[3], 255);
    }
    EXPECT_EQ(server.requests(), (std::vector<std::string>{picture_path("MacBookPro14.png")}))
        << "a picture on disk is not fetched again";
  });
  EXPECT_NE(run.log.find("下载模型图片成功: " + server.origin() + picture_path("MacBookPro14.png")), std::string::npos);
  EXPECT_NE(run.log.find("PC带壳截图成功: MacBookPro14.png"), std::string::npos);
}

TEST_F(WrapCommands, APhoneFrameOpensCentredAndFramesTheScreenUnderIt) {
  // At the frame's ceilings (394 × 804), transparent over the crop (19, 17) +
  // 354 × 769, so the crop's cut corners show.
  server.route(picture_path("iPhone16ProMax.png"), {200, frame_png(394, 804, 19, 17, 373, 786)});
  run(ca, server, [&](fw::App& app, fw::HeadlessBackend& b) {
    b.clear_records();
    auto a = choose(b, "iPhone16ProMax.png", true);
    ASSERT_TRUE(a.ok) << failure(a);
    EXPECT_TRUE(toasts(b).empty());
    // Optional, so that an event that was never sent fails the ASSERT below instead of being read.
    std::optional<fw::Json> path_event;
    for (const auto& e : b.events())
      if (e.label == "mobile_wrap_window" && e.event == "mobile_wrap_path") path_event = e.payload;
    ASSERT_TRUE(path_event);
    EXPECT_EQ((*path_event)["wrapName"], "iPhone16ProMax.png");
    EXPECT_EQ((*path_event)["wrapPath"], (run.wrappers() / "iPhone16ProMax.png").string());
    std::vector<fw::HeadlessOp> ops;
    for (const auto& o : b.ops())
      if (o.label == "mobile_wrap_window") ops.push_back(o);
    std::vector<std::string> names;
    for (const auto& o : ops) names.push_back(o.op);
    // The exact sequence is the rule: placed and sized first, sized again before show, and focused
    // once more when visible. The size check below relies on entries 1 and 3 being the set_size
    // calls.
    EXPECT_EQ(names, (std::vector<std::string>{"set_position", "set_size", "set_focus", "set_size", "show", "set_focus"}));
    ASSERT_EQ(ops.size(), 6u);
    // Half the space left over: (1512 - 393.75) / 2 = 559.125 and (982 - 803.57) / 2 = 89.215. The
    // second has no exact binary form, hence the tolerance.
    EXPECT_DOUBLE_EQ(ops[0].detail["x"].get<double>(), 559.125);
    EXPECT_NEAR(ops[0].detail["y"].get<double>(), 89.215, 1e-9);
    for (int i : {1, 3}) {
      EXPECT_DOUBLE_EQ(ops[i].detail["width"].get<double>(), 393.75);
      EXPECT_DOUBLE_EQ(ops[i].detail["height"].get<double>(), 803.57);
    }

    b.clear_records();
    auto shot_answer = call(b, "mobile_wrap_screenshot_event", {{"wrapName", "iPhone16ProMax.png"}});
    ASSERT_TRUE(shot_answer.ok) << failure(shot_answer);
    // The command hides the panel and does not bring it back after the picture is taken.
    EXPECT_FALSE(app.get_window("mobile_wrap_window")->is_visible());
    EXPECT_EQ(toasts(b), (std::vector<Toast>{{"success", "已复制到剪贴板"}}));
    auto shot = clipboard_picture(b);
    ASSERT_EQ(shot.width, 394u);
    ASSERT_EQ(shot.height, 804u);
    std::size_t wrong = 0;
    // The panel's corner counts as (559, 89), its fractions dropped, and the crop starts (19, 17)
    // inside it. Picture pixel (49, 47) must therefore be monitor pixel (608, 136). The ranges
    // stay clear of the 30-pixel corners of the 354 × 769 crop.
    for (std::uint32_t y = 30; y < 740; y += 5)
      for (std::uint32_t x = 30; x < 320; x += 5) wrong += !is_screen(px(shot, 19 + x, 17 + y), 559 + 19 + x, 89 + 17 + y);
    EXPECT_EQ(wrong, 0u);
    // The last column is 19 + 354 - 1 = 372 and the last row 17 + 769 - 1 = 785. The frame is
    // transparent there too, so a corner left uncut would show the screen with alpha 255.
    for (auto [x, y] : {std::pair{19u, 17u}, {372u, 17u}, {19u, 785u}, {372u, 785u}})
      EXPECT_EQ(px(shot, x, y)[3], 0) << "corner " << x << "," << y;
    EXPECT_EQ(px(shot, 3, 3)[3], 255) << "the bezel";

    // A name in no row, its picture present: hidden, then that answer.
    fs::copy_file(run.wrappers() / "iPhone16ProMax.png", run.wrappers() / "Nope.png");
    // Shown again because the first shot left it hidden; otherwise the check after the failure
    // would hold without the command doing anything.
    app.get_window("mobile_wrap_window")->show();
    EXPECT_EQ(failure(call(b, "mobile_wrap_screenshot_event", {{"wrapName", "Nope.png"}})), "未找到对应的模型配置");
    EXPECT_FALSE(app.get_window("mobile_wrap_window")->is_visible());
  });
  EXPECT_NE(run.log.find("inner_position: LogicalPosition { x: 559, y: 89 }"), std::string::npos);
}

}  // namespace
