// The tray icon on a desktop whose session bus has a StatusNotifier watcher:
// the icon becomes a StatusNotifier item that registers with the watcher and
// shows the tooltip as its title and our icon from a private file. (Without a
// watcher the icon goes to an XEmbed tray; the end-to-end tray test shows that
// one in trayer.)
//
// This program plays the watcher itself, on a second connection to the bus.
// Needs DISPLAY and a session bus of its own: run it through run-under-xvfb.sh
// and dbus-run-session. Exits 0 when every check passed.
#include <gio/gio.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "framework/app.h"
#include "framework/backend.h"
#include "framework/tray.h"
#include "harness.h"

namespace fs = std::filesystem;

namespace {
using namespace gtk_test;

// own() parses this to export the object. GDBus checks incoming calls against it, so on_call sees
// just these two methods, each with one string.
constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)";

// What the watcher was told: who registered which item.
struct Registration {
  // Guards both strings: the watcher's thread writes them and the test's thread reads them.
  std::mutex mu;
  std::condition_variable cv;
  // A non-empty sender is the sign that an item has registered. A later registration overwrites an
  // earlier one.
  std::string sender, item;

  // True once a sender is in, also when it came before the wait began; false when the limit passes
  // first.
  bool wait(std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, limit, [this] { return !sender.empty(); });
  }
};

// Runs on the watcher's thread, in the context that was the default when the object was
// registered.
void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
             GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
  auto* seen = static_cast<Registration*>(data);
  if (std::string(method) == "RegisterStatusNotifierItem") {
    // "&s" lends a pointer into params, so the text is copied into the strings below before the
    // call ends.
    const gchar* item = nullptr;
    g_variant_get(params, "(&s)", &item);
    {
      std::lock_guard<std::mutex> lock(seen->mu);
      seen->sender = sender ? sender : "";
      seen->item = item ? item : "";
    }
    seen->cv.notify_all();
  }
  // Both methods get an empty reply, the host registration without any other effect. Without an
  // answer the caller would wait for its timeout.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                 gpointer) {
  const std::string p = name;
  if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (p == "ProtocolVersion") return g_variant_new_int32(0);
  // Only RegisteredStatusNotifierItems is left here. Its list is empty even after an item has
  // registered; the test reads the Registration instead.
  return g_variant_new_strv(nullptr, 0);
}

// The watcher, on its own connection and its own thread's main context.
class Watcher {
 public:
  // Returns only after own() has succeeded or failed, so on success the watcher's name is on the
  // bus before the program makes its icon.
  bool start(Registration& seen, std::string* err) {
    std::mutex mu;
    std::condition_variable cv;
    bool ready = false;
    thread_ = std::thread([&, this] {
      GMainContext* ctx = g_main_context_new();
      // Must come before own(): GDBus delivers an object's calls to the context that is the
      // thread's default at registration. Otherwise they would go to the global default context
      // rather than to this loop.
      g_main_context_push_thread_default(ctx);
      loop_ = g_main_loop_new(ctx, FALSE);
      std::string why = own(seen);
      {
        std::lock_guard<std::mutex> lock(mu);
        *err = why;
        ready = true;
      }
      cv.notify_all();
      // After a failure the loop never runs and the thread ends by itself; the destructor still
      // joins it.
      if (why.empty()) g_main_loop_run(loop_);
      g_main_context_pop_thread_default(ctx);
      g_main_context_unref(ctx);
    });
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return ready; });
    return err->empty();
  }

  // The item's property, asked of the bus name that registered it.
  std::string item_property(const std::string& sender, const std::string& path, const char* name) {
    GError* e = nullptr;
    // Blocks the calling thread for at most 2000 ms. A reply that is not a single variant counts
    // as an error as well.
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, sender.c_str(), path.c_str(), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        2000, nullptr, &e);
    if (!reply) {
      std::string why = e ? e->message : "no answer";
      g_clear_error(&e);
      // Errors come back as text in angle brackets, such as "<no answer>", so the check that
      // compares the value fails and prints the reason.
      return "<" + why + ">";
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    // g_variant_get_string accepts only string types, hence the test first. The text is copied
    // before value is released.
    std::string out = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ? g_variant_get_string(value, nullptr)
                                                                          : "<not a text>";
    g_variant_unref(value);
    g_variant_unref(reply);
    return out;
  }

  ~Watcher() {
    // The order matters: quit lets the thread leave the loop, join waits for it, and only then can
    // the loop and the connection it used be released.
    if (loop_) g_main_loop_quit(loop_);
    if (thread_.joinable()) thread_.join();
    if (loop_) g_main_loop_unref(loop_);
    if (bus_) g_object_unref(bus_);
  }

 private:
  // Gives an empty string on success, otherwise the reason. The object is exported before the name
  // is requested, so whoever finds the name also finds the object behind it.
  std::string own(Registration& seen) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) return "no session bus";
    GError* e = nullptr;
    // A private connection rather than the process's shared one, so the watcher has a bus name of
    // its own. The message bus flag makes GDBus send the Hello that a bus expects first.
    bus_ = g_dbus_connection_new_for_address_sync(
        address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &e);
    if (!bus_) return fail_text(e);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml, &e);
    if (!info) return fail_text(e);
    static const GDBusInterfaceVTable vtable = {&on_call, &on_get, nullptr, {}};
    guint id = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", info->interfaces[0], &vtable,
                                                 &seen, nullptr, &e);
    // The registration keeps its own reference to the interface description, so the parsed tree
    // can go, whether or not registering worked.
    g_dbus_node_info_unref(info);
    if (!id) return fail_text(e);
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &e);
    if (!reply) return fail_text(e);
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    // 1 means this connection now owns the name. As queuing is refused, another owner gives a
    // different answer and the start fails.
    return answer == 1 ? std::string() : "the watcher name is taken";
  }

  // Takes over the error and frees it, so the caller must not use it afterwards. Null is allowed.
  static std::string fail_text(GError* e) {
    std::string why = e ? e->message : "unknown error";
    g_clear_error(&e);
    return why;
  }

  GDBusConnection* bus_ = nullptr;
  // Set on the watcher's thread before start() returns, and like bus_ left unchanged until the
  // destructor.
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
};

