// The headless backend: recorded operations, scripted state, the loop, and
// acting as the user.
#include "framework/headless.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "headless_fixture.h"

namespace {

using fw::Json;
using fwtest::HeadlessApp;

// Reduces the records to their names, so that a whole sequence can be compared in order in one
// check.
std::vector<std::string> op_names(const std::vector<fw::HeadlessOp>& ops) {
  std::vector<std::string> out;
  for (const auto& o : ops) out.push_back(o.op);
  return out;
}

// The description must show up twice: in the detail of the single "create" record, and as the
// starting state that the window's queries answer from.
TEST_F(HeadlessApp, CreateRecordsTheDescriptionAndStartsFromIt) {
  ASSERT_TRUE(build());
  fw::WindowDesc d;
  d.label = "toast";
  d.url = "/toast";
  d.width = 320;
  d.height = 90;
  d.x = 10;
  d.y = 20;
  d.visible = false;
  d.transparent = true;
  d.fullscreen = true;
  auto w = app().create_window(d).value();

  auto ops = hb_->ops();
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].op, "create");
  EXPECT_EQ(ops[0].label, "toast");
  const Json& det = ops[0].detail;
  EXPECT_EQ(det["url"], "/toast");
  EXPECT_EQ(det["width"], 320.0);
  EXPECT_EQ(det["height"], 90.0);
  EXPECT_EQ(det["x"], 10.0);
  EXPECT_EQ(det["y"], 20.0);
  EXPECT_EQ(det["visible"], false);
  EXPECT_EQ(det["transparent"], true);
  // A limit left unset in the description is recorded as null, not as zero.
  EXPECT_EQ(det["min_width"], Json());

  EXPECT_FALSE(w->is_visible());
  EXPECT_FALSE(w->is_focused());
  EXPECT_TRUE(w->is_fullscreen().value());
  EXPECT_EQ(w->outer_position().x, 10);
  EXPECT_EQ(w->inner_size().width, 320);
  EXPECT_EQ(w->scale_factor(), 1.0);
}

TEST_F(HeadlessApp, EveryOperationIsRecordedAndChangesTheState) {
  ASSERT_TRUE(build());
  auto w = window("main");
  // Drops the "create" record, so that the indexes into ops below start at "hide".
  hb_->clear_records();
  w->hide();
  EXPECT_FALSE(w->is_visible());
  w->show();
  w->set_focus();
  EXPECT_TRUE(w->is_visible() && w->is_focused());
  w->minimize();
  EXPECT_TRUE(w->is_minimized());
  w->unminimize();
  EXPECT_FALSE(w->is_minimized());
  w->set_fullscreen(true);
  EXPECT_TRUE(w->is_fullscreen().value());
  w->set_position({5, 6});
  w->set_size({640, 480});
  EXPECT_EQ(w->outer_position().y, 6);
  EXPECT_EQ(w->inner_size().height, 480);
  w->center();
  w->set_always_on_top(true);
  w->set_ignore_cursor_events(true);
  w->reload();

  auto ops = hb_->ops();
  EXPECT_EQ(op_names(ops),
            (std::vector<std::string>{"hide", "show", "set_focus", "minimize", "unminimize", "set_fullscreen",
                                      "set_position", "set_size", "center", "set_always_on_top",
                                      "set_ignore_cursor_events", "reload"}));
  for (const auto& o : ops) EXPECT_EQ(o.label, "main");
  // The indexes follow the list above: 5 is set_fullscreen, 6 set_position, 7 set_size, 9
  // set_always_on_top and 10 set_ignore_cursor_events.
  EXPECT_EQ(ops[5].detail, (Json{{"fullscreen", true}}));
  EXPECT_EQ(ops[6].detail, (Json{{"x", 5.0}, {"y", 6.0}}));
  EXPECT_EQ(ops[7].detail, (Json{{"width", 640.0}, {"height", 480.0}}));
  EXPECT_EQ(ops[9].detail, (Json{{"on", true}}));
  EXPECT_EQ(ops[10].detail, (Json{{"ignore", true}}));
}

