/*
 * Shows and hides the program's windows and panels and keeps the stored flags in step with that.
 * hide_panel, hide_panel_and_wait and show_toast_window post their panel work to the main thread,
 * while the other functions act directly on the calling thread. The flag
 * kFullscreenClosedShowMainWindow links the end of a capture with the main window: whoever finds
 * it set clears it, so it brings the window back at most once.
 */
#include "commands/win.h"

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <vector>

#include "framework/memory.h"
#include "framework/tray.h"
#include "lib/labels.h"
#include "lib/settings.h"
#include "lib/state.h"
#include "lib/texts.h"
#include "utils/screenshot.h"
#include "utils/store.h"
#include "window/control.h"

namespace vr_screenshot_lib::commands::win {
namespace {
// These commands log under the target of the panel operations they belong with.
constexpr const char* kLogTarget = "vr_screenshot_lib::window::control";
using window::control::find_monitor;
using window::control::find_panel;
using window::control::find_window;

// The label form and the event sent first of each kind of per-monitor panel.
struct PanelKind {
  std::string (*label)(std::uint32_t);
  const char* clear_event;  // nullptr: none
};
// Any text other than the two named here selects the recording panels, which get no clearing
// event.
PanelKind panel_kind(const std::string& panel_type) {
  if (panel_type == "screenshot") return {labels::screenshot_panel, "screenshot_clear"};
  if (panel_type == "scroll_screenshot") return {labels::scroll_screenshot_panel, "scroll_screenshot_clear"};
  return {labels::screen_recording_panel, nullptr};
}

}  // namespace

void hide_panel(fw::App& app, const std::string& label) {
  std::printf("hide_panel: %s\n", label.c_str());
  std::fflush(stdout);
  // The label is copied into the task, which may run after this function has returned; `app` is
  // held by reference and must outlive it.
  app.post([&app, label] {
    if (auto panel = find_panel(app, label, texts::kCapturePanelNotFound)) panel->order_out();
  });
}

bool hide_panel_and_wait(fw::App& app, const std::string& label, int timeout_ms) {
  std::printf("hide_panel: %s\n", label.c_str());
  std::fflush(stdout);
  // Shared with the posted task, because after a timeout this function returns while the task may
  // still have to fulfil the promise.
  auto hidden = std::make_shared<std::promise<void>>();
  auto done = hidden->get_future();
  app.post([&app, label, hidden] {
    auto panel = find_panel(app, label, texts::kCapturePanelNotFound);
    // A panel that does not exist counts as hidden: the promise is fulfilled at once, so the
    // caller gets true instead of waiting out the timeout.
    if (!panel) {
      hidden->set_value();
      return;
    }
    panel->order_out_then([hidden] { hidden->set_value(); });
  });
  // On the main thread this wait would block the very task it waits for, and could end only by
  // timing out.
  return done.wait_for(std::chrono::milliseconds(timeout_ms)) == std::future_status::ready;
}

fw::Result<void> hide_fullscreen_panel(fw::App& app, const std::string& panel_type, const std::string& flag) {
  // An unreadable list is treated as an empty one, so the main window flag and the memory release
  // below are still dealt with.
  auto ids = settings::read_screen_ids(app, settings::BadEntry::DropWithWarning);
  if (!ids) LOG_WARN("[hide_fullscreen_panel] ", ids.error());
  const PanelKind kind = panel_kind(panel_type);
  bool missing = false;
  for (auto id : ids ? *ids : std::vector<std::uint32_t>()) {
    const std::string label = kind.label(id);
    if (kind.clear_event) app.emit_to(label, kind.clear_event, fw::Json());
    if (auto panel = ostrel_nspanel::get_webview_panel(app, label)) {
      panel->order_out();
    } else {
      // The miss is remembered and the loop goes on, so one absent panel does not leave the others
      // on the screen.
      LOG_ERROR(texts::kFullscreenPanelNotFound);
      missing = true;
    }
  }
  if (settings::read_flag(app, settings::kFullscreenClosedShowMainWindow)) {
    if (flag.empty())
      if (auto main = app.get_window(labels::kMain)) main->show();
    // Cleared even when `flag` kept the main window hidden, so a later close does not bring it up
    // for this capture.
    utils::store::set_store_value(app, settings::kFullscreenClosedShowMainWindow, false);
  }
  // What the capture or the recording made goes back once the program is quiet.
  if (panel_type == "screenshot") utils::screenshot::capture_ended(app);
  else fw::release_memory_when_quiet(app);
  // No scroll-capture panels are built: not finding them is expected.
  if (missing && panel_type != "scroll_screenshot") return fw::fail(texts::kFullscreenPanelNotFound);
  return {};
}

fw::Result<void> show_window(fw::App& app, const std::string& label) {
  auto found = find_window(app, label);
  if (!found) return fw::fail(found.error());
  auto& window = *found;
  window->show();
  window->set_focus();
  if (label == labels::kVideoCropWindow) {
    window->center();
    window->set_always_on_top(true);
  } else if (label == labels::kShortcutWindow) {
    if (settings::read_flag(app, settings::kShowShortcutConflictTip)) {
      // Without the shared state the menu text is skipped, but the tip is still cleared and `main`
      // still told.
      auto shared = app.state<SharedAppState>();
      std::optional<std::lock_guard<std::mutex>> lock;
      if (shared) lock.emplace(shared->mutex);
      if (shared && shared->state.shortcut_menu_item)
        shared->state.shortcut_menu_item->set_text(texts::kShortcutItem);
      utils::store::set_store_value(app, settings::kShowShortcutConflictTip, false);
      app.emit_to(labels::kMain, "close_shortcut_conflict_tip", fw::Json());
    }
    app.emit_to(labels::kShortcutWindow, "refresh", fw::Json());
  }
  return {};
}

void show_main_after_declined_capture(fw::App& app) {
  if (!settings::read_flag(app, settings::kFullscreenClosedShowMainWindow)) return;
  utils::store::set_store_value(app, settings::kFullscreenClosedShowMainWindow, false);
  if (auto main = app.get_window(labels::kMain)) main->show();
}

fw::Json to_json(const ToastPayload& p) {
  fw::Json j = fw::Json::object();
  j["toastType"] = p.toastType;
  j["message"] = p.message;
  return j;
}

void show_toast_window(fw::App& app, const std::string& toast_type, const std::string& message,
                       const std::string& monitor_id) {
  auto m = find_monitor(app, monitor_id);
  if (!m) return;
  // In points of the monitor: where the desk scales it apart from the screen's
  // own scale, the toast is drawn that much larger there (Monitor::desk_scale).
  const double s = m->desk_scale;
  // The left edge lies 150 scaled points left of the monitor's middle. A monitor at 0,0 that is
  // 1440 wide gives 570,150 at scale 1 and 420,300 at scale 2.
  const fw::Position place{m->x + m->width / 2.0 - 150 * s, m->y + 150.0 * s};
  // The payload and the place are worked out beforehand and copied in, so the task does not depend
  // on the caller's strings.
  app.post([&app, payload = to_json(ToastPayload{toast_type, message}), place] {
    app.emit_to(labels::kToastPanel, "toast", payload);
    auto window = find_window(app, labels::kToastPanel);
    if (!window) return;
    (*window)->set_position(place);
    if (auto panel = find_panel(app, labels::kToastPanel, texts::panel_not_found(labels::kToastPanel))) panel->show();
  });
}

fw::Result<void> hide_dialog_window(fw::App& app, const std::string& label) {
  // A pinned dialog stays as it is, and the caller is told of success.
  if (settings::read_flag(app, settings::pinned_key(label))) return {};
  auto panel = find_panel(app, label, texts::kPanelNotFound);
  if (!panel) return fw::fail(panel.error());
  panel->set_content_size(420, 240);
  app.emit_to(label, "dialog_clear", fw::Json());
  // Looked up afresh after the resize and the event. If the panel is gone by now, the error goes
  // back with both of those already done.
  auto again = find_panel(app, label, texts::kDialogPanelNotFound);
  if (!again) return fw::fail(again.error());
  again->order_out();
  return {};
}

}  // namespace vr_screenshot_lib::commands::win
