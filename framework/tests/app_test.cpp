// The application object: main-thread queue, task pool, build, run loop, windows.
#include "framework/app.h"
#include "framework/assets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "headless_fixture.h"

namespace {

using fwtest::HeadlessApp;

// ---- main-thread queue -------------------------------------------------------

TEST_F(HeadlessApp, PostsFromManyThreadsRunInOneDrainInPostingOrder) {
  ASSERT_TRUE(build());
  // 6 threads with 500 posts each, so 3000 items must arrive.
  constexpr int kThreads = 6, kEach = 500;
  std::vector<std::pair<int, int>> seen;  // only touched on the main thread
  std::atomic<bool> all_on_main{true};
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by copy because the loop changes it while the threads run; the rest outlives
    // them through the join.
    posters.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        app().post([&, t, i] {
          if (!app().on_main_thread()) all_on_main = false;
          seen.emplace_back(t, i);
        });
      }
    });
  }
  // Once all posters are joined, every item is queued, so a single drain has to run them all.
  for (auto& p : posters) p.join();
  hb_->run_until_idle();

  ASSERT_EQ(seen.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_TRUE(all_on_main);
  std::map<int, int> next;
  for (auto [t, i] : seen) {
    // next[t] starts at 0 and rises by one with each item of that thread. Only the order within a
    // thread is checked; how the threads interleave is left open.
    EXPECT_EQ(i, next[t]) << "thread " << t << " out of order";
    next[t] = i + 1;
  }
}

// The queue goes from a, b to b, c to c, d to d, e: each item posted during the drain joins the
// end, behind those already waiting.
TEST_F(HeadlessApp, ItemsPostedWhileDrainingRunAfterEarlierOnes) {
  ASSERT_TRUE(build());
  std::vector<std::string> order;
  app().post([&] {
    order.push_back("a");
    app().post([&] {
      order.push_back("c");
      app().post([&] { order.push_back("e"); });
    });
  });
  app().post([&] {
    order.push_back("b");
    app().post([&] { order.push_back("d"); });
  });
  hb_->run_until_idle();  // one drain runs everything, the late items too
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
}

TEST_F(HeadlessApp, NestedDrainKeepsStrictOrder) {
  // A nested loop (a modal dialog, say) drains from inside a running item; the
  // rest of the outer batch must still come before later posts.
  ASSERT_TRUE(build());
  std::vector<int> order;
  app().post([&] {
    order.push_back(1);
    app().post([&] { order.push_back(4); });
    // The nested drain takes 2 and 3, left over from the outer batch, before 4, which was posted
    // later. Only then does this item go on and add 5.
    app().drain_main_queue();
    order.push_back(5);
  });
  app().post([&] { order.push_back(2); });
  app().post([&] { order.push_back(3); });
  hb_->run_until_idle();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST_F(HeadlessApp, ThrowingItemDoesNotStopTheDrain) {
  ASSERT_TRUE(build());
  bool after = false;
  // The exception has to be caught for each item: if it left the drain, the next item would not
  // run and the test itself would fail.
  app().post([] { throw std::runtime_error("boom"); });
  app().post([&] { after = true; });
  hb_->run_until_idle();
  EXPECT_TRUE(after);
}

TEST_F(HeadlessApp, RunOnMainFromAWorkerWaitsForTheMainThread) {
  ASSERT_TRUE(build());
  std::thread::id ran_on;
  int value = 0;
  std::promise<int> seen_after;
  auto done = seen_after.get_future();
  // The worker blocks in run_on_main until this thread drains the queue, so the test has to keep
  // draining rather than simply wait for the future.
  app().spawn([&] {
    app().run_on_main([&] {
      ran_on = std::this_thread::get_id();
      value = 42;
    });
    seen_after.set_value(value);  // run_on_main returned only after fn ran
  });
  // Five seconds at most, so a lost wake-up makes the test fail and not hang.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready &&
         std::chrono::steady_clock::now() < deadline) {
    hb_->run_until_idle();
  }
  // Checked before get, which would block without limit if the worker had not finished.
  ASSERT_EQ(done.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(done.get(), 42);
  EXPECT_EQ(ran_on, std::this_thread::get_id());

  // On the main thread it runs at once, not through the queue.
  bool now = false;
  app().run_on_main([&] { now = true; });
  // No drain comes between the call and this check, so a queued function would still be waiting.
  EXPECT_TRUE(now);
}

TEST_F(HeadlessApp, CallOnMainAnswersEvenWhenTheCallDoesNotFinish) {
  ASSERT_TRUE(build());
  auto answer = std::async(std::launch::async, [&] {
    // The function throws on the main thread while a worker waits for its result. The waiter must
    // still get an answer, or the loop below would never end.
    return app().call_on_main([]() -> fw::Result<int> { throw std::runtime_error("broken"); });
  });
  while (answer.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) hb_->run_until_idle();
  auto r = answer.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "the main-thread call did not finish");

  // A plain int has no room for an error, so the caller gets 0 instead of a message.
  auto count = std::async(std::launch::async, [&] {
    return app().call_on_main([]() -> int { throw std::runtime_error("broken"); });
  });
  while (count.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) hb_->run_until_idle();
  EXPECT_EQ(count.get(), 0);
}