// Window handles are shared, so callers can hold one longer than the window or even the
// application exists. Every call made on such a handle here has to be a quiet no-op.
TEST_F(HeadlessApp, DestroyedWindowsDoNothingMoreEvenAfterTheAppIsGone) {
  ASSERT_TRUE(build());
  auto w = window("gone");
  int destroyed_events = 0;
  w->add_listener([&](fw::Window&, fw::WindowEvent& e) {
    if (e.type == fw::WindowEventType::Destroyed) ++destroyed_events;
  });
  w->destroy();
  // The second call must not raise Destroyed again.
  w->destroy();
  EXPECT_EQ(destroyed_events, 1);
  hb_->clear_records();
  w->show();
  w->deliver_event("x", 1);
  EXPECT_TRUE(hb_->ops().empty());
  EXPECT_TRUE(hb_->events().empty());

  auto kept = window("kept");
  app_.reset();
  kept->show();  // a handle held past the app must stay harmless
  kept->close();
  EXPECT_FALSE(kept->is_visible());
}

// Covers both ways a worker's call can go: operations such as hide() are queued and return at
// once, while calls with an answer block until the main thread has run them.
TEST_F(HeadlessApp, CallsFromOtherThreadsRunOnTheMainThreadWhileTheWindowLives) {
  ASSERT_TRUE(build());
  auto w = window("main");
  hb_->clear_records();
  // Joining without running the queue works only because neither call waits for an answer; a query
  // here would hang both threads.
  std::thread([&] {
    w->hide();
    w->set_size({10, 20});
  }).join();
  EXPECT_TRUE(hb_->ops().empty());  // queued for the main thread, not run on the worker
  hb_->run_until_idle();
  EXPECT_EQ(op_names(hb_->ops()), (std::vector<std::string>{"hide", "set_size"}));

  // A query from a worker waits for the main thread's answer.
  auto size = std::async(std::launch::async, [&] { return w->inner_size(); });
  while (size.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) hb_->run_until_idle();
  // The answer is 10, not the starting width, because the set_size queued earlier has already run.
  EXPECT_EQ(size.get().width, 10);

  // Calls still queued when the window is destroyed never reach it.
  std::thread([&] {
    w->show();
    w->deliver_event("x", 1);
  }).join();
  // Destroys directly on the main thread, ahead of the two calls still waiting in the queue.
  w->destroy();
  // Clears what was recorded up to here, so anything found after the next run must come from those
  // stale calls.
  hb_->clear_records();
  hb_->run_until_idle();
  EXPECT_TRUE(hb_->ops().empty());
  EXPECT_TRUE(hb_->events().empty());
  EXPECT_FALSE(w->is_visible());
  ASSERT_FALSE(w->is_fullscreen().ok());
  EXPECT_EQ(w->is_fullscreen().error(), "window main is destroyed");
  auto answer = std::async(std::launch::async, [&] { return w->maximize(); });
  while (answer.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) hb_->run_until_idle();
  // A waiting caller gets an error instead of being left without an answer when its window is
  // gone.
  EXPECT_EQ(answer.get().error(), "window main is destroyed");
}

// Plays the part of the window system, as opposed to the core asking for a change: state and
// events follow, but no operation is recorded.
TEST_F(HeadlessApp, TheSystemChangesStateAndRaisesEvents) {
  ASSERT_TRUE(build());
  auto w = window("main");
  std::vector<std::string> seen;
  w->add_listener([&](fw::Window& win, fw::WindowEvent& e) {
    if (e.type == fw::WindowEventType::Resized)
      seen.push_back("resized " + std::to_string(int(e.width)) + "x" + std::to_string(int(e.height)) +
                     (win.is_fullscreen().value() ? " fullscreen" : ""));
  });
  hb_->clear_records();
  // Changes the state without a Resized event, so the resize that follows is the first thing the
  // listener sees, with the new state already in place.
  hb_->set_fullscreen_state("main", true);
  EXPECT_TRUE(w->is_fullscreen().value());
  hb_->resize("main", 1920, 1080);
  hb_->set_fullscreen_state("main", false);
  hb_->resize("main", 800, 600);
  // An unknown label is ignored; `seen` gains no entry for it.
  hb_->resize("missing", 1, 1);
  EXPECT_EQ(seen, (std::vector<std::string>{"resized 1920x1080 fullscreen", "resized 800x600"}));
  EXPECT_EQ(w->inner_size().width, 800);
  EXPECT_TRUE(hb_->ops().empty());  // none of that was an operation of the core
}

