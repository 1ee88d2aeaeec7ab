#pragma once
// A piece of work run once the main loop is next idle, however often it is
// asked for before then: the desktop shortcut services bring the desktop in
// line with what is held this way, so that a run of grabs and ungrabs made in
// one go costs one sync, and one that ends where it began changes nothing.
// Main thread only; the owner outlives no pending run (the destructor drops it).
#include <glib.h>

#include <functional>
#include <utility>

namespace fw {

class IdleOnce {
 public:
  explicit IdleOnce(std::function<void()> work) : work_(std::move(work)) {}
  ~IdleOnce() { cancel(); }
  IdleOnce(const IdleOnce&) = delete;
  IdleOnce& operator=(const IdleOnce&) = delete;

  // The work at the next idle; a run already waiting covers this request.
  void schedule() {
    if (source_) return;
    source_ = g_idle_add(&IdleOnce::run, this);
  }

  // A waiting run dropped.
  void cancel() {
    if (!source_) return;
    g_source_remove(source_);
    source_ = 0;
  }

  // A waiting run done now instead of at the idle (nothing when none waits).
  void flush() {
    if (!source_) return;
    cancel();
    work_();
  }

 private:
  static gboolean run(gpointer self) {
    auto* me = static_cast<IdleOnce*>(self);
    me->source_ = 0;
    me->work_();
    return G_SOURCE_REMOVE;
  }

  std::function<void()> work_;
  guint source_ = 0;
};

}  // namespace fw
