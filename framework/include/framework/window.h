#pragma once
// Windows with one web view each, kept by label.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/context.h"
#include "framework/json.h"
#include "framework/result.h"

namespace fw {

enum class WindowEventType { CloseRequested, Resized, Moved, Focused, Destroyed, ScaleChanged };

struct WindowEvent {
  WindowEventType type;
  double width = 0, height = 0;  // Resized: inner size in points
  double x = 0, y = 0;           // Moved
  bool focused = false;          // Focused: gained (true) or lost (false)
  // CloseRequested only: keep the window.
  void prevent_close() { close_prevented = true; }
  bool close_prevented = false;
};

struct Position {
  double x = 0, y = 0;
};
struct Size {
  double width = 0, height = 0;
};

// A still picture a window shows over its page until the page has painted
// its own: the frozen screen under a capture panel, darkened as the page
// darkens it, so the panel is right from its first frame. The page's input
// goes through it.
struct Backdrop {
  std::uint32_t width = 0, height = 0;  // pixels
  // width * height * 4 bytes of RGBA rows, top to bottom (alpha is ignored),
  // read only during set_backdrop.
  const std::uint8_t* rgba = nullptr;
  std::size_t rgba_size = 0;
  Size size;       // the picture's place from the window's top-left corner, in points
  double dim = 0;  // the share of black laid over it, 0 to 1
};

// A backdrop made ready to draw: each pixel one native-endian 0x00RRGGBB word,
// darkened already (the layout of a cairo RGB24 surface).
struct BackdropPixels {
  std::uint32_t width = 0, height = 0;
  Size size;
  std::unique_ptr<std::uint32_t[]> xrgb;  // width * height words
};
// Darkens and repacks a backdrop; fails when its pixels do not fit its size.
Result<std::shared_ptr<const BackdropPixels>> prepare_backdrop(const Backdrop& b);

class App;

// One window with its web view. The public operations may be called from any
// thread: each runs on the main thread (queued when called elsewhere) and does
// nothing once the window is destroyed. Queries that need the toolkit wait for
// the main thread; those about state the window's events keep current answer
// at once. A backend implements the protected *_impl methods: those of the
// operations and the toolkit queries run on the main thread with the window
// alive, the state queries on any thread.
class Window : public std::enable_shared_from_this<Window> {
 public:
  using Listener = std::function<void(Window&, WindowEvent&)>;

  explicit Window(WindowDesc desc) : desc_(std::move(desc)) { page_requested_.store(!desc_.page_on_demand); }
  virtual ~Window() = default;

  const std::string& label() const { return desc_.label; }
  const WindowDesc& desc() const { return desc_; }
  std::string title() const { return desc_.title; }

  void show();
  void hide();
  void set_focus();
  void minimize();
  void unminimize();
  void center();
  void close();    // asks to close: CloseRequested may keep it
  void destroy();  // closes without asking
  void set_fullscreen(bool on);
  void set_always_on_top(bool on);
  void set_position(Position p);
  void set_size(Size s);
  void set_ignore_cursor_events(bool ignore);
  void reload();
  // Window-manager hints; backends without them ignore the call.
  void set_visible_on_all_workspaces(bool on);
  void set_skip_taskbar(bool on);
  void set_decorated(bool on);
  // The window's own title-bar buttons over a page that draws its title bar:
  // the window manager's title bar goes, and a close button (which asks to
  // close, as the system's would) stands `inset` from the top-left corner,
  // placed as macOS places its buttons for that inset.
  void set_window_buttons_inset(Position inset);
  // Hides the window and calls `hidden` (on the main thread) once the window
  // system has taken it off the screen, or at once when it was not shown or
  // is gone. Backends that get no such notice call it right after hiding.
  void hide_then(std::function<void()> hidden);
  // Calls `shown` (on the main thread) once the window system has put the
  // window on the screen: when it is next mapped, or at once when it is
  // mapped already, with true and the moment the window system put it there
  // (which may be a while before the main thread hears of it); with false
  // and the moment the wait ended after kShownWaitMs should no such notice
  // come, or when the window is gone first. Called once. Backends that get
  // no such notice call it at once, with true and the present moment.
  using ShownAt = std::chrono::system_clock::time_point;
  void when_shown(std::function<void(bool on_screen, ShownAt at)> shown);
  static constexpr int kShownWaitMs = 5000;
  // How long a window shown once its page has painted (show_once_painted)
  // waits for that paint at most.
  static constexpr int kPaintedShowWaitMs = 1500;
  // Rounds the window's corners with `radius` points, cut out of its shape.
  void set_corner_radius(double radius);
  double corner_radius() const { return corner_radius_.load(); }
  // Sends one event to this window's page; the payload is delivered as a JSON
  // value. An event for a page that is not ready (see page_ready) is held and
  // goes out, in the order sent, once it is, however long that takes: none is
  // dropped. A wait that holds kManyHeldEvents is logged, once.
  void deliver_event(const std::string& event, const Json& payload);
  static constexpr std::size_t kManyHeldEvents = 256;
  // Shows `b` over the page (replacing any backdrop it had) until
  // clear_backdrop, or until the window is hidden. The pixels are darkened and
  // repacked on the calling thread, so the main thread only draws them.
  Result<void> set_backdrop(const Backdrop& b);
  void clear_backdrop();
  // Whether a backdrop is set or on its way to the window (answered at once).
  bool has_backdrop() const { return backdrop_set_.load(); }

