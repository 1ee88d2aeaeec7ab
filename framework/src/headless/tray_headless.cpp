// The tray, the menu bar, the opener and launch at login on the test backend:
// what is shown is kept for tests to read, the system's answers are scripted.
#include <map>
#include <mutex>

#include "framework/app.h"
#include "framework/headless.h"

namespace fw {

// Stands in for the desktop: what the app shows or opens is stored in one record behind a mutex,
// and scripted errors make the matching calls fail. Tests read copies back through the getters.
// choose_menu_item plays the user's click, looking the id up in the tray menu and the menu bar
// before it sends the event to the app on the main thread. The launch-at-login calls log
// themselves, then fail or change a flag.
struct HeadlessBackend::Desktop {
  mutable std::mutex mu;
  std::optional<TrayIcon> tray;
  std::optional<Menu> app_menu;
  std::vector<std::string> opened;
  std::optional<std::string> tray_failure, open_failure;
  bool autostart = false;
  std::map<std::string, std::string> autostart_failures;
  std::vector<std::string> autostart_history;
};

std::shared_ptr<HeadlessBackend::Desktop> HeadlessBackend::make_desktop() { return std::make_shared<Desktop>(); }

namespace {
// Searches depth first. Empty entries are skipped, and a submenu's own id is not compared, only
// the items inside it, so just plain items can be found.
bool has_item(const Menu& menu, const std::string& id) {
  for (const auto& item : menu) {
    if (!item) continue;
    if (item->kind() == MenuItemKind::Plain && item->id() == id) return true;
    if (item->kind() == MenuItemKind::Submenu && has_item(item->items(), id)) return true;
  }
  return false;
}
}  // namespace

Result<void> HeadlessBackend::show_tray(const TrayIcon& icon) {
  std::lock_guard<std::mutex> g(desktop_->mu);
  // The scripted failure comes first, so it is the error reported even when an icon is already
  // shown. An icon once stored stays, so a second call fails; show_app_menu, by contrast, replaces
  // the menu.
  if (desktop_->tray_failure) return fail(*desktop_->tray_failure);
  if (desktop_->tray) return fail("the tray icon exists already");
  desktop_->tray = icon;
  return {};
}

Result<void> HeadlessBackend::show_app_menu(const Menu& menu_bar) {
  std::lock_guard<std::mutex> g(desktop_->mu);
  desktop_->app_menu = menu_bar;
  return {};
}

Result<void> HeadlessBackend::open_uri(const std::string& uri) {
  std::lock_guard<std::mutex> g(desktop_->mu);
  if (desktop_->open_failure) return fail(*desktop_->open_failure);
  // Only opens that succeeded are listed; a scripted failure returns before this.
  desktop_->opened.push_back(uri);
  return {};
}

std::optional<TrayIcon> HeadlessBackend::tray() const {
  std::lock_guard<std::mutex> g(desktop_->mu);
  return desktop_->tray;
}

std::optional<Menu> HeadlessBackend::app_menu() const {
  std::lock_guard<std::mutex> g(desktop_->mu);
  return desktop_->app_menu;
}

std::vector<std::string> HeadlessBackend::opened_uris() const {
  std::lock_guard<std::mutex> g(desktop_->mu);
  return desktop_->opened;
}

void HeadlessBackend::script_tray_failure(std::optional<std::string> error) {
  std::lock_guard<std::mutex> g(desktop_->mu);
  desktop_->tray_failure = std::move(error);
}

void HeadlessBackend::script_open_failure(std::optional<std::string> error) {
  std::lock_guard<std::mutex> g(desktop_->mu);
  desktop_->open_failure = std::move(error);
}

bool HeadlessBackend::choose_menu_item(App& app, const std::string& id) {
  {
    std::lock_guard<std::mutex> g(desktop_->mu);
    const bool found = (desktop_->tray && has_item(desktop_->tray->menu, id)) ||
                       (desktop_->app_menu && has_item(*desktop_->app_menu, id));
    if (!found) return false;
  }
  // Sent with the mutex released, since a menu handler may call back into this backend, for
  // instance to show another menu. The id is captured by copy because a posted call runs after
  // this method has returned.
  auto choose = [&app, id] { dispatch_menu_event(app, id); };
  if (app.on_main_thread()) {
    choose();
  } else {
    app.post(choose);
  }
  return true;
}

void HeadlessBackend::script_autostart(bool enabled) {
  std::lock_guard<std::mutex> g(desktop_->mu);
  desktop_->autostart = enabled;
}

void HeadlessBackend::script_autostart_failure(const std::string& operation, std::optional<std::string> error) {
  std::lock_guard<std::mutex> g(desktop_->mu);
  if (error) {
    // The operations looked up are "query", "enable" and "disable"; an entry under another name
    // has no effect. Passing no error clears the entry.
    desktop_->autostart_failures[operation] = *error;
  } else {
    desktop_->autostart_failures.erase(operation);
  }
}

bool HeadlessBackend::autostart_state() const {
  std::lock_guard<std::mutex> g(desktop_->mu);
  return desktop_->autostart;
}

std::vector<std::string> HeadlessBackend::autostart_history() const {
  std::lock_guard<std::mutex> g(desktop_->mu);
  return desktop_->autostart_history;
}

Result<bool> HeadlessBackend::autostart_enabled(const std::filesystem::path&) {
  std::lock_guard<std::mutex> g(desktop_->mu);
  // The call is logged before the failure is looked up, so the history shows attempts and not only
  // successes. The path is ignored.
  desktop_->autostart_history.push_back("query");
  if (auto it = desktop_->autostart_failures.find("query"); it != desktop_->autostart_failures.end())
    return fail(it->second);
  return desktop_->autostart;
}

Result<void> HeadlessBackend::autostart_enable(const std::filesystem::path&, const std::string& text) {
  std::lock_guard<std::mutex> g(desktop_->mu);
  // The text is kept in the history, so a test can check what would have been registered. A
  // scripted failure leaves the flag as it was.
  desktop_->autostart_history.push_back("enable " + text);
  if (auto it = desktop_->autostart_failures.find("enable"); it != desktop_->autostart_failures.end())
    return fail(it->second);
  desktop_->autostart = true;
  return {};
}

Result<void> HeadlessBackend::autostart_disable(const std::filesystem::path&) {
  std::lock_guard<std::mutex> g(desktop_->mu);
  desktop_->autostart_history.push_back("disable");
  if (auto it = desktop_->autostart_failures.find("disable"); it != desktop_->autostart_failures.end())
    return fail(it->second);
  desktop_->autostart = false;
  return {};
}

}  // namespace fw
