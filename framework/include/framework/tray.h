#pragma once
// Menus, the tray icon and the application menu bar.
//
// A menu is a list of shared, live items: whoever holds an item's handle
// changes the item on screen (its text, its key equivalent) by changing the
// handle. Choosing an item raises one menu event, the item's id, which every
// application-wide menu listener receives on the main thread, in the order the
// listeners were added. Menus from the tray and from the menu bar raise the
// same events.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/result.h"
#include "framework/shortcuts.h"

namespace fw {

class App;

enum class MenuItemKind {
  Plain,        // raises its id
  Separator,    // a rule between groups
  Submenu,      // a titled list of items
  CloseWindow,  // the platform's own items, which do the platform's own action
  Services,
  Quit,
};

class MenuItem : public std::enable_shared_from_this<MenuItem> {
 public:
  // A plain, enabled item. `accelerator` is a shortcut text ("Cmd+Shift+Z");
  // one that does not parse, the empty text included, gives no key equivalent.
  static std::shared_ptr<MenuItem> plain(std::string id, std::string text, std::string_view accelerator = {});
  static std::shared_ptr<MenuItem> separator();
  static std::shared_ptr<MenuItem> submenu(std::string text, std::vector<std::shared_ptr<MenuItem>> items);
  static std::shared_ptr<MenuItem> standard(MenuItemKind kind, std::string text);

  MenuItemKind kind() const { return kind_; }
  const std::string& id() const { return id_; }
  const std::vector<std::shared_ptr<MenuItem>>& items() const { return items_; }
  bool enabled() const { return true; }

  std::string text() const;
  std::optional<Shortcut> accelerator() const;
  // Any thread. The item on screen follows on the main thread; a caller never
  // waits for it, so these may be called with locks held.
  void set_text(std::string text);
  void set_accelerator(std::string_view text);

  // For backends: `on_change` runs on the main thread after each change, with
  // the item as it is then. One watcher per item; nullptr stops watching.
  void watch(App& app, std::function<void(const MenuItem&)> on_change);

  MenuItem(MenuItemKind kind, std::string id, std::string text);

 private:
  void changed();
  const MenuItemKind kind_;
  const std::string id_;
  std::vector<std::shared_ptr<MenuItem>> items_;
  mutable std::mutex mu_;
  std::string text_;
  std::optional<Shortcut> accelerator_;
  App* app_ = nullptr;
  std::shared_ptr<std::function<void(const MenuItem&)>> on_change_;
};

using Menu = std::vector<std::shared_ptr<MenuItem>>;

// Items in display order, submenus opened: "id text [accelerator]" per line
// ("---" for a separator), for logs and tests.
std::string describe_menu(const Menu& menu);

// ---- menu events ---------------------------------------------------------------

using MenuListener = std::function<void(App&, const std::string& id)>;
void add_menu_listener(App& app, MenuListener listener);
// For backends, on the main thread: the user chose the item with this id.
void dispatch_menu_event(App& app, const std::string& id);

// ---- the tray icon -------------------------------------------------------------

struct TrayIcon {
  std::string tooltip;
  Menu menu;
  std::vector<std::uint8_t> png;  // the icon, a PNG file's bytes
  // A template image is a shape in black and alpha that the desktop tints to
  // suit its panel.
  bool is_template = false;
};

// Puts the icon in the desktop's tray, where a left click opens the menu. Fails
// when the icon cannot be made; with no tray on the desktop the call succeeds
// and the icon appears once a tray does. Once per run.
Result<void> create_tray(App& app, TrayIcon icon);

// ---- the application menu bar --------------------------------------------------

// Makes `menu_bar` (a list of submenus) the application's menu bar. On a
// desktop without a menu bar (X11) the model is kept and nothing is shown.
Result<void> set_app_menu(App& app, Menu menu_bar);

}  // namespace fw