// ---- task pool ---------------------------------------------------------------

TEST_F(HeadlessApp, TasksRunOffTheMainThreadAndSurviveThrowingOnes) {
  ASSERT_TRUE(build());
  std::atomic<int> ran{0};
  std::atomic<bool> any_on_main{false};
  fw::App* a = &app();  // app_ is already empty while the app is destroyed
  // The throwing task goes first, so a worker that died of it would be missed by the 200 tasks
  // behind it.
  a->spawn([] { throw std::runtime_error("task failure"); });
  for (int i = 0; i < 200; ++i) {
    // The pointer is copied into each task, while the counters are shared by reference and outlive
    // the pool.
    a->spawn([&, a] {
      if (a->on_main_thread()) any_on_main = true;
      ++ran;
    });
  }
  // Destroying the app joins the pool; queued work has run by then.
  app_.reset();
  EXPECT_EQ(ran.load(), 200);
  EXPECT_FALSE(any_on_main);
}

// On one thread the first task would wait out its five seconds for b, and only the second would
// find its partner ready, giving 1 instead of 2.
TEST_F(HeadlessApp, TasksRunConcurrently) {
  ASSERT_TRUE(build());
  // Two tasks that each wait for the other only finish on two threads.
  std::promise<void> a, b;
  // Shared futures, so each task can hold a copy of the one it waits for.
  auto fa = a.get_future().share(), fb = b.get_future().share();
  std::atomic<int> met{0};
  app().spawn([&, fb] { a.set_value(); if (fb.wait_for(std::chrono::seconds(5)) == std::future_status::ready) ++met; });
  app().spawn([&, fa] { b.set_value(); if (fa.wait_for(std::chrono::seconds(5)) == std::future_status::ready) ++met; });
  app_.reset();
  // Destroying the app has joined the pool, so both tasks are over and the count is final.
  EXPECT_EQ(met.load(), 2);
}

// ---- build -------------------------------------------------------------------

struct Journal {
  std::vector<std::string> started;
};

// Writes its name into the managed Journal when started, and fails if there is none, which proves
// that state is available before plugins start. With fail_with set it still records the name
// first, so a failed start shows in the journal.
class JournalPlugin : public fw::Plugin {
 public:
  JournalPlugin(std::string name, std::string fail_with = "") : name_(std::move(name)), fail_(std::move(fail_with)) {}
  std::string name() const override { return name_; }
  fw::Result<void> start(fw::App& app) override {
    auto journal = app.state<Journal>();  // managed state is there already
    if (!journal) return fw::fail("no journal");
    journal->started.push_back(name_);
    if (!fail_.empty()) return fw::fail(fail_);
    return {};
  }

