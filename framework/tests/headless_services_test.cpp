// Dialogs, clipboard and opener through the headless backend: scripted answers,
// what reaches the backend, and the real program starter of the base backend.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "framework/clipboard.h"
#include "framework/dialogs.h"
#include "framework/opener.h"
#include "headless_fixture.h"

namespace {

using fwtest::HeadlessApp;
using Formats = std::vector<std::pair<std::string, std::string>>;

// Adds a way to call the blocking services from a second thread, which needs the main thread to
// keep running the queue meanwhile.
class HeadlessServices : public HeadlessApp {
 protected:
  // Runs `fn` on a worker while this (the main) thread serves the queue.
  template <class Fn>
  void from_worker(Fn fn) {
    // Atomic because the worker sets it while the main thread polls it.
    std::atomic<bool> done{false};
    std::thread t([&] {
      fn();
      done = true;
    });
    // The queue is served for five seconds at most, so work that never finishes does not keep this
    // loop spinning.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done && std::chrono::steady_clock::now() < until) {
      hb_->run_until_idle();
      // A short sleep between rounds leaves the processor to the worker.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The worker uses `fn` and `done` by reference, so it must have ended before this function
    // returns.
    t.join();
  }
};

// Answers are used up first in, first out: true, then false, and the third call finds none left
// and counts as dismissed, which reads as false just like a refusal.
TEST_F(HeadlessServices, MessageDialogsTakeTheScriptedAnswersInOrderThenAreDismissed) {
  ASSERT_TRUE(build());
  hb_->script_message_answer(true);
  hb_->script_message_answer(false);
  fw::MessageDialog d;
  d.title = "提示";
  d.message = "请授予截图权限";
  d.kind = fw::MessageKind::Warning;
  d.ok_label = "OK";
  EXPECT_TRUE(fw::show_message(app(), d));
  EXPECT_FALSE(fw::show_message(app(), d));
  EXPECT_FALSE(fw::show_message(app(), d));  // nothing scripted: dismissed

  // From another thread the dialog is shown on the main thread, the caller waits.
  hb_->script_message_answer(true);
  bool answer = false;
  from_worker([&] { answer = fw::show_message(app(), d); });
  EXPECT_TRUE(answer);

  auto shown = hb_->messages();
  // Three dialogs from the main thread and one from the worker; the one dismissed for want of a
  // script is recorded too.
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[0].title, "提示");
  EXPECT_EQ(shown[0].message, "请授予截图权限");
  EXPECT_EQ(shown[0].kind, fw::MessageKind::Warning);
  EXPECT_EQ(shown[0].ok_label, "OK");
  hb_->clear_records();
  EXPECT_TRUE(hb_->messages().empty());
}