TEST_F(HeadlessApp, CloseInFullScreenLeavesItThenHidesOnTheNextResize) {
  // The pattern a long-lived window uses: never closed, hidden instead.
  builder_.on_window_event([](fw::Window& w, fw::WindowEvent& e) {
    if (e.type != fw::WindowEventType::CloseRequested) return;
    // The query can fail, so its result is checked before the value is read; a failure is handled
    // like a window that is not in full screen.
    auto fs = w.is_fullscreen();
    if (fs.ok() && fs.value()) {
      w.set_focus();
      w.minimize();
      w.set_fullscreen(false);
      // Hiding is put off until the resize that follows leaving full screen, so the listener asks
      // for the state again at each resize.
      w.add_listener([](fw::Window& win, fw::WindowEvent& ev) {
        if (ev.type != fw::WindowEventType::Resized) return;
        auto now = win.is_fullscreen();
        if (!now.ok() || !now.value()) win.hide();
      });
    } else {
      w.hide();
    }
    // Needed on both paths: without it the close would go ahead and the window would be gone, not
    // hidden.
    e.prevent_close();
  });
  ASSERT_TRUE(build());
  auto w = window("main");
  hb_->set_fullscreen_state("main", true);
  hb_->clear_records();

  hb_->request_close("main");
  EXPECT_EQ(op_names(hb_->ops()), (std::vector<std::string>{"set_focus", "minimize", "set_fullscreen"}));
  // Still visible at this point, because no resize has arrived yet.
  EXPECT_TRUE(w->is_visible());
  hb_->resize("main", 800, 600);
  EXPECT_EQ(op_names(hb_->ops()), (std::vector<std::string>{"set_focus", "minimize", "set_fullscreen", "hide"}));
  // Still registered with the application, which shows that the close was prevented.
  EXPECT_NE(app().get_window("main"), nullptr);
}

TEST_F(HeadlessApp, LoopRunsUntilQuitAndUserActionsArriveInIt) {
  fw::WindowDesc d;
  d.label = "main";
  ctx_.windows.push_back(d);
  std::thread user;
  // The setup step can already use hb_, since build() sets it before it hands the backend to the
  // builder.
  builder_.setup([this, &user](fw::App& a) -> fw::Result<void> {
    // The user acts from elsewhere while the loop waits.
    user = std::thread([this] {
      hb_->reopen();
      hb_->request_close("main");
      hb_->request_exit();
    });
    return {};
  });
  ASSERT_TRUE(build());
  std::vector<std::string> seen;
  // Records whether "main" still exists at each event, which shows the order in which the loop
  // handled the user's actions.
  int code = app().run([&](fw::App& a, fw::RunEvent& e) {
    if (e.type == fw::RunEventType::Reopen) seen.push_back(a.get_window("main") ? "reopen with main" : "reopen");
    if (e.type == fw::RunEventType::ExitRequested)
      seen.push_back(a.get_window("main") ? "exit requested with main" : "exit requested");
  });
  // Must be joined before `user` goes out of scope, as destroying a joinable thread ends the
  // process.
  user.join();
  EXPECT_EQ(code, 0);
  // Nothing here prevents the close, so "main" is already gone when the exit request arrives.
  EXPECT_EQ(seen, (std::vector<std::string>{"reopen with main", "exit requested"}));
}

TEST_F(HeadlessApp, QuitFromAnotherThreadEndsRunAndRunCanStartAgain) {
  ASSERT_TRUE(build());
  std::thread t([this] {
    // Gives run() time to start waiting, so that the quit comes from outside a loop already under
    // way.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    hb_->quit(7);
  });
  EXPECT_EQ(hb_->run(), 7);
  t.join();
  // Work posted from elsewhere wakes the loop; quitting from inside ends it.
  std::thread([this] { app().post([this] { hb_->quit(8); }); }).join();
  // The task was queued before this run began. The 8 also shows that the earlier code 7 does not
  // carry over.
  EXPECT_EQ(hb_->run(), 8);
}

}  // namespace