 private:
  std::string name_, fail_;
};

TEST_F(HeadlessApp, PluginsStartInOrderAfterManagedStateWithAppAndEventLast) {
  auto journal = std::make_shared<Journal>();
  builder_.manage(journal)
      .plugin(std::make_unique<JournalPlugin>("first"))
      .plugin(fw::make_os_plugin())
      .plugin(std::make_unique<JournalPlugin>("second"));
  ASSERT_TRUE(build());
  // The builder adds "app" and "event" itself, behind the plugins given to it. "os" is missing
  // from the journal below only because it is not a JournalPlugin.
  EXPECT_EQ(app().plugin_names(), (std::vector<std::string>{"first", "os", "second", "app", "event"}));
  EXPECT_EQ(journal->started, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(app().state<Journal>(), journal);
  ASSERT_NE(app().plugin("os"), nullptr);
  EXPECT_EQ(app().plugin("nope"), nullptr);
}

// Plugins the caller has added keep their place, here event before app, and the builder adds no
// second copy.
TEST_F(HeadlessApp, UserAppPluginIsNotAddedTwice) {
  builder_.plugin(fw::make_event_plugin()).plugin(fw::make_app_plugin());
  ASSERT_TRUE(build());
  EXPECT_EQ(app().plugin_names(), (std::vector<std::string>{"event", "app"}));
}

TEST_F(HeadlessApp, FailedPluginStopsTheBuildWithItsError) {
  auto journal = std::make_shared<Journal>();
  builder_.manage(journal)
      .plugin(std::make_unique<JournalPlugin>("ok"))
      .plugin(std::make_unique<JournalPlugin>("bad", "the bad service broke"))
      .plugin(std::make_unique<JournalPlugin>("never"));
  // Builds through the builder directly, as the test needs the error text and not only whether the
  // build worked.
  auto made = builder_.build(ctx_, std::make_unique<fw::HeadlessBackend>());
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error(), "the bad service broke");
  // "bad" is listed because it was started and then failed; "never" is not, as the build stops at
  // the first failure.
  EXPECT_EQ(journal->started, (std::vector<std::string>{"ok", "bad"}));
}

TEST_F(HeadlessApp, DefaultLogConfigAndPaths) {
  // A fresh builder with nothing but the paths set, so the log settings read below are the
  // defaults.
  fw::Builder plain;
  auto made = plain.paths(paths_).build(ctx_, std::make_unique<fw::HeadlessBackend>());
  ASSERT_TRUE(made.ok()) << made.error();
  const auto& c = made.value()->log_config();
  EXPECT_EQ(c.threshold, fw::log::Level::Info);
  EXPECT_TRUE(c.to_stdout);
  EXPECT_EQ(c.dir, paths_.log_dir);
  // The file takes its name from the application, TestApp.
  EXPECT_EQ(c.file_name, "TestApp.log");
  EXPECT_EQ(made.value()->paths().data_dir, paths_.data_dir);
  // The thread that builds the app counts as its main thread, even before run is called.
  EXPECT_TRUE(made.value()->on_main_thread());
}

// ---- run loop ----------------------------------------------------------------