  // Abilities a backend may lack: those answer "not supported".
  Result<void> maximize();
  Result<void> unmaximize();
  // Starts moving the window with the pointer (from a press on a drag region).
  Result<void> start_dragging();

  // The keyboard for this window alone, while its page records keys as they
  // are typed: every key goes to the page, the combinations held as global
  // shortcuts among them (their handlers do not fire meanwhile). Fails when
  // the window is not shown or another program holds the keyboard. Ends with
  // release_keyboard, and by itself when the window hides, is minimised or
  // destroyed, loses the focus, or its page loads again.
  Result<void> grab_keyboard();
  void release_keyboard();
  // Answered at once.
  bool keyboard_grabbed() const { return !destroyed() && keyboard_grabbed_.load(); }

  // Asked of the main thread; a destroyed window answers hidden, at 0,0, sized 0.
  bool is_visible() const;
  bool is_maximized() const;
  Position outer_position() const;
  Position inner_position() const;
  Size inner_size() const;
  Size outer_size() const;
  double scale_factor() const;

  // Answered at once.
  Result<bool> is_fullscreen() const;  // an error once destroyed
  bool is_minimized() const;
  bool is_focused() const;
  // Whether the page has finished loading (its scripts have run).
  bool page_loaded() const;
  // Whether the page is ready to listen: its document has loaded and said,
  // through the bridge's ready signal, that its first render is done (the
  // listeners of that render are in place). A new load of the page (a reload,
  // a navigation, a view rebuilt after the web process was lost) makes it not
  // ready again, and so does the loss of its web process.
  bool page_ready() const { return !destroyed() && page_ready_.load(); }
  // Starts loading the page of a window whose page loads on demand, unless it
  // has been asked for already (every other window's page loads as it is
  // built). show() asks for it too.
  void load_page();
  // Whether the page has been asked for: at once for a page not on demand.
  bool page_requested() const { return page_requested_.load(); }
  // A show (or focus) waiting for the page to be ready (answered at once).
  bool show_pending() const { return show_pending_.load(); }
  // A number for the page the window holds now: each page load of any window
  // gets a new one, so a note taken for one page does not hold for the next.
  std::uint64_t page_generation() const { return page_generation_.load(); }
  bool destroyed() const { return destroyed_.load(); }

  // Per-window listeners; called on the main thread after the app-wide callback.
  int add_listener(Listener l);
  void remove_listener(int id);
  void dispatch(WindowEvent& e);

 protected:
  // The application whose main thread owns the window; nullptr once it is gone
  // (calls then run where they are made).
  virtual App* owner() const = 0;
  // Notes the window as destroyed (main thread); false when it already was.
  bool mark_destroyed() { return !destroyed_.exchange(true); }
  // For backends, on the main thread: a new page begins to load (events are
  // held from now on), and the page is ready (the held events go out, in
  // order). Backends start a window's page as loading.
  void note_page_loading();
  void note_page_ready();
  // For backends, on the main thread, as the window's view is built anew in a
  // new web process: until its page is ready again, a show waits for it as
  // one on demand does, so the window does not come up empty. With
  // `as_at_start`, a page on demand goes back to waiting to be asked for.
  void note_page_rebuilt(bool as_at_start);
  // How many events wait for the page (main thread).
  std::size_t held_event_count() const { return held_events_.size(); }
  // For backends, as a window built shown is made: one whose page loads on
  // demand is not mapped (nor its page asked for) until its page is asked for
  // and ready; true when that is so, and the backend then does not show it.
  bool defer_first_show();

