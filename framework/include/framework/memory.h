#pragma once
// The process's heap after big jobs. Pictures of whole monitors are made and
// freed on many threads (captures, crops, encodes, the clipboard); the
// allocator keeps what they free for the next picture and, left alone, hands
// little of it back to the system.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace fw {

class App;

// How long the program must have been quiet, without a further ask, before
// the memory freed meanwhile is handed back. Captures a few seconds apart
// reuse what the last one freed (pages faulted in again cost a copy of a
// region tens of milliseconds here); the first picture after a rest is made
// in fresh pages.
inline constexpr std::chrono::milliseconds kMemoryQuietTime{10000};

// Once at start-up, before the other threads (Builder::build calls it): a
// picture of a monitor or more goes to pages of its own, handed back as soon
// as it is freed, the heaps of the threads give back what their tops hold
// free instead of keeping it for later, and the threads share two heaps.
void set_heap_policy();

// Any thread, after a big job: once the program has been quiet for the quiet
// time, `let_go` runs (when given; what a caller kept only for speed, such as
// decoded pixels), then, on the main thread, the backend lets go of what it
// keeps for speed (Backend::release_memory) and every heap hands its free
// pages back. Each ask starts the quiet time afresh; every `let_go` asked for
// meanwhile runs, in order.
//
// The backend's part and the heaps' wait while the user is at work (see
// user_at_work): they stall the pages and the main thread for a moment, and
// a page the user is using must answer at once. They run once the user has
// been away from the program for kMemoryRestSettle.
void release_memory_when_quiet(App& app, std::function<void()> let_go = {});

// How long nothing may be on the screen and nothing held, once the quiet
// time has passed while the user was at work, before the release runs: a
// window hidden as the next one shows (the recorder bar as the trim window
// comes) is no rest.
inline constexpr std::chrono::milliseconds kMemoryRestSettle{1000};

// Held for as long as the user is at work without a window of the program
// necessarily on the screen (a recording from its start to its trim window):
// the release waits until the last hold has gone. Any thread; movable.
class MemoryReleaseHold {
 public:
  MemoryReleaseHold() = default;
  explicit MemoryReleaseHold(App& app);
  MemoryReleaseHold(MemoryReleaseHold&& other) noexcept;
  MemoryReleaseHold& operator=(MemoryReleaseHold&& other) noexcept;
  MemoryReleaseHold(const MemoryReleaseHold&) = delete;
  MemoryReleaseHold& operator=(const MemoryReleaseHold&) = delete;
  ~MemoryReleaseHold();
  // Lets go now (as the destructor would); nothing once let go.
  void let_go();
  bool held() const { return static_cast<bool>(counter_); }

 private:
  std::shared_ptr<void> counter_;
};

// Main thread: whether the user is at work with the program, so that it must
// not stall: a window of it on the screen (Backend::anything_on_screen) or a
// MemoryReleaseHold taken.
bool user_at_work(App& app);

// For a buffer just allocated and not yet written: its pages are faulted in
// 2 MiB at a time where the system allows it, when it is big enough to lie in
// pages of its own (a smaller one is left as it is). A picture of a monitor
// lies in fresh pages each time (see set_heap_policy), and faulting them in
// 4 KiB at a time costs far more than filling them.
void prefer_huge_pages(void* data, std::size_t bytes);

// Tests: the quiet time of this application (from now on), and its settle
// time after the user was at work.
void set_memory_quiet_time(App& app, std::chrono::milliseconds quiet,
                           std::chrono::milliseconds settle = kMemoryRestSettle);

}  // namespace fw