TEST_F(HeadlessApp, RunCreatesWindowsThenSetupThenReadyAndExitsWithTheCode) {
  fw::WindowDesc main_desc;
  main_desc.label = "main";
  ctx_.windows.push_back(main_desc);
  std::vector<std::string> journal;
  builder_.setup([&](fw::App& a) -> fw::Result<void> {
    // Tells whether the windows listed in the context exist by the time the set-up step runs.
    journal.push_back(a.get_window("main") ? "setup with main" : "setup without main");
    // An exit asked for by a worker reaches the loop, which is blocked waiting.
    a.spawn([&a] {
      a.request_exit(3);  // prevented by the handler below
      // The first request was prevented, so the loop must still be alive to take this one.
      a.request_exit(4);
    });
    return {};
  });
  ASSERT_TRUE(build());
  // The journal needs no lock: the set-up step and this handler both run on the main thread, and
  // the worker only asks for exits.
  int code = app().run([&](fw::App& a, fw::RunEvent& e) {
    EXPECT_TRUE(a.on_main_thread());
    switch (e.type) {
      case fw::RunEventType::Ready: journal.push_back("ready"); break;
      case fw::RunEventType::ExitRequested:
        journal.push_back("exit requested " + std::to_string(e.exit_code));
        // The event is passed by reference, so this veto gets back to the loop. Code 3 is dropped,
        // and no exit event follows it.
        if (e.exit_code == 3) e.prevent_exit();
        break;
      case fw::RunEventType::Exit: journal.push_back("exit " + std::to_string(e.exit_code)); break;
      case fw::RunEventType::Reopen: journal.push_back("reopen"); break;
    }
  });
  // run returns the code of the request that went through, the same one the Exit event carries.
  EXPECT_EQ(code, 4);
  EXPECT_EQ(journal, (std::vector<std::string>{"setup with main", "ready", "exit requested 3",
                                               "exit requested 4", "exit 4"}));
}

// A backend whose page sends a command while the set-up step lets the web
// engine on between two window builds, as a fast page can.
class PageDuringSetup : public fw::HeadlessBackend {
 public:
  // Empty by default, in which case the override does nothing. A test sets it to act as the page
  // at that moment.
  std::function<void()> on_progress;
  void let_pages_progress() override {
    if (on_progress) on_progress();
  }
};

// Creating the panel inside the set-up step lets the page on, and the page sends a command. The
// call must be held: its answer may come only after the step has ended and Ready has been sent.
TEST_F(HeadlessApp, APageCommandDuringTheSetUpStepIsAnsweredAfterIt) {
  ctx_.windows.clear();
  builder_.plugin(fw::make_app_plugin());
  std::vector<std::string> journal;
  auto backend = std::make_unique<PageDuringSetup>();
  // Ownership moves into the app below, but the object stays where it is, so this pointer is valid
  // as long as the app lives.
  PageDuringSetup* page = backend.get();
  builder_.setup([&](fw::App& a) -> fw::Result<void> {
    page->on_progress = [&] {
      journal.push_back("page sends");
      fw::Invocation call;
      call.command = "plugin:app|name";
      call.window_label = "panel";
      call.origin = std::string(fw::kPageOrigin);
      // Writes down the moment of the answer, so its place in the journal shows whether the call
      // was held back.
      call.responder = std::make_shared<fw::Responder>([&](bool ok, const fw::Json& v) {
        journal.push_back(std::string(ok ? "answered " : "refused: ") + (v.is_string() ? v.get<std::string>() : v.dump()));
      });
      a.handle_invocation(std::move(call));
    };
    fw::WindowDesc panel;
    panel.label = "panel";
    if (!a.create_window(panel)) return fw::fail("no panel");
    // Taken off again so that the page sends just one command, even if pages are let on later.
    page->on_progress = nullptr;
    journal.push_back("set-up ends");
    return {};
  });
  auto made = builder_.build(ctx_, std::move(backend));
  ASSERT_TRUE(made.ok()) << made.error();
  int code = made.value()->run([&](fw::App& a, fw::RunEvent& e) {
    if (e.type == fw::RunEventType::Ready) {
      journal.push_back("ready");
      // Posted, not called directly, so that this handler returns before the exit is asked for.
      a.post([&a] { a.request_exit(0); });
    }
  });
  EXPECT_EQ(code, 0);
  // "page sends" comes before "set-up ends", so the call did arrive during the step, while its
  // answer comes last.
  EXPECT_EQ(journal, (std::vector<std::string>{"page sends", "set-up ends", "ready", "answered TestApp"}));
}

