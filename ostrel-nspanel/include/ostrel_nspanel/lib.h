#pragma once
// Native panels over framework windows, and the registry that maps a window
// label to its panel. Panel operations run on the main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "framework/app.h"
#include "framework/result.h"
#include "framework/window.h"

namespace ostrel_nspanel {

enum class Error { PanelNotFound };
std::string to_string(Error e);

// Window levels, style masks and collection behaviours as the values callers use.
inline constexpr std::int32_t kFloatingLevel = 999;             // at or above: always on top
inline constexpr std::uint32_t kStyleNonactivatingPanel = 128;  // no title bar, never activates the app
inline constexpr std::uint64_t kCanJoinAllSpaces = 1;
inline constexpr std::uint64_t kStationary = 16;
inline constexpr std::uint64_t kFullScreenAuxiliary = 256;

// A shared handle of one panel: copies refer to the same window.
class RawNSPanel {
 public:
  static RawNSPanel from_window(std::shared_ptr<fw::Window> window);

  // Shows the panel in front and makes it the key window (unless it is a
  // panel that never takes focus).
  void show() const;
  bool is_visible() const;
  void order_out() const;
  // Orders the panel out and calls `hidden` on the main thread once it is off
  // the screen.
  void order_out_then(std::function<void()> hidden) const;
  void set_level(std::int32_t level) const;
  void set_content_size(double width, double height) const;
  void set_style_mask(std::uint32_t mask) const;
  void set_collection_behaviour(std::uint64_t behaviour) const;
  void add_tracking_area() const;
  // Panels that only show a notice never take the focus on show().
  void set_takes_focus(bool on) const;

  std::int32_t level() const;
  std::uint32_t style_mask() const;
  std::uint64_t collection_behaviour() const;
  bool tracks_mouse() const;
  const std::shared_ptr<fw::Window>& window() const;

 private:
  struct State;
  explicit RawNSPanel(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

// label → panel, guarded by its own mutex (held for one insert or lookup).
class WebviewPanelManager {
 public:
  // Replaces a panel already registered under the label.
  void insert(const std::string& label, RawNSPanel panel);
  fw::Result<RawNSPanel> get(const std::string& label) const;
  void erase(const std::string& label);
  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, RawNSPanel> panels_;
};

// Puts an empty registry into the app's managed state unless one is there.
void init(fw::App& app);
// Converts the window into a panel and registers it under its label.
RawNSPanel to_panel(fw::App& app, std::shared_ptr<fw::Window> window);
// The panel registered under the label, or "PanelNotFound".
fw::Result<RawNSPanel> get_webview_panel(fw::App& app, const std::string& label);
// Forgets the panel of a window that is gone, so no one acts on a dead handle.
void drop_webview_panel(fw::App& app, const std::string& label);

}  // namespace ostrel_nspanel
