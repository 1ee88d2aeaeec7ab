#include "commands/win.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "commands/system.h"
#include "framework/monitors.h"
#include "ostrel_nspanel/lib.h"
#include "utils/store.h"

namespace vr_screenshot_lib::commands::win {
namespace {
constexpr const char* kLogTarget = "vr_screenshot_lib::window::control";

// True only for a stored boolean true; other types count as absent.
bool stored_true(fw::App& app, const std::string& key) {
  auto v = utils::store::get_store_value(app, key, false);
  return v && v->is_boolean() && v->get<bool>();
}

std::optional<fw::Monitor> find_monitor(fw::App& app, const std::string& id) {
  auto monitors = fw::list_monitors(app);
  if (!monitors) {
    LOG_ERROR("could not list the monitors: ", monitors.error());
    return std::nullopt;
  }
  for (const auto& m : *monitors)
    if (id == "primary" ? m.is_primary : std::to_string(m.id) == id) return m;
  return std::nullopt;
}

fw::Result<ostrel_nspanel::RawNSPanel> panel_or(fw::App& app, const std::string& label, const std::string& text) {
  auto p = ostrel_nspanel::get_webview_panel(app, label);
  if (!p) {
    LOG_ERROR(text);
    return fw::fail(text);
  }
  return p;
}

}  // namespace

fw::Result<void> show_multi_screen_panel(fw::App& app, const std::string& label, const std::string& mode) {
  auto window = app.get_window(label);
  if (!window) {
    LOG_ERROR("未找到", label, "窗口");
    return fw::fail("未找到" + label + "窗口");
  }
  auto cut = label.rfind('_');
  const std::string id = cut == std::string::npos ? std::string() : label.substr(cut + 1);
  if (auto m = id.empty() || id == "primary" ? std::nullopt : find_monitor(app, id)) {
    double x = m->x, y = m->y;
    if (mode != "fullscreen") {
      x += m->width / 2.0 - 210;
      y += m->height / 2.0 - 200;
    }
    window->set_position({x, y - 1});
  }
  auto panel = panel_or(app, label, "未找到" + label + "面板");
  if (!panel) return fw::fail(panel.error());
  panel->show();
  LOG_INFO("[show_multi_screen_panel] 显示多屏面板: ", label);
  return {};
}

fw::Result<void> show_panel(fw::App& app, const std::string& label) {
  auto panel = panel_or(app, label, "未找到" + label + "面板");
  if (!panel) return fw::fail(panel.error());
  panel->show();
  return {};
}

fw::Result<bool> has_show_window(fw::App& app, const std::string& label) {
  auto panel = panel_or(app, label, "未找到面板");
  if (!panel) return fw::fail(panel.error());
  return panel->is_visible();
}

void hide_panel(fw::App& app, const std::string& label) {
  std::printf("hide_panel: %s\n", label.c_str());
  std::fflush(stdout);
  app.post([&app, label] {
    if (auto panel = panel_or(app, label, "未找到截图面板")) panel->order_out();
  });
}

fw::Result<void> hide_fullscreen_panel(fw::App& app, const std::string& panel_type, const std::string& flag) {
  std::vector<std::uint32_t> ids;
  if (auto v = utils::store::get_store_value(app, "screen_ids", fw::Json::array()); v && v->is_array())
    for (const auto& e : *v)
      if (e.is_number_unsigned()) ids.push_back(e.get<std::uint32_t>());

  std::string prefix = "screen_recording_panel_", event;
  if (panel_type == "screenshot") {
    prefix = "screenshot_panel_";
    event = "screenshot_clear";
  } else if (panel_type == "scroll_screenshot") {
    prefix = "scroll_screenshot_panel_";
    event = "scroll_screenshot_clear";
  }
  bool missing = false;
  for (auto id : ids) {
    const std::string label = prefix + std::to_string(id);
    if (!event.empty()) app.emit_to(label, event, fw::Json());
    if (auto panel = ostrel_nspanel::get_webview_panel(app, label)) {
      panel->order_out();
    } else {
      LOG_ERROR("未找到全屏面板");
      missing = true;
    }
  }
  if (stored_true(app, "fullscreen_closed_show_main_window")) {
    if (flag.empty())
      if (auto main = app.get_window("main")) main->show();
    utils::store::set_store_value(app, "fullscreen_closed_show_main_window", false);
  }
  // No scroll-capture panels are built: not finding them is expected.
  if (missing && panel_type != "scroll_screenshot") return fw::fail("未找到全屏面板");
  return {};
}

fw::Result<void> show_window(fw::App& app, const std::string& label) {
  auto window = app.get_window(label);
  if (!window) {
    LOG_ERROR("未找到", label, "窗口");
    return fw::fail("未找到" + label + "窗口");
  }
  window->show();
  window->set_focus();
  if (label == "video_crop_window") {
    window->center();
    window->set_always_on_top(true);
  } else if (label == "shortcut_window") {
    if (stored_true(app, "show_shortcut_conflict_tip")) {
      auto shared = app.state<system::SharedAppState>();
      std::optional<std::lock_guard<std::mutex>> lock;
      if (shared) lock.emplace(shared->mutex);
      utils::store::set_store_value(app, "show_shortcut_conflict_tip", false);
      app.emit_to("main", "close_shortcut_conflict_tip", fw::Json());
    }
    app.emit_to("shortcut_window", "refresh", fw::Json());
  }
  return {};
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
  const fw::Position place{m->x + m->width / 2.0 - 150, m->y + 150.0};
  app.post([&app, payload = to_json(ToastPayload{toast_type, message}), place] {
    app.emit_to("toast_panel", "toast", payload);
    auto window = app.get_window("toast_panel");
    if (!window) {
      LOG_ERROR("未找到toast_panel窗口");
      return;
    }
    window->set_position(place);
    if (auto panel = panel_or(app, "toast_panel", "未找到toast_panel面板")) panel->show();
  });
}

fw::Result<void> hide_dialog_window(fw::App& app, const std::string& label) {
  if (stored_true(app, label + "_isToped")) return {};
  auto panel = panel_or(app, label, "未找到面板");
  if (!panel) return fw::fail(panel.error());
  panel->set_content_size(420, 240);
  app.emit_to(label, "dialog_clear", fw::Json());
  auto again = panel_or(app, label, "未找到对话面板");
  if (!again) return fw::fail(again.error());
  again->order_out();
  return {};
}

}  // namespace vr_screenshot_lib::commands::win