// The build itself succeeds, as the set-up step belongs to run. Its failure shows there as exit
// code 1, and the Ready event is not sent.
TEST_F(HeadlessApp, FailingSetupEndsTheLoopWithoutReady) {
  builder_.setup([](fw::App&) -> fw::Result<void> { return fw::fail("no way"); });
  ASSERT_TRUE(build());
  bool ready = false;
  int code = app().run([&](fw::App&, fw::RunEvent& e) {
    if (e.type == fw::RunEventType::Ready) ready = true;
  });
  EXPECT_EQ(code, 1);
  EXPECT_FALSE(ready);
}

// ---- windows -----------------------------------------------------------------

TEST_F(HeadlessApp, DuplicateLabelIsRefusedUntilTheWindowIsGone) {
  ASSERT_TRUE(build());
  auto first = window("main");
  ASSERT_TRUE(first);
  fw::WindowDesc again;
  again.label = "main";
  auto dup = app().create_window(again);
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error(), "a window labelled main already exists");
  // The refused attempt must leave the window that holds the label in place.
  EXPECT_EQ(app().get_window("main"), first);

  first->destroy();
  // The test still holds first, so the lookup depends on the window being destroyed and not on the
  // object being freed.
  EXPECT_EQ(app().get_window("main"), nullptr);
  EXPECT_TRUE(app().create_window(again).ok());
}

// create_window on a worker has to wait for the main thread, so this thread drains the queue until
// the future is ready; a plain get would block both.
TEST_F(HeadlessApp, CreateWindowFromAWorkerHopsToTheMainThread) {
  ASSERT_TRUE(build());
  auto made = std::async(std::launch::async, [&] {
    fw::WindowDesc d;
    d.label = "from_worker";
    return app().create_window(d).ok();
  });
  while (made.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) hb_->run_until_idle();
  EXPECT_TRUE(made.get());
  EXPECT_NE(app().get_window("from_worker"), nullptr);
}

// One close request: who objects, and whether the window should still be there afterwards. The
// label is also used as the window's name.
struct CloseCase {
  const char* label;
  bool app_keeps;     // the app-wide handler prevents the close
  bool listener_keeps;  // a window listener prevents it
  bool survives;
};

class CloseRequests : public HeadlessApp, public ::testing::WithParamInterface<CloseCase> {};

// A close request goes to the app-wide handler and then to the window's listener. The listener
// hears of it even if the app has already prevented the close, and one objection is enough to keep
// the window.
TEST_P(CloseRequests, PreventedCloseKeepsTheWindow) {
  const CloseCase c = GetParam();
  std::vector<std::string> order;
  builder_.on_window_event([&](fw::Window& w, fw::WindowEvent& e) {
    if (e.type != fw::WindowEventType::CloseRequested) return;
    order.push_back("app");
    if (c.app_keeps) e.prevent_close();
  });
  ASSERT_TRUE(build());
  auto w = window(c.label);
  w->add_listener([&](fw::Window&, fw::WindowEvent& e) {
    if (e.type != fw::WindowEventType::CloseRequested) return;
    order.push_back("listener");
    if (c.listener_keeps) e.prevent_close();
  });
  // Removes what creating the window recorded, leaving only the operations that follow from the
  // close request.
  hb_->clear_records();

  hb_->request_close(c.label);

  EXPECT_EQ(order, (std::vector<std::string>{"app", "listener"}));
  EXPECT_EQ(app().get_window(c.label) != nullptr, c.survives);
  bool destroyed = false;
  // Also checks what the backend was told to do: the destroy must reach it exactly when the window
  // is gone from the app.
  for (const auto& op : hb_->ops()) destroyed |= op.op == "destroy" && op.label == c.label;
  EXPECT_EQ(destroyed, !c.survives);
}

