// The quiet-time release of memory after big jobs.
#include "framework/memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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

}  // namespace
