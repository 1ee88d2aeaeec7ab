/*
 * Wraps framework windows as panels. Setters record the requested value in a State shared by every
 * copy of a handle and, where it has an effect, pass it on to the window; the getters for level,
 * mask and behaviour read that record, not the window. to_panel builds a handle and stores a copy
 * in the registry held in the app's managed state, get_webview_panel gives out further copies, and
 * drop_webview_panel removes the stored one. Without a registry a lookup fails just as for an
 * unknown label.
 */
#include "ostrel_nspanel/lib.h"

#include <atomic>

namespace ostrel_nspanel {

std::string to_string(Error e) {
  switch (e) {
    case Error::PanelNotFound:
      return "PanelNotFound";
  }
  // Reached only by a value cast from outside the enum.
  return "PanelNotFound";
}

// Handles change this, not themselves, which is why their setters can be const. Each field is
// atomic alone; several read together are no consistent snapshot.
struct RawNSPanel::State {
  std::shared_ptr<fw::Window> window;
  std::atomic<std::int32_t> level{0};
  std::atomic<std::uint32_t> style_mask{0};
  std::atomic<std::uint64_t> behaviour{0};
  std::atomic<bool> tracking{false};
  std::atomic<bool> takes_focus{true};
};

RawNSPanel RawNSPanel::from_window(std::shared_ptr<fw::Window> window) {
  auto s = std::make_shared<State>();
  s->window = std::move(window);
  RawNSPanel panel(std::move(s));
  panel.add_tracking_area();
  return panel;
}

void RawNSPanel::show() const {
  s_->window->show();
  if (s_->takes_focus) s_->window->set_focus();
}
bool RawNSPanel::is_visible() const { return s_->window->is_visible(); }
void RawNSPanel::order_out() const { s_->window->hide(); }
void RawNSPanel::order_out_then(std::function<void()> hidden) const { s_->window->hide_then(std::move(hidden)); }

void RawNSPanel::set_level(std::int32_t level) const {
  s_->level = level;
  // Applied both ways: 999 pins the window on top, 998 releases it.
  s_->window->set_always_on_top(level >= kFloatingLevel);
}

void RawNSPanel::set_content_size(double width, double height) const { s_->window->set_size({width, height}); }

void RawNSPanel::set_style_mask(std::uint32_t mask) const {
  s_->style_mask = mask;
  // A non-activating panel has no title bar and no buttons.
  if (mask & kStyleNonactivatingPanel) s_->window->set_decorated(false);
}

void RawNSPanel::set_collection_behaviour(std::uint64_t behaviour) const {
  s_->behaviour = behaviour;
  // For example, 257 (1 + 256) turns on both effects here, while 16 alone is recorded and turns
  // all-workspaces off.
  s_->window->set_visible_on_all_workspaces((behaviour & kCanJoinAllSpaces) != 0);
  if (behaviour & kFullScreenAuxiliary) s_->window->set_skip_taskbar(true);
}

// Pointer movement reaches the page also while the app is inactive; on our
// backends web views always receive it, so only the fact is kept.
void RawNSPanel::add_tracking_area() const { s_->tracking = true; }
void RawNSPanel::set_takes_focus(bool on) const { s_->takes_focus = on; }

std::int32_t RawNSPanel::level() const { return s_->level; }
std::uint32_t RawNSPanel::style_mask() const { return s_->style_mask; }
std::uint64_t RawNSPanel::collection_behaviour() const { return s_->behaviour; }
bool RawNSPanel::tracks_mouse() const { return s_->tracking; }
const std::shared_ptr<fw::Window>& RawNSPanel::window() const { return s_->window; }

void WebviewPanelManager::insert(const std::string& label, RawNSPanel panel) {
  std::lock_guard<std::mutex> g(mu_);
  // operator[] would not compile here, as RawNSPanel has no default constructor.
  panels_.insert_or_assign(label, std::move(panel));
}

fw::Result<RawNSPanel> WebviewPanelManager::get(const std::string& label) const {
  std::lock_guard<std::mutex> g(mu_);
  auto it = panels_.find(label);
  if (it == panels_.end()) return fw::fail(to_string(Error::PanelNotFound));
  // The copy is made under the lock, so it stays usable after a later erase.
  return it->second;
}

void WebviewPanelManager::erase(const std::string& label) {
  std::lock_guard<std::mutex> g(mu_);
  panels_.erase(label);
}

std::size_t WebviewPanelManager::size() const {
  std::lock_guard<std::mutex> g(mu_);
  return panels_.size();
}

void init(fw::App& app) { app.state_or_emplace<WebviewPanelManager>(); }

RawNSPanel to_panel(fw::App& app, std::shared_ptr<fw::Window> window) {
  // Read before the move below leaves `window` null.
  std::string label = window->label();
  RawNSPanel panel = RawNSPanel::from_window(std::move(window));
  app.state_or_emplace<WebviewPanelManager>()->insert(label, panel);
  return panel;
}

fw::Result<RawNSPanel> get_webview_panel(fw::App& app, const std::string& label) {
  // Looks without creating, unlike to_panel: asking for a panel leaves the app's state unchanged.
  auto manager = app.state<WebviewPanelManager>();
  if (!manager) return fw::fail(to_string(Error::PanelNotFound));
  return manager->get(label);
}

void drop_webview_panel(fw::App& app, const std::string& label) {
  if (auto manager = app.state<WebviewPanelManager>()) manager->erase(label);
}

}  // namespace ostrel_nspanel
