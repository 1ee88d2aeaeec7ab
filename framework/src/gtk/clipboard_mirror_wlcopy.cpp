// The clipboard on a wlroots desk, for native Wayland programs. wlroots takes
// an X client's selection over to Wayland itself, every format of it, while a
// managed X window has the keyboard (the main window, the trim window), never
// while an unmanaged panel does. Each entry also goes to wl-copy
// (wl-clipboard), as its first format (the picture's "image/png", the files'
// "text/uri-list"), but one wl-copy serves one format: handed over beside
// wlroots' own it would replace an entry of several formats (the files') with
// that one, so such an entry is left to wlroots while a managed window has
// the X focus. A picture, one format, always goes (the X focus may stay on a
// managed window while a panel has the keys). The bytes may still be in the making
// when the clipboard is set, so the hand-over waits for them on a worker
// thread; a later copy supersedes one not yet handed over. A desk without
// wl-copy keeps the X clipboard alone, said once.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gio/gio.h>

#include <atomic>
#include <mutex>

#include "framework/log.h"
#include "gtk/clipboard_mirror.h"

namespace fw {
namespace {

constexpr const char* kLogTarget = "framework::gtk::clipboard";

struct MirrorState {
  std::atomic<unsigned long> generation{0};
  std::mutex mu;
  bool said_missing = false;  // guarded by mu
};

struct Job {
  std::shared_ptr<MirrorState> state;  // shared: a hand-over may outlast the backend at exit
  unsigned long generation;
  std::string mime;
  ClipboardBytes bytes;
};

void hand_over(const Job& job) {
  const std::string& bytes = job.bytes.get();
  MirrorState& st = *job.state;
  // One hand-over at a time, and none for an entry already replaced.
  std::lock_guard<std::mutex> g(st.mu);
  if (bytes.empty() || job.generation != st.generation.load()) return;
  GError* err = nullptr;
  const char* argv[] = {"wl-copy", "--type", job.mime.c_str(), nullptr};
  // No pipe but its input: the child it leaves to serve the entry keeps the
  // others open until another program takes the clipboard, and a wait for
  // their end held every later copy back (the second copy of a run never
  // reached the native programs).
  GSubprocess* p = g_subprocess_newv(argv, static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE |
                                                                       G_SUBPROCESS_FLAGS_STDOUT_SILENCE |
                                                                       G_SUBPROCESS_FLAGS_STDERR_SILENCE),
                                     &err);
  if (!p) {
    if (!st.said_missing) LOG_WARN("native Wayland programs cannot paste the program's copies: ", err->message);
    st.said_missing = true;
    g_error_free(err);
    return;
  }
  GBytes* in = g_bytes_new(bytes.data(), bytes.size());
  // wl-copy reads its input whole, then leaves a child of its own to serve it.
  const bool ok = g_subprocess_communicate(p, in, nullptr, nullptr, nullptr, &err) && g_subprocess_get_if_exited(p) &&
                  g_subprocess_get_exit_status(p) == 0;
  if (!ok) {
    std::string why = err ? err->message
                      : g_subprocess_get_if_exited(p) ? "exit status " + std::to_string(g_subprocess_get_exit_status(p))
                                                      : std::string("ended by a signal");
    LOG_WARN("wl-copy did not take the clipboard (", job.mime, "): ", why);
  }
  if (err) g_error_free(err);
  g_bytes_unref(in);
  g_object_unref(p);
}

// Whether the X keyboard focus is on a managed window (not none, the root or
// an unmanaged window): wlroots gives the X focus to the managed X window it
// activates, and none while a native window or an unmanaged one has the keys.
bool managed_window_focused() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const ::Window root = DefaultRootWindow(x);
  gdk_x11_display_error_trap_push(display);
  ::Window w = None;
  int revert = 0;
  XGetInputFocus(x, &w, &revert);
  // The top-level window the focus is in.
  while (w != None && w != PointerRoot && w != root) {
    ::Window parent = None, at_root = None;
    ::Window* children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(x, w, &at_root, &parent, &children, &n)) {
      w = None;
      break;
    }
    if (children) XFree(children);
    if (parent == root || parent == None) break;
    w = parent;
  }
  XWindowAttributes a{};
  const bool managed = w != None && w != PointerRoot && w != root && XGetWindowAttributes(x, w, &a) && !a.override_redirect;
  gdk_x11_display_error_trap_pop_ignored(display);
  return managed;
}

class WlCopyMirror : public ClipboardMirror {
 public:
  void offer(const ClipboardFormats& formats) override {
    // A hand-over still waiting for its bytes is superseded in any case.
    const unsigned long generation = ++state_->generation;
    if (formats.empty() || (formats.size() > 1 && managed_window_focused())) return;
    auto* job = new Job{state_, generation, formats.front().first, formats.front().second};
    GTask* task = g_task_new(nullptr, nullptr, nullptr, nullptr);
    g_task_set_task_data(task, job, [](gpointer p) { delete static_cast<Job*>(p); });
    g_task_run_in_thread(task, [](GTask*, gpointer, gpointer data, GCancellable*) { hand_over(*static_cast<Job*>(data)); });
    g_object_unref(task);
  }

 private:
  std::shared_ptr<MirrorState> state_ = std::make_shared<MirrorState>();
};

}  // namespace

std::unique_ptr<ClipboardMirror> make_wl_copy_mirror() { return std::make_unique<WlCopyMirror>(); }

}  // namespace fw
