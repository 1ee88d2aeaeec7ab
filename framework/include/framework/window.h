#pragma once
// Windows with one web view each, kept by label.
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

class Window : public std::enable_shared_from_this<Window> {
 public:
  using Listener = std::function<void(Window&, WindowEvent&)>;

  explicit Window(WindowDesc desc) : desc_(std::move(desc)) {}
  virtual ~Window() = default;

  const std::string& label() const { return desc_.label; }
  const WindowDesc& desc() const { return desc_; }

  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void set_focus() = 0;
  virtual void minimize() = 0;
  virtual void unminimize() = 0;
  virtual void center() = 0;
  virtual void close() = 0;    // asks to close: CloseRequested may keep it
  virtual void destroy() = 0;  // closes without asking
  virtual Result<bool> is_fullscreen() const = 0;
  virtual void set_fullscreen(bool on) = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_focused() const = 0;
  virtual void set_always_on_top(bool on) = 0;
  virtual void set_position(Position p) = 0;
  virtual void set_size(Size s) = 0;
  virtual Position outer_position() const = 0;
  virtual Size inner_size() const = 0;
  virtual double scale_factor() const = 0;
  virtual void set_ignore_cursor_events(bool ignore) = 0;
  virtual void reload() = 0;
  // Sends one event to this window's page; the payload is delivered as a JSON value.
  virtual void deliver_event(const std::string& event, const Json& payload) = 0;

  // Abilities a backend may lack; the defaults answer "not supported" or what
  // the description says.
  virtual Result<void> maximize() { return Error{"maximising windows is not supported"}; }
  virtual Result<void> unmaximize() { return Error{"maximising windows is not supported"}; }
  virtual bool is_maximized() const { return false; }
  // Starts moving the window with the pointer (from a press on a drag region).
  virtual Result<void> start_dragging() { return Error{"dragging windows is not supported"}; }
  virtual std::string title() const { return desc_.title; }
  // Whether the page has finished loading (its scripts have run).
  virtual bool page_loaded() const { return true; }
  virtual Size outer_size() const { return inner_size(); }
  virtual Position inner_position() const { return outer_position(); }
  // Window-manager hints; backends without them ignore the call.
  virtual void set_visible_on_all_workspaces(bool on) {}
  virtual void set_skip_taskbar(bool on) {}
  virtual void set_decorated(bool on) {}

  // Per-window listeners; called on the main thread after the app-wide callback.
  int add_listener(Listener l);
  void remove_listener(int id);
  void dispatch(WindowEvent& e);

 protected:
  WindowDesc desc_;

 private:
  std::mutex mu_;
  std::vector<std::pair<int, Listener>> listeners_;
  int next_id_ = 1;
  std::function<void(Window&, WindowEvent&)> app_handler_;
  friend class App;
};

// Glob match of window-label patterns ("*", "preview_panel_*").
bool glob_match(const std::string& pattern, const std::string& text);

}  // namespace fw
