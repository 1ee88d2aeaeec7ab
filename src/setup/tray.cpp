/*
 * Builds the tray icon's menu and the application menu from stored settings and fixed texts, and
 * turns the id of a clicked item into a command. The id strings given to the items are the
 * contract with the two handlers, which compare them literally, so an id must change in both
 * places together. Four of the tray items are also kept in the shared AppState, written under its
 * mutex. Each builder adds its listener last, once its icon or menu has been accepted.
 */
#include "setup/tray.h"

#include <algorithm>
#include <iostream>
#include <mutex>
#include <thread>

#include "commands/screen_recording.h"
#include "commands/screenshot.h"
#include "commands/system.h"
#include "commands/win.h"
#include "framework/assets.h"
#include "framework/autostart.h"
#include "framework/opener.h"
#include "framework/tray.h"
#include "lib/labels.h"
#include "lib/settings.h"
#include "lib/state.h"
#include "lib/texts.h"
#include "setup/system.h"
#include "utils/store.h"
#include "window/builder.h"
#include "window/control.h"

namespace vr_screenshot_lib::setup::tray {
namespace {
constexpr const char* kLogTarget = "vr_screenshot_lib::setup::tray";
constexpr const char* kIconAsset = "/icons/tray.png";

using fw::MenuItem;

// Stores one item in its AppState field under the lock.
void store_item(fw::App& app, std::shared_ptr<MenuItem> AppState::*field,
                const std::shared_ptr<MenuItem>& item) {
  // With no shared state the item still goes into the menu; it is just not kept.
  auto shared = app.state<SharedAppState>();
  if (!shared) return;
  std::lock_guard<std::mutex> lock(shared->mutex);
  // The state and the menu share one object through the pointer, so what is kept here is the item
  // the icon was given, not a copy.
  shared->state.*field = item;
}

// The address of a compiled-in web site, by its configuration name.
std::string site(const fw::App& app, const std::string& name) {
  // The first entry with the name wins. No match gives an empty string, which open_site turns into
  // a logged error.
  for (const auto& [key, value] : app.context().remote_hosts)
    if (key == name) return value;
  return {};
}

// Maps a tray item id to the configuration name of its site, so "open_vr_web_i" gives "aiSite".
// The null for other ids is what lets the handler go on to its last branch.
const char* site_for_item(const std::string& id) {
  if (id == "open_tk_web_i") return "productSite";
  if (id == "open_vr_web_i") return "aiSite";
  if (id == "open_qn_web_i") return "otherAiSite";
  return nullptr;
}

void open_site(fw::App& app, const char* name) {
  const std::string url = site(app, name);
  // An empty address becomes a failure here, so it shares the log line below and open_url is not
  // called with it.
  auto r = url.empty() ? fw::Result<void>(fw::fail("no address is configured for " + std::string(name)))
                       : fw::open_url(app, url);
  if (!r) LOG_ERROR("Failed to open URL: ", r.error());
}

void open_main(fw::App& app) {
  // A main window that is not found ends the click without a message.
  auto found = window::control::find_window(app, labels::kMain);
  if (!found) return;
  auto& main = *found;
  main->unminimize();
  main->show();
  main->set_focus();
}

}  // namespace

// Only the first built-in combination counts: with the flag on, a list holding "Cmd+Shift+Z" gives
// true, while one holding just "Shift+Option+A" gives false.
bool shows_conflict_marker(bool flag, const std::vector<std::string>& conflicts) {
  return flag && std::find(conflicts.begin(), conflicts.end(), setup::system::SCREENSHOT_SHORTCUT_CANDIDATES[0]) !=
                     conflicts.end();
}

// Reads the combinations and the conflict list that system::global_shortcut stores, so that step
// has to run first for the menu to show this start's results.
void tray(fw::App& app) {
  // A stored shortcut that is absent, of another type or does not parse gives
  // no key equivalent.
  auto shortcut_text = [&app](const char* key) {
    auto v = settings::read_shortcut(app, key);
    return v ? *v : std::string();
  };
  auto open_main_item = MenuItem::plain("open_main", texts::kOpenMainItem);
  auto screenshot = MenuItem::plain("screenshot", texts::kScreenshotItem, shortcut_text(settings::kShortcutScreenshot));
  store_item(app, &AppState::screenshot_menu_item, screenshot);
  auto recording = MenuItem::plain("screen_recording", texts::kRecordingItem, shortcut_text(settings::kShortcutRecording));
  store_item(app, &AppState::recording_menu_item, recording);
  auto choose_wrap = MenuItem::plain("choose_wrap", texts::kChooseWrapItem);

  // An absent flag counts as on, so a first start with a conflict shows the marker.
  const bool marker = shows_conflict_marker(settings::read_bool_or(app, settings::kShowShortcutConflictTip, true),
                                            settings::read_texts(app, settings::kShortcutConflicts));
  // The marker implies the flag was read as true, so this write makes the default explicit and
  // cannot overturn a stored false.
  if (marker) utils::store::set_store_value(app, settings::kShowShortcutConflictTip, true);
  auto shortcut = MenuItem::plain("shortcut", marker ? texts::kShortcutConflictItem : texts::kShortcutItem);
  store_item(app, &AppState::shortcut_menu_item, shortcut);

  // A failed query is shown as off, the same as a disabled autostart.
  auto enabled = fw::is_autostart_enabled(app);
  auto auto_start = MenuItem::plain("auto_start", texts::auto_start_item(enabled && *enabled));
  store_item(app, &AppState::auto_start_menu_item, auto_start);

  fw::TrayIcon icon;
  icon.tooltip = texts::kProductName;
  icon.is_template = true;
  icon.menu = {open_main_item,
               screenshot,
               recording,
               choose_wrap,
               MenuItem::separator(),
               shortcut,
               auto_start,
               MenuItem::separator(),
               MenuItem::plain("open_tk_web_i", texts::kProductSiteItem),
               MenuItem::plain("open_vr_web_i", texts::kAiSiteItem),
               MenuItem::plain("open_qn_web_i", texts::kOtherAiSiteItem),
               MenuItem::separator(),
               MenuItem::plain("about", texts::kAboutItem),
               MenuItem::plain("quit", texts::kQuitItem)};

  const fw::AssetTable assets(app.context().assets);
  // An application without assets takes the same path as a missing icon: an error is logged and
  // neither tray nor listener is made.
  auto png = app.context().assets ? assets.lookup(kIconAsset) : std::nullopt;
  if (!png) {
    LOG_ERROR("[tray] the tray icon ", kIconAsset, " is missing from this build");
    return;
  }
  icon.png = std::move(*png);
  // Without a tray the program runs on; there is nothing to tell.
  if (!fw::create_tray(app, std::move(icon))) return;
  fw::add_menu_listener(app, handle_tray_menu_event);
}

void handle_tray_menu_event(fw::App& app, const std::string& id) {
  if (id == "quit") {
    // The exit request cancels a recording; the settings are saved before the end.
    app.request_exit(0);
  } else if (id == "choose_wrap") {
    // The chooser is built on its own thread, which hands its window work to the
    // main thread and waits for it; the menu returns at once.
    try {
      // The detached thread keeps a reference to app, so app has to outlive the building of the
      // window.
      std::thread([&app] {
        if (auto r = window::builder::build_choose_wrap_window(app); !r) LOG_ERROR("构建选壳窗口失败: ", r.error());
      }).detach();
    } catch (const std::exception& e) {
      // Reached when the thread cannot be started; a failure result of the build is logged inside
      // the thread.
      LOG_ERROR("构建选壳窗口失败: ", e.what());
    }
  } else if (id == "about") {
    (void)commands::win::show_window(app, labels::kAboutWindow);
  } else if (id == "shortcut") {
    (void)commands::win::show_window(app, labels::kShortcutWindow);
  } else if (id == "open_main") {
    open_main(app);
  } else if (id == "screenshot") {
    (void)commands::screenshot::open_screenshot_event(app);
  } else if (id == "screen_recording") {
    (void)commands::screen_recording::open_screen_recording_event(app);
  } else if (id == "auto_start") {
    commands::system::switch_auto_start(app);
  } else if (const char* name = site_for_item(id)) {
    open_site(app, name);
  } else {
    std::cout << "menu item \"" << id << "\" not handled" << std::endl;
  }
}

// The menu's other entries are separators or standard items made from a kind instead of an id, so
// "about" is the one id to match.
void handle_app_menu_event(fw::App& app, const std::string& id) {
  if (id == "about") (void)commands::win::show_window(app, labels::kAboutWindow);
}

void menu(fw::App& app) {
  auto submenu = MenuItem::submenu(texts::kProductName,
                                   {MenuItem::plain("about", texts::kAboutProductItem),
                                    MenuItem::standard(fw::MenuItemKind::CloseWindow, texts::kCloseWindowItem),
                                    MenuItem::separator(),
                                    MenuItem::standard(fw::MenuItemKind::Services, texts::kServicesItem),
                                    MenuItem::separator(),
                                    MenuItem::standard(fw::MenuItemKind::Quit, texts::kQuitItem)});
  // On failure the listener is not added, and start-up goes on without this menu.
  if (auto r = fw::set_app_menu(app, {submenu}); !r) {
    LOG_ERROR("菜单设置失败: ", r.error());
    return;
  }
  fw::add_menu_listener(app, handle_app_menu_event);
}

}  // namespace vr_screenshot_lib::setup::tray