  virtual void show_impl() = 0;
  virtual void hide_impl() = 0;
  virtual void set_focus_impl() = 0;
  virtual void minimize_impl() = 0;
  virtual void unminimize_impl() = 0;
  virtual void center_impl() = 0;
  virtual void close_impl() = 0;
  virtual void destroy_impl() = 0;
  virtual void set_fullscreen_impl(bool on) = 0;
  virtual void set_always_on_top_impl(bool on) = 0;
  virtual void set_position_impl(Position p) = 0;
  virtual void set_size_impl(Size s) = 0;
  virtual void set_ignore_cursor_events_impl(bool ignore) = 0;
  virtual void reload_impl() = 0;
  virtual void set_visible_on_all_workspaces_impl(bool on) {}
  virtual void set_skip_taskbar_impl(bool on) {}
  virtual void set_decorated_impl(bool on) {}
  virtual void set_window_buttons_inset_impl(Position inset) {}
  virtual void hide_then_impl(std::function<void()> hidden) {
    hide_impl();
    hidden();
  }
  virtual void when_shown_impl(std::function<void(bool, ShownAt)> shown) { shown(true, ShownAt::clock::now()); }
  virtual void set_corner_radius_impl(double radius) {}
  virtual void deliver_event_impl(const std::string& event, const Json& payload) = 0;
  // Starts the page's first load (a page on demand, once).
  virtual void load_page_impl() {}
  // Backends without the means draw nothing: the page shows as it paints.
  virtual void set_backdrop_impl(std::shared_ptr<const BackdropPixels> pixels) {}
  virtual void clear_backdrop_impl() {}
  virtual Result<void> maximize_impl() { return Error{"maximising windows is not supported"}; }
  virtual Result<void> unmaximize_impl() { return Error{"maximising windows is not supported"}; }
  virtual Result<void> start_dragging_impl() { return Error{"dragging windows is not supported"}; }
  virtual Result<void> grab_keyboard_impl() { return Error{"holding the keyboard is not supported"}; }
  virtual void release_keyboard_impl() {}
  // For backends, on the main thread: the window's keyboard grab ends (asked
  // for or not); nothing happens when it holds none.
  void end_keyboard_grab();

  virtual bool is_visible_impl() const = 0;
  virtual bool is_maximized_impl() const { return false; }
  virtual Position outer_position_impl() const = 0;
  virtual Position inner_position_impl() const { return outer_position_impl(); }
  virtual Size inner_size_impl() const = 0;
  virtual Size outer_size_impl() const { return inner_size_impl(); }
  virtual double scale_factor_impl() const = 0;

  // Any thread.
  virtual bool is_fullscreen_impl() const = 0;
  virtual bool is_minimized_impl() const = 0;
  virtual bool is_focused_impl() const = 0;
  virtual bool page_loaded_impl() const { return true; }

  WindowDesc desc_;
  std::atomic<double> corner_radius_{0};

 private:
  // The hop: `fn` on the main thread, at once when already there, else queued;
  // skipped when the window is destroyed by then.
  void on_main(std::function<void()> fn);
  // The hop for an answer: waits for the main thread; `gone` for a destroyed window.
  template <class T>
  T ask_main(const std::function<T()>& fn, T gone) const;
  Result<void> gone_error() const;

  // The hide of every kind: the backdrop goes with the window's place on screen.
  void drop_backdrop_on_hide();
  // Main thread: asks for a page on demand, once.
  void request_page();
  // Main thread: true when a show must wait for the page (and the page is asked for).
  bool defer_until_ready(bool show, bool focus);
  void cancel_pending_show();

  std::atomic<bool> destroyed_{false};
  std::atomic<bool> page_ready_{false};
  std::atomic<bool> page_requested_{true};
  std::atomic<bool> show_pending_{false};
  std::atomic<bool> rebuilt_{false};  // the page is loading in a view built anew
  bool show_asked_ = false;     // main thread only: the waiting show maps the window
  bool focus_pending_ = false;  // main thread only: and focuses it
  std::atomic<std::uint64_t> page_generation_{0};
  // Events waiting for the page (main thread only), and whether this wait has
  // been logged as long.
  std::deque<std::pair<std::string, Json>> held_events_;
  bool held_many_logged_ = false;
  std::atomic<bool> backdrop_set_{false};
  std::atomic<bool> keyboard_grabbed_{false};
  std::mutex mu_;
  std::vector<std::pair<int, Listener>> listeners_;
  int next_id_ = 1;
};

// Glob match of window-label patterns ("*", "preview_panel_*").
bool glob_match(const std::string& pattern, const std::string& text);

}  // namespace fw
