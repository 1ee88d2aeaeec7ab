#include "framework/memory.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "framework/app.h"
#include "framework/backend.h"

namespace fw {
namespace {

// Allocations of this size and more are mappings of their own. glibc's
// default raises its threshold to the largest block freed so far (up to
// 32 MiB), after which whole-screen pictures are carved from the heaps and
// the heaps keep up to twice that free at their tops. A fixed threshold also
// fixes the trim threshold at its default: a heap's free top goes back on free.
constexpr int kOwnMappingBytes = 4 * 1024 * 1024;
// glibc gives each thread that meets a busy heap one of its own, up to eight
// per core, and each keeps what it once held in pieces trimming cannot give
// back. The task pool's threads allocate in bursts, once per capture or
// recording step, and seldom at the same time: two heaps serve them.
constexpr int kHeaps = 2;

// The quiet-time releaser of one application: a thread of its own that waits
// for the quiet time to pass after the last ask. Once it has, what the callers
// let go goes at once; the main thread's part (the backend's release and the
// heaps' trim) waits for the user to be away from the program.
struct MemoryReleaser : std::enable_shared_from_this<MemoryReleaser> {
  App* app = nullptr;  // set by the first ask; the application owns the releaser
  std::mutex mu;
  std::condition_variable cv;
  std::chrono::milliseconds quiet = kMemoryQuietTime;
  std::chrono::milliseconds settle = kMemoryRestSettle;
  std::chrono::steady_clock::time_point due;
  bool pending = false;    // a quiet time is running
  bool main_owed = false;  // the main thread's part is owed (its check is due at `due`)
  bool checking = false;   // a check is posted to the main thread
  bool ending = false;
  std::vector<std::function<void()>> let_go;
  std::thread worker;
  // MemoryReleaseHold: how many are taken now.
  std::atomic<int> holds{0};
  // Seen at work at the last check: the release waits for a check that
  // finds the user away after one that found the same.
  bool was_at_work = false;

  ~MemoryReleaser() {
    {
      std::lock_guard<std::mutex> g(mu);
      ending = true;
    }
    cv.notify_all();
    if (worker.joinable()) worker.join();
  }

  void ask(App& a, std::function<void()> fn) {
    std::lock_guard<std::mutex> g(mu);
    app = &a;
    due = std::chrono::steady_clock::now() + quiet;
    pending = true;
    if (fn) let_go.push_back(std::move(fn));
    start_worker();
    cv.notify_all();
  }

  void start_worker() {
    if (!worker.joinable()) worker = std::thread([this] { run(); });
  }

  void run() {
    std::unique_lock<std::mutex> l(mu);
    while (!ending) {
      // A quiet time runs on while a check waits for the main thread (which
      // may be waiting for what the callers let go).
      if (!pending && (!main_owed || checking)) {
        cv.wait(l);
        continue;
      }
      // A later ask moves `due`: wait again until it has passed.
      if (std::chrono::steady_clock::now() < due) {
        cv.wait_until(l, due);
        continue;
      }
      if (pending) {
        auto fns = std::move(let_go);
        let_go.clear();
        pending = false;
        main_owed = true;
        l.unlock();
        for (auto& f : fns) f();
        l.lock();
        // Asked again meanwhile: the quiet time runs afresh.
        if (pending || checking) continue;
      }
      checking = true;
      App* a = app;
      std::weak_ptr<MemoryReleaser> self = weak_from_this();
      l.unlock();
      a->post([self, a] {
        if (auto r = self.lock()) r->check_on_main(*a);
      });
      l.lock();
    }
  }

  // Main thread: the release, unless the user is at work; then the same
  // check again a moment later.
  void check_on_main(App& a) {
    const bool at_work = user_at_work(a);
    const bool release = !at_work && !was_at_work;
    was_at_work = at_work;
    {
      std::lock_guard<std::mutex> g(mu);
      checking = false;
      if (release) {
        main_owed = false;
      } else if (!pending) {
        due = std::chrono::steady_clock::now() + settle;
      }
    }
    cv.notify_all();
    if (!release) return;
    // The backend's buffers are the main thread's; the heaps' free pages
    // are handed back once it has let go of them.
    a.backend().release_memory();
    malloc_trim(0);
  }
};

}  // namespace

void set_heap_policy() {
  static std::once_flag once;
  std::call_once(once, [] {
    mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);
    mallopt(M_ARENA_MAX, kHeaps);
  });
}

void prefer_huge_pages(void* data, std::size_t bytes) {
  // Only a buffer in pages of its own: the advice goes with its mapping when
  // it is freed. Carved from a heap, the heap's range would keep it, and the
  // kernel would go on filling that range with whole 2 MiB pages after the
  // heap has handed its free pages back.
  if (bytes < static_cast<std::size_t>(kOwnMappingBytes)) return;
  constexpr std::uintptr_t kHuge = 2 * 1024 * 1024;
  const auto from = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const auto to = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHuge - 1);
  // Only advice: a system without huge pages faults them in as before.
  if (from < to) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

void release_memory_when_quiet(App& app, std::function<void()> let_go) {
  app.state_or_emplace<MemoryReleaser>()->ask(app, std::move(let_go));
}

MemoryReleaseHold::MemoryReleaseHold(App& app) {
  auto r = app.state_or_emplace<MemoryReleaser>();
  ++r->holds;
  // The releaser is the application's: a hold kept past it counts nothing.
  std::weak_ptr<MemoryReleaser> counted = r;
  counter_ = std::shared_ptr<void>(r.get(), [counted](void*) {
    if (auto c = counted.lock()) --c->holds;
  });
}

MemoryReleaseHold::MemoryReleaseHold(MemoryReleaseHold&& other) noexcept = default;
MemoryReleaseHold& MemoryReleaseHold::operator=(MemoryReleaseHold&& other) noexcept = default;
MemoryReleaseHold::~MemoryReleaseHold() = default;

void MemoryReleaseHold::let_go() { counter_.reset(); }

bool user_at_work(App& app) {
  auto r = app.state<MemoryReleaser>();
  if (r && r->holds.load() > 0) return true;
  return app.backend().anything_on_screen(app);
}

bool Backend::anything_on_screen(App& app) {
  for (const auto& w : app.windows())
    if (w && w->is_visible()) return true;
  return false;
}

void set_memory_quiet_time(App& app, std::chrono::milliseconds quiet, std::chrono::milliseconds settle) {
  auto r = app.state_or_emplace<MemoryReleaser>();
  std::lock_guard<std::mutex> g(r->mu);
  r->quiet = quiet;
  r->settle = settle;
}

}  // namespace fw
