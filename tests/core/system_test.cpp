/*
 * These tests cover the macOS screen permission check and the command that puts a file on the
 * clipboard. The version rule is tested as a plain function; the rest runs inside a headless
 * application, whose backend records messages, spawned commands and clipboard formats for the
 * checks. The copy command is called directly for its formats and through the page's invoke route
 * for its answers.
 */
#include <gtest/gtest.h>

#include "commands/system.h"
#include "test_app.h"
#include "utils/system.h"

namespace {
using vr_screenshot_lib::utils::system::permission_needs_asking;

TEST(PermissionCheck, OnlyLaterMacOsVersionsAreAsked) {
  struct Case {
    std::optional<std::string> version;
    bool asked;
  } cases[] = {
      {std::nullopt, false}, {"11.7.10", false}, {"12.3", false},  {"12.3.0", false}, {"12.2.9", false},
      {"10.15.7", false},    {"12.3.1", true},   {"12.4", true},   {"13.0", true},    {"14.2.1", true},
      {"beta", true},        {"", true},         {"13.", true},    {"1.2.3.4", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(permission_needs_asking(c.version), c.asked) << c.version.value_or("<none>");
}

TEST(PermissionCheck, OnLinuxTheCheckAnswersTrueWithoutAsking) {
  tovik_test::HeadlessRun run(tovik_test::make_temp_dir("perm-linux"));
  run.run([](fw::App& app, fw::HeadlessBackend& b) {
    EXPECT_TRUE(vr_screenshot_lib::utils::system::macos_permission_check(app, "截图"));
    EXPECT_TRUE(b.messages().empty());
  });
}

TEST(PermissionCheck, RefusedPathTellsTheUserAndOffersTheSettingsPage) {
  tovik_test::HeadlessRun run(tovik_test::make_temp_dir("perm-refused"));
  run.run([](fw::App& app, fw::HeadlessBackend& b) {
    b.script_message_answer(true);
    EXPECT_FALSE(vr_screenshot_lib::utils::system::tell_permission_refused(app, "录屏"));
    ASSERT_EQ(b.messages().size(), 1u);
    const auto d = b.messages()[0];
    EXPECT_EQ(d.title, "提示");
    EXPECT_EQ(d.message, "请授予录屏权限");
    EXPECT_EQ(d.kind, fw::MessageKind::Warning);
    EXPECT_EQ(d.ok_label, "OK");
    ASSERT_EQ(b.spawned().size(), 1u);
    EXPECT_EQ(b.spawned()[0], (std::vector<std::string>{
                                  "open", "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture"}));

    // Dismissed: no settings page, still false.
    b.clear_records();
    // No answer is scripted for this second call, which stands for a dismissed message.
    EXPECT_FALSE(vr_screenshot_lib::utils::system::tell_permission_refused(app, "截图"));
    EXPECT_EQ(b.messages().size(), 1u);
    EXPECT_TRUE(b.spawned().empty());
  });
}

// The marker "<absent>" tells a format that was never offered from one offered with no bytes.
std::string format(const fw::HeadlessBackend& b, const std::string& mime) {
  for (const auto& [m, bytes] : b.clipboard())
    if (m == mime) return bytes;
  return "<absent>";
}

TEST(CopyFileToClipboard, OffersTheFileAsAReference) {
  tovik_test::HeadlessRun run(tovik_test::make_temp_dir("clip"));
  run.run([](fw::App& app, fw::HeadlessBackend& b) {
    struct Case {
      std::string path;
      std::string uri;
    } cases[] = {
        {"/home/me/Videos/clip.mp4", "file:///home/me/Videos/clip.mp4"},
        {"tmp/a.gif", "file:///tmp/a.gif"},
        {"/home/me/录屏 1.mp4", "file:///home/me/%E5%BD%95%E5%B1%8F%201.mp4"},
    };
    // A relative path gains a leading slash, and bytes outside plain ASCII are escaped one by one,
    // so 录 becomes %E5%BD%95 and the space %20. Only the URI list ends its line with CR LF.
    for (const auto& c : cases) {
      auto r = vr_screenshot_lib::commands::system::copy_file_to_clipboard(app, c.path);
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(format(b, "text/uri-list"), c.uri + "\r\n") << c.path;
      EXPECT_EQ(format(b, "x-special/gnome-copied-files"), "copy\n" + c.uri) << c.path;
    }
  });
}

TEST(CopyFileToClipboard, AnEmptyPathIsRefusedAndTheClipboardUntouched) {
  tovik_test::HeadlessRun run(tovik_test::make_temp_dir("clip-empty"));
  run.run([](fw::App& app, fw::HeadlessBackend& b) {
    auto answer = b.invoke("main", R"({"cmd":"copy_file_to_clipboard","args":{"path":""}})");
    // The body runs on the main thread, so queued work is run before the future is waited on;
    // waiting first could block the thread that has to answer.
    b.run_until_idle();
    auto a = answer.get();
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, "写入剪贴板失败: 文件路径为空");
    EXPECT_TRUE(b.clipboard().empty());
    auto ok = b.invoke("main", R"({"cmd":"copy_file_to_clipboard","args":{"path":"/tmp/x.mp4"}})");
    b.run_until_idle();
    auto o = ok.get();
    EXPECT_TRUE(o.ok);
    EXPECT_TRUE(o.value.is_null());
  });
}

}  // namespace