// Runs each case through both forms of the call, the callback on the main thread and the blocking
// one on a worker, and expects the same answer from each.
TEST_F(HeadlessServices, FileDialogsAnswerPathsOrNothing) {
  ASSERT_TRUE(build());
  fw::FileDialog d;
  d.title = "Save";
  d.default_path = "/home/me/截图 1.png";
  d.filters = {{"PNG", {"png"}}};

  struct Case {
    const char* name;
    bool save;
    std::optional<std::vector<std::string>> scripted;
    std::optional<std::vector<std::string>> expected;
  };
  // A missing list stands for a dismissed dialog. An empty list is a different script, yet a save
  // dialog has no path to take from it and also answers nothing.
  const std::vector<Case> cases = {
      {"save chosen", true, std::vector<std::string>{"/home/me/a.png"}, std::vector<std::string>{"/home/me/a.png"}},
      {"save dismissed", true, std::nullopt, std::nullopt},
      {"save without a path", true, std::vector<std::string>{}, std::nullopt},
      {"open several", false, std::vector<std::string>{"/a", "/b c"}, std::vector<std::string>{"/a", "/b c"}},
      {"open dismissed", false, std::nullopt, std::nullopt},
  };
  using Paths = std::optional<std::vector<std::string>>;
  // Asked on the main thread with an answer function, or from a worker that waits.
  const auto asked_on_main = [&](bool save) {
    // Counts the callbacks, because a dismissed dialog must also call back, and exactly once;
    // `got` alone could not tell dismissal from silence.
    int answers = 0;
    Paths got;
    if (save) {
      fw::ask_save_file(app(), d, [&](std::optional<std::string> one) {
        ++answers;
        // Saving yields a single path; it is wrapped in a list so that both kinds of dialog
        // compare with the same expected value.
        if (one) got = std::vector<std::string>{*one};
      });
    } else {
      fw::ask_open_file(app(), d, [&](Paths chosen) {
        ++answers;
        got = std::move(chosen);
      });
    }
    // The answer function refers to locals here, so the queue is run before they go out of scope.
    hb_->run_until_idle();
    EXPECT_EQ(answers, 1);
    return got;
  };
  const auto waited_for_on_a_worker = [&](bool save) {
    Paths got;
    from_worker([&] {
      if (!save) {
        got = fw::open_file_dialog(app(), d);
      } else if (auto one = fw::save_file_dialog(app(), d)) {
        got = std::vector<std::string>{*one};
      }
    });
    return got;
  };
  for (const Case& c : cases) {
    for (bool on_main : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (on_main ? ", asked on the main thread" : ", waited for on a worker"));
      // Records pile up across cases; without clearing, the count of one dialog below would fail
      // from the second round on.
      hb_->clear_records();
      hb_->script_file_answer(c.scripted);
      EXPECT_EQ(on_main ? asked_on_main(c.save) : waited_for_on_a_worker(c.save), c.expected);
      auto shown = hb_->file_dialogs();
      // Stops here on a wrong count, since the checks below index the first record.
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(shown[0].save, c.save);
      EXPECT_EQ(shown[0].dialog.default_path, d.default_path);
      ASSERT_EQ(shown[0].dialog.filters.size(), 1u);
      EXPECT_EQ(shown[0].dialog.filters[0].extensions, std::vector<std::string>{"png"});
    }
  }
  // Nothing scripted: dismissed.
  EXPECT_EQ(waited_for_on_a_worker(false), std::nullopt);
  // Waiting on the main thread would stop the loop the dialog needs: nothing
  // is shown and nothing is the answer.
  hb_->clear_records();
  // An answer is scripted on purpose: if either call did show a dialog, it would return this path
  // instead of nothing.
  hb_->script_file_answer(std::vector<std::string>{"/home/me/a.png"});
  EXPECT_EQ(fw::save_file_dialog(app(), d), std::nullopt);
  EXPECT_EQ(fw::open_file_dialog(app(), d), std::nullopt);
  EXPECT_TRUE(hb_->file_dialogs().empty());
}

// No application is built, as the conversion is a plain function of the path. Slashes and the
// unreserved characters stay as they are, and every other byte in these cases becomes % and two
// hex digits: 录 is the three UTF-8 bytes E5 BD 95, so it turns into %E5%BD%95.
TEST_F(HeadlessServices, FileUrisArePercentEncoded) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/tmp/a.gif", "file:///tmp/a.gif"},
      {"/home/me/录屏 1.mp4", "file:///home/me/%E5%BD%95%E5%B1%8F%201.mp4"},
      {"/a/100%#?;b", "file:///a/100%25%23%3F%3Bb"},
      {"/x/A-Z_a.z~0", "file:///x/A-Z_a.z~0"},
  };
  for (const auto& [path, uri] : cases) EXPECT_EQ(fw::file_uri_from_path(path), uri) << path;
}

// One call offers the same files in several formats, so that programs with different expectations
// can paste them. Setting text afterwards must leave none of the file formats behind.
TEST_F(HeadlessServices, FileClipboardOffersUriListGnomeAndTextAndIsReplacedByTheNext) {
  ASSERT_TRUE(build());
  const std::string a = fw::file_uri_from_path("/home/me/截图 1.png");
  const std::string b = fw::file_uri_from_path("/tmp/b.mp4");
  ASSERT_TRUE(fw::clipboard_set_file_uris(app(), {a, b}).ok());
  // The separators differ by format: text/uri-list ends each line, the last included, with CR LF,
  // while the others put a bare newline between entries and none at the end.
  const Formats expected = {{"text/uri-list", a + "\r\n" + b + "\r\n"},
                            {"x-special/gnome-copied-files", "copy\n" + a + "\n" + b},
                            {"text/plain;charset=utf-8", a + "\n" + b},
                            {"UTF8_STRING", a + "\n" + b}};
  EXPECT_EQ(hb_->clipboard(), expected);

  // From a worker: set on the main thread; the clipboard is state, not a record.
  fw::Result<void> r = fw::fail("not run");
  from_worker([&] { r = fw::clipboard_set_text(app(), "héllo"); });
  ASSERT_TRUE(r.ok()) << r.error();
  hb_->clear_records();
  EXPECT_EQ(hb_->clipboard(), (Formats{{"text/plain;charset=utf-8", "héllo"}, {"UTF8_STRING", "héllo"}}));
}

