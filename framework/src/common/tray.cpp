// The menu model, the application-wide menu listeners, and the calls that hand
// a tray icon or a menu bar to the backend on the main thread.
#include "framework/tray.h"

#include "framework/app.h"
#include "framework/backend.h"

namespace fw {

namespace {

// Empty text and text that parse_shortcut rejects both give no accelerator, so a caller cannot
// tell a mistyped shortcut from none at all.
std::optional<Shortcut> accelerator_of(std::string_view text) {
  if (text.empty()) return std::nullopt;
  auto parsed = parse_shortcut(text);
  if (!parsed) return std::nullopt;
  return *parsed;
}

// Reached through the App's own state, so listeners belong to one App; `mu` guards the vector and
// is not held while listeners run.
struct MenuListeners {
  std::mutex mu;
  std::vector<MenuListener> listeners;
};

// Walks the tree depth first, one line per item and two more spaces per level. A submenu "File"
// holding a plain item with id "open" and text "Open" gives "[File]", then "  open Open". Null
// entries are skipped.
void describe_into(const Menu& menu, const std::string& indent, std::string* out) {
  for (const auto& item : menu) {
    if (!item) continue;
    *out += indent;
    switch (item->kind()) {
      case MenuItemKind::Separator: *out += "---"; break;
      case MenuItemKind::Plain: *out += item->id() + " " + item->text(); break;
      case MenuItemKind::Submenu: *out += "[" + item->text() + "]"; break;
      case MenuItemKind::CloseWindow: *out += "(close-window) " + item->text(); break;
      case MenuItemKind::Services: *out += "(services) " + item->text(); break;
      case MenuItemKind::Quit: *out += "(quit) " + item->text(); break;
    }
    if (auto a = item->accelerator()) *out += " [" + a->text() + "]";
    *out += "\n";
    if (item->kind() == MenuItemKind::Submenu) describe_into(item->items(), indent + "  ", out);
  }
}

}  // namespace

MenuItem::MenuItem(MenuItemKind kind, std::string id, std::string text)
    : kind_(kind), id_(std::move(id)), text_(std::move(text)) {}

// The accelerator is set without the lock because no other thread can hold the new item yet.
std::shared_ptr<MenuItem> MenuItem::plain(std::string id, std::string text, std::string_view accelerator) {
  auto item = std::make_shared<MenuItem>(MenuItemKind::Plain, std::move(id), std::move(text));
  item->accelerator_ = accelerator_of(accelerator);
  return item;
}

std::shared_ptr<MenuItem> MenuItem::separator() {
  return std::make_shared<MenuItem>(MenuItemKind::Separator, std::string(), std::string());
}

std::shared_ptr<MenuItem> MenuItem::submenu(std::string text, std::vector<std::shared_ptr<MenuItem>> items) {
  auto item = std::make_shared<MenuItem>(MenuItemKind::Submenu, std::string(), std::move(text));
  item->items_ = std::move(items);
  return item;
}

std::shared_ptr<MenuItem> MenuItem::standard(MenuItemKind kind, std::string text) {
  return std::make_shared<MenuItem>(kind, std::string(), std::move(text));
}

std::string MenuItem::text() const {
  std::lock_guard<std::mutex> g(mu_);
  return text_;
}

std::optional<Shortcut> MenuItem::accelerator() const {
  std::lock_guard<std::mutex> g(mu_);
  return accelerator_;
}

// The inner scope must end before changed(), which locks the same non-recursive mutex again.
void MenuItem::set_text(std::string text) {
  {
    std::lock_guard<std::mutex> g(mu_);
    text_ = std::move(text);
  }
  changed();
}

void MenuItem::set_accelerator(std::string_view text) {
  {
    std::lock_guard<std::mutex> g(mu_);
    accelerator_ = accelerator_of(text);
  }
  changed();
}

// An item has one watcher: a later call replaces the earlier one, and an empty function ends the
// watching. Each call allocates a new shared pointer, whose address lets changed() tell one
// registration from the next.
void MenuItem::watch(App& app, std::function<void(const MenuItem&)> on_change) {
  std::lock_guard<std::mutex> g(mu_);
  app_ = &app;
  on_change_ = on_change ? std::make_shared<std::function<void(const MenuItem&)>>(std::move(on_change)) : nullptr;
}

// Copies the App and the watcher under the lock, then runs the watcher without it, since the
// watcher calls getters such as text() that take the lock themselves.
void MenuItem::changed() {
  App* app = nullptr;
  std::shared_ptr<std::function<void(const MenuItem&)>> on_change;
  {
    std::lock_guard<std::mutex> g(mu_);
    app = app_;
    on_change = on_change_;
  }
  if (!app || !on_change) return;
  // The watcher reads the item when it runs, so a burst of changes shows the last.
  // A watcher that went away meanwhile (its widgets with it) is not called.
  auto self = shared_from_this();
  // Holding `self` keeps the item alive until a posted call has run.
  auto apply = [self, on_change] {
    {
      std::lock_guard<std::mutex> g(self->mu_);
      // Compares pointers, not functions: if watch() ran between the post and this call, the old
      // watcher is dropped even when the new one does the same work.
      if (self->on_change_ != on_change) return;
    }
    (*on_change)(*self);
  };
  // On the main thread the watcher has finished before set_text() or set_accelerator() returns;
  // from other threads it runs later.
  if (app->on_main_thread()) {
    apply();
  } else {
    app->post(apply);
  }
}

std::string describe_menu(const Menu& menu) {
  std::string out;
  describe_into(menu, "", &out);
  return out;
}

void add_menu_listener(App& app, MenuListener listener) {
  auto l = app.state_or_emplace<MenuListeners>();
  std::lock_guard<std::mutex> g(l->mu);
  l->listeners.push_back(std::move(listener));
}

// Every listener gets every id and must pick out its own. One added during the dispatch is first
// called for the next event.
void dispatch_menu_event(App& app, const std::string& id) {
  auto l = app.state_or_emplace<MenuListeners>();
  std::vector<MenuListener> listeners;
  {
    std::lock_guard<std::mutex> g(l->mu);
    listeners = l->listeners;
  }
  // Called without the lock: a listener may add another.
  for (auto& listener : listeners)
    if (listener) listener(app, id);
}

// Capturing `icon` by reference relies on call_on_main returning only after the lambda has
// produced the result.
Result<void> create_tray(App& app, TrayIcon icon) {
  return app.call_on_main([&]() -> Result<void> { return app.backend().show_tray(icon); });
}

Result<void> set_app_menu(App& app, Menu menu_bar) {
  return app.call_on_main([&]() -> Result<void> { return app.backend().show_app_menu(menu_bar); });
}

}  // namespace fw
