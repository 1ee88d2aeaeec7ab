// The quiet-time release of memory after big jobs.
#include "framework/memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "headless_fixture.h"

namespace {

using fwtest::HeadlessApp;

std::size_t releases(const fw::HeadlessBackend& b) {
  const auto ops = b.ops();
  return static_cast<std::size_t>(
      std::count_if(ops.begin(), ops.end(), [](const fw::HeadlessOp& op) { return op.op == "release_memory"; }));
}

// Asks close together (a capture's copy, the panels' hide) end in one release
// by the backend, on the main thread, after what the callers let go.
TEST_F(HeadlessApp, QuietTimeEndsInOneBackendReleaseOnTheMainThreadAfterTheCallersLetGo) {
  ASSERT_TRUE(build());
  fw::set_memory_quiet_time(app(), std::chrono::milliseconds(50));
  std::atomic<int> let_go{0};
  std::atomic<bool> released_before_let_go{false};
  for (int i = 0; i < 3; ++i) {
    fw::release_memory_when_quiet(app(), [&] {
      if (releases(*hb_) > 0) released_before_let_go = true;
      ++let_go;
    });
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (let_go.load() < 3 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(let_go.load(), 3) << "what the callers let go never ran";
  // The backend's part waits for the main thread (this test's): its buffers
  // are the main thread's.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(releases(*hb_), 0u) << "the backend let go off the main thread";
  hb_->run_until_idle();
  ASSERT_EQ(releases(*hb_), 1u) << "the backend was never asked to let go";
  EXPECT_FALSE(released_before_let_go.load());
  // Nothing further comes without a further ask.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  hb_->run_until_idle();
  EXPECT_EQ(releases(*hb_), 1u);
}

// Pumps the main loop for `d`, or until the backend has released `until`
// times; answers how often it has.
std::size_t pump(fw::HeadlessBackend& b, std::chrono::milliseconds d, std::size_t until = 1) {
  const auto end = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < end && releases(b) < until) {
    b.run_until_idle();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return releases(b);
}

// While the user is at work (a window on the screen, a recording's hold),
// what the callers let go goes at the quiet moment, but the backend's release
// and the heaps' trim wait: they stall the pages for a moment. They come once
// the user has been away for the settle time, and once only.
TEST_F(HeadlessApp, TheReleaseWaitsWhileAWindowIsOnTheScreenOrAHoldIsTaken) {
  constexpr std::chrono::milliseconds settle{200};
  // Past the quiet moment and a few checks after it.
  constexpr auto past_checks = 4 * settle;
  struct Case {
    const char* name;
    // Makes the user busy; the answer ends it.
    std::function<std::function<void()>()> busy;
  };
  const Case cases[] = {
      {"a window shown",
       [&]() -> std::function<void()> {
         auto w = window("bar");
         w->show();
         return [w] { w->hide(); };
       }},
      {"a hold taken",
       [&]() -> std::function<void()> {
         auto hold = std::make_shared<fw::MemoryReleaseHold>(app());
         return [hold] { hold->let_go(); };
       }},
      {"a hold and a window, the window going last",
       [&]() -> std::function<void()> {
         auto w = window("trim");
         w->show();
         auto hold = std::make_shared<fw::MemoryReleaseHold>(app());
         return [&, w, hold] {
           hold->let_go();
           EXPECT_EQ(pump(*hb_, past_checks), 0u) << "released with a window on the screen";
           w->hide();
         };
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    ASSERT_TRUE(build());
    fw::set_memory_quiet_time(app(), std::chrono::milliseconds(20), settle);
    auto done = c.busy();
    hb_->run_until_idle();
    std::atomic<bool> let_go{false};
    fw::release_memory_when_quiet(app(), [&] { let_go = true; });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!let_go && std::chrono::steady_clock::now() < end) {
      hb_->run_until_idle();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(let_go.load()) << "what the caller let go never ran";
    EXPECT_EQ(pump(*hb_, past_checks), 0u) << "the backend released while the user was at work";
    EXPECT_TRUE(fw::user_at_work(app()));
    done();
    hb_->run_until_idle();
    EXPECT_FALSE(fw::user_at_work(app()));
    EXPECT_EQ(pump(*hb_, std::chrono::seconds(20)), 1u) << "the release never came after the user left";
    EXPECT_EQ(pump(*hb_, past_checks, 2), 1u) << "released again without a further ask";
  }
}

}  // namespace