TEST_F(HeadlessServices, ImagesGoOnTheClipboardAsPngAndBadSizesAreRefused) {
  ASSERT_TRUE(build());
  // Four bytes per pixel, so these eight bytes are exactly a 2 by 1 image.
  std::vector<std::uint8_t> two_pixels = {255, 0, 0, 255, 0, 0, 255, 128};
  // A 3 by 1 image would need 3 * 1 * 4 = 12 bytes; the error has to name the 8 it was given.
  auto bad = fw::clipboard_set_image(app(), 3, 1, two_pixels);
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().find("8 bytes"), std::string::npos) << bad.error();
  // An empty buffer does match 0 by 0, yet an image without pixels is still refused.
  EXPECT_FALSE(fw::clipboard_set_image(app(), 0, 0, {}).ok());
  // A refused image must leave the clipboard untouched.
  EXPECT_TRUE(hb_->clipboard().empty());

  ASSERT_TRUE(fw::clipboard_set_image(app(), 2, 1, two_pixels).ok());
  auto formats = hb_->clipboard();
  ASSERT_EQ(formats.size(), 1u);
  EXPECT_EQ(formats[0].first, "image/png");
  EXPECT_EQ(formats[0].second.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // Width and height in the header chunk.
  EXPECT_EQ(formats[0].second.substr(16, 8), std::string("\0\0\0\x02\0\0\0\x01", 8));
}

TEST_F(HeadlessServices, OpenerStartsTheDesktopOpenerWithTheTargetAsOneArgument) {
  ASSERT_TRUE(build());
  // The space and the semicolon would split this into several words or commands if it were ever
  // put through a shell.
  const std::string url = "https://example.com/a b?q=1;rm -rf ~";
  ASSERT_TRUE(fw::open_with_default(app(), url).ok());
  ASSERT_TRUE(fw::reveal_in_file_manager(app(), "/home/me/截图 1.png").ok());
  auto started = hb_->spawned();
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0], (std::vector<std::string>{"xdg-open", url}));
  // Guards the index below: with fewer than two arguments, size() - 2 would wrap around.
  ASSERT_GE(started[1].size(), 2u);
  EXPECT_EQ(started[1][0], "dbus-send");
  EXPECT_EQ(started[1][started[1].size() - 2],
            "array:string:" + fw::file_uri_from_path("/home/me/截图 1.png"));
}

// The program starter every real backend uses.
TEST_F(HeadlessServices, BaseBackendStartsProgramsWithoutAShellAndReportsMissingOnes) {
  ASSERT_TRUE(build());
  fw::Backend& base = *hb_;
  const auto out = dir_ / "started";
  // If a shell expanded this argument, touch would create the file "injected", which is checked
  // for further down.
  const std::string arg = "a b; $(touch " + (dir_ / "injected").string() + ")";
  // Naming the base class in the call bypasses the headless override that only records, so a real
  // process starts. After the script, "sh" becomes $0, `arg` $1 and the output path $2.
  auto r = base.Backend::spawn_detached({"sh", "-c", "printf '%s' \"$1\" > \"$2\"", "sh", arg, out.string()});
  ASSERT_TRUE(r.ok()) << r.error();
  std::string got;
  // The program is detached and cannot be waited for, so its file is polled for up to 200 * 10 ms
  // = 2 seconds. The test is for content, not existence, since the redirection creates the file
  // before printf fills it.
  for (int i = 0; i < 200 && got.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream f(out);
    std::getline(f, got);
  }
  EXPECT_EQ(got, arg);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "injected"));

  auto missing = base.Backend::spawn_detached({"/nonexistent/fw-no-such-program"});
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("/nonexistent/fw-no-such-program"), std::string::npos);
  // An empty command line has no program to start and must be an error as well.
  EXPECT_FALSE(base.Backend::spawn_detached({}).ok());
}

}  // namespace