// A 16×16 black square as a PNG file's bytes, drawn by ImageMagick.
std::vector<std::uint8_t> square_png(const fs::path& dir) {
  // The PNG32 prefix makes ImageMagick write RGBA instead of choosing a smaller format for plain
  // black. If the command fails, the result is empty.
  const fs::path file = dir / "square.png";
  const std::string cmd = "convert -size 16x16 xc:black PNG32:'" + file.string() + "'";
  if (std::system(cmd.c_str()) != 0) return {};
  const std::string bytes = read_file(file);
  return {bytes.begin(), bytes.end()};
}

}  // namespace

int main() {
  auto desk = Desk::open("tray");
  if (!desk) return 2;
  const fs::path& dir = desk->dir;

  fw::Context ctx;
  ctx.product_name = "TrayApp";
  ctx.version = "1.1.1";
  ctx.identifier = "dev.smoke.gtk-tray";

  Desk::watch(40);

  Registration seen;
  // Declared after seen, so it is destroyed first: its thread, which writes to seen, has been
  // joined before seen goes.
  Watcher watcher;
  std::string why;
  if (!watcher.start(seen, &why)) {
    std::printf("FAIL the watcher: %s\n", why.c_str());
    return 1;
  }

  fw::Builder b;
  b.paths(desk->paths);
  auto built = b.build(std::move(ctx), fw::make_gtk_backend());
  if (!built) {
    std::printf("FAIL build: %s\n", built.error().c_str());
    return 1;
  }
  auto app = std::move(built.value());
  Checks checks;

  std::thread([&] {
    fw::App& a = *app;
    fw::TrayIcon icon;
    // Text beyond ASCII, to show that the title crosses the bus unharmed as UTF-8.
    icon.tooltip = "托盘 Tray";
    icon.png = square_png(dir);
    icon.menu = {fw::MenuItem::plain("one", "One"), fw::MenuItem::separator(), fw::MenuItem::plain("two", "Two")};
    auto made = fw::create_tray(a, std::move(icon));
    checks.check(made.ok(), "the icon is made: " + (made ? std::string("ok") : made.error()));

    const bool registered = seen.wait(std::chrono::seconds(10));
    checks.check(registered, "a StatusNotifier item registers with the watcher");
    // Without a registration there is no bus name to ask, so the checks on the item are left out;
    // the check above has already failed.
    if (registered) {
      std::string sender, item;
      {
        std::lock_guard<std::mutex> lock(seen.mu);
        sender = seen.sender;
        item = seen.item;
      }
      // The item is named by its object path (the sender is its bus name) or by a bus name.
      const std::string path = !item.empty() && item[0] == '/' ? item : "/StatusNotifierItem";
      const std::string title = watcher.item_property(sender, path, "Title");
      checks.check(title == "托盘 Tray", "its title is the tooltip: " + title);
      const std::string status = watcher.item_property(sender, path, "Status");
      checks.check(status == "Active", "it is shown: " + status);
      const std::string icon_name = watcher.item_property(sender, path, "IconName");
      const fs::path file = a.paths().temp_dir / "tray-icon.png";
      const std::string theme_path = watcher.item_property(sender, path, "IconThemePath");
      // Two forms are accepted: the full path as the icon's name, or the bare name "tray-icon"
      // with the temporary folder as the theme path.
      checks.check(icon_name == file.string() || (icon_name == "tray-icon" && theme_path == a.paths().temp_dir.string()),
                   "its icon is the file in the private temporary folder: " + icon_name + " in " + theme_path);
      // Zeroed, so that a failed stat leaves a size of 0 and the PNG check below fails too.
      struct stat st {};
      // The mask drops the file type bits: a regular file's 0100600 becomes 0600, which is read
      // and write for the owner alone.
      checks.check(::stat(file.c_str(), &st) == 0 && (st.st_mode & 0777) == 0600, "which only this user reads");
      // A PNG signature is 8 bytes long, so a real file is larger. rfind with position 0 tests
      // only the start of the contents.
      checks.check(st.st_size > 8 && read_file(file).rfind("\x89PNG", 0) == 0, "and which is a PNG file");
    }
    checks.done("all");
    a.request_exit(checks.failed() ? 1 : 0);
  }).detach();

  int code = app->run([](fw::App&, fw::RunEvent&) {});
  return desk->finish("GTK TRAY", code == 0 && !checks.failed(), code);
}