INSTANTIATE_TEST_SUITE_P(Cases, CloseRequests,
                         ::testing::Values(CloseCase{"plain", false, false, false},
                                           CloseCase{"kept_by_app", true, false, true},
                                           CloseCase{"kept_by_listener", false, true, true}));

TEST_F(HeadlessApp, CoreCloseAsksFirstAndRemovedListenersStayQuiet) {
  int calls = 0;
  builder_.on_window_event([&](fw::Window&, fw::WindowEvent& e) {
    if (e.type == fw::WindowEventType::CloseRequested) e.prevent_close();
  });
  ASSERT_TRUE(build());
  auto w = window("kept");
  // Counts events of every type, so the 1 below also shows that close sent this listener nothing
  // beyond the request.
  int id = w->add_listener([&](fw::Window&, fw::WindowEvent&) { ++calls; });
  w->close();
  EXPECT_EQ(calls, 1);
  EXPECT_NE(app().get_window("kept"), nullptr);
  // The app-wide handler keeps the window alive, so the second close has a window to ask, and only
  // the removed listener can account for the unchanged count.
  w->remove_listener(id);
  w->close();
  EXPECT_EQ(calls, 1);
}

// ---- events to pages -----------------------------------------------------------

TEST_F(HeadlessApp, EmitReachesEveryWindowAndEmitToOnlyItsTarget) {
  ASSERT_TRUE(build());
  window("a");
  window("b");
  app().emit("all", fw::Json{{"n", 1}});
  app().emit_to("b", "one", fw::Json{{"n", 2}});
  app().emit_to("missing", "none", fw::Json());
  // From another thread it arrives once the main thread has run.
  std::thread([&] { app().emit_to("a", "late", fw::Json("x")); }).join();
  // "all" for a and b plus "one" for b make three. The event for the missing window is dropped,
  // and the one from the other thread waits for the drain.
  EXPECT_EQ(hb_->events().size(), 3u);
  hb_->run_until_idle();

  std::vector<std::tuple<std::string, std::string, fw::Json>> got;
  for (const auto& e : hb_->events()) got.emplace_back(e.label, e.event, e.payload);
  std::vector<std::tuple<std::string, std::string, fw::Json>> want{
      {"a", "all", fw::Json{{"n", 1}}},
      {"b", "all", fw::Json{{"n", 1}}},
      {"b", "one", fw::Json{{"n", 2}}},
      {"a", "late", fw::Json("x")},
  };
  EXPECT_EQ(got, want);
}

// ---- stores ------------------------------------------------------------------

TEST_F(HeadlessApp, StoreRefusesPathsOutsideTheDataFolder) {
  ASSERT_TRUE(build());
  // An empty path, an absolute one, and two that climb out: in the last, the first ".." only
  // undoes "a" and the second leaves the data folder.
  for (const char* bad : {"", "/etc/passwd", "../outside.json", "a/../../b.json"}) {
    EXPECT_FALSE(app().store(bad).ok()) << bad;
  }
  auto s = app().store("nested/settings.json");
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s.value()->path(), paths_.data_dir / "nested/settings.json");
  // Asking for the same path again gives the same store object, so its users share one set of
  // values.
  EXPECT_EQ(app().store("nested/settings.json").value(), s.value());
}

// A data folder that cannot be made (a read-only file system; here a file
// stands where its parent should be, which stops root too): the settings are
// still the core's and the pages' in memory, and only the saves fail, each
// with its reason and its listeners told, on the saving thread too.
TEST_F(HeadlessApp, StoreWhoseFolderCannotBeMadeWorksInMemory) {
  // A folder cannot be made below a plain file, whatever rights the test runs with, so every
  // attempt to create data_dir fails.
  std::ofstream(dir_ / "blocked") << "a file, not a folder";
  paths_.data_dir = dir_ / "blocked" / "data";
  builder_.paths(paths_).plugin(fw::make_store_plugin());
  ASSERT_TRUE(build());
  window("main");

  auto s = app().store();
  ASSERT_TRUE(s.ok()) << s.error();
  // Needed because the listener is called on the store's own thread as well as on this one.
  std::mutex mu;
  std::vector<std::pair<std::string, bool>> failures;  // the error, whether told on this thread
  const auto test_thread = std::this_thread::get_id();
  const int listener = (*s)->add_save_failure_listener([&](const std::string& e) {
    std::lock_guard<std::mutex> g(mu);
    failures.emplace_back(e, std::this_thread::get_id() == test_thread);
  });
  (*s)->set("copy_auto_save", true);
  auto loaded = call("plugin:store|load", {{"path", "store.json"}});
  ASSERT_TRUE(loaded.ok) << loaded.value.dump();
  const fw::Json rid = loaded.value;
  // The page sees the value the core set in memory, without a save having worked. The answer is an
  // array of two, not the bare value.
  EXPECT_EQ(call("plugin:store|get", {{"rid", rid}, {"key", "copy_auto_save"}}).value, (fw::Json{true, true}));
  ASSERT_TRUE(call("plugin:store|set", {{"rid", rid}, {"key", "save_time"}, {"value", "7d"}}).ok);
  // The other direction: what the page sets is at once visible to the core, so both use one store.
  EXPECT_EQ((*s)->get("save_time"), fw::Json("7d"));

  auto saved = call("plugin:store|save", {{"rid", rid}});
  EXPECT_FALSE(saved.ok);
  EXPECT_NE(saved.value.dump().find("Not a directory"), std::string::npos) << saved.value.dump();
  // A new change, so that there is a delayed save for flush to carry out.
  ASSERT_TRUE(call("plugin:store|set", {{"rid", rid}, {"key", "save_time"}, {"value", "30d"}}).ok);
  (*s)->flush();  // the delayed save of that change, on the store's own thread
  (*s)->remove_listener(listener);
  {
    std::lock_guard<std::mutex> g(mu);
    // The page's save, and the delayed save (an earlier one too on a slow machine).
    auto told_here = [](const auto& f) { return f.second; };
    EXPECT_TRUE(std::any_of(failures.begin(), failures.end(), told_here));
    // Some failures were told here and not all of them were, so at least one came from another
    // thread.
    EXPECT_FALSE(std::all_of(failures.begin(), failures.end(), told_here));
    for (const auto& [error, here] : failures)
      EXPECT_NE(error.find((paths_.data_dir / "store.json").string()), std::string::npos) << error;
  }
  // The failed saves have not rolled anything back: the latest values are still there, 30d and not
  // 7d.
  EXPECT_EQ((*s)->snapshot(), fw::Json::parse(R"({"copy_auto_save":true,"save_time":"30d"})"));
  EXPECT_FALSE(std::filesystem::exists(paths_.data_dir));
}

// ---- label patterns ----------------------------------------------------------

TEST(GlobMatch, Table) {
  // A pattern has to cover the whole text. "*" stands for any run of characters, even none, so
  // "preview_panel_*" takes "preview_panel_" but not "preview_panel"; "?" stands for exactly one.
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"*", "", true},
      {"*", "main", true},
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "mai", false},
      {"preview_panel_*", "preview_panel_0", true},
      {"preview_panel_*", "preview_panel_", true},
      {"preview_panel_*", "preview_panel", false},
      {"?ain", "main", true},
      {"?ain", "ain", false},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYY", false},
      {"*_window", "save_window", true},
      {"*_window", "save_window2", false},
      {"**a", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbba", true},
      {"*a*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      {"", "", true},
      {"", "x", false},
  };
  // The two rows with long runs of one letter are there for the running time: a matcher that tried
  // every way to split the text between the stars would take far too long on the one that does not
  // match.
  for (const auto& c : cases) {
    EXPECT_EQ(fw::glob_match(c.pattern, c.text), c.match) << c.pattern << " vs " << c.text;
  }
}

}  // namespace
