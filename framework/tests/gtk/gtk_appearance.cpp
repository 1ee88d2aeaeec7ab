// The desktop's colour scheme on the GTK backend, from a desktop portal of the
// current interface (ReadOne and SettingChanged): a page is drawn dark from
// the start when the portal says dark, turns light and dark again as the
// portal's setting changes, and the window command "theme" always answers what
// the page's "prefers-color-scheme" shows.
//
// This program plays the portal itself, on a second connection to the bus.
// Needs DISPLAY and a session bus of its own: run it through run-under-xvfb.sh
// and dbus-run-session. Exits 0 when every check passed.
#include <gio/gio.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "framework/app.h"
#include "framework/backend.h"
#include "framework/plugin.h"
#include "harness.h"

namespace {
using namespace gtk_test;

constexpr const char* kPortalXml = R"(<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadOne">
      <arg type="s" name="namespace" direction="in"/><arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)";

constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";

const char* kIndex = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>appearance</title>
<style>body { background: white } @media (prefers-color-scheme: dark) { body { background: black } }</style>
</head><body><script type="module">
const call = async (cmd, args = {}) => {
  const r = JSON.parse(await window.webkit.messageHandlers.fw.postMessage(JSON.stringify({cmd, args})));
  if (!r.ok) throw new Error(JSON.stringify(r.error));
  return r.value;
};
const query = matchMedia('(prefers-color-scheme: dark)');
const report = async () => {
  try {
    await call('report', {dark: query.matches, theme: await call('plugin:window|theme')});
  } catch (e) {
    await call('report', {error: String(e)});
  }
};
query.addEventListener('change', report);
report();
</script></body></html>)HTML";

// The portal's one setting, org.freedesktop.appearance color-scheme, served on
// a connection and a main context of its own.
class Portal {
 public:
  explicit Portal(std::uint32_t scheme) : scheme_(scheme) {}

  bool start(std::string* err) {
    std::mutex mu;
    std::condition_variable cv;
    bool ready = false;
    thread_ = std::thread([&, this] {
      GMainContext* ctx = g_main_context_new();
      g_main_context_push_thread_default(ctx);
      loop_ = g_main_loop_new(ctx, FALSE);
      std::string why = own();
      {
        std::lock_guard<std::mutex> lock(mu);
        *err = why;
        ready = true;
      }
      cv.notify_all();
      if (why.empty()) g_main_loop_run(loop_);
      g_main_context_pop_thread_default(ctx);
      g_main_context_unref(ctx);
    });
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return ready; });
    return err->empty();
  }

  // As the desktop's settings panel: the new value, and the signal.
  void change(std::uint32_t scheme) {
    scheme_.store(scheme);
    g_dbus_connection_emit_signal(bus_, nullptr, kPath, kSettings, "SettingChanged",
                                  g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme",
                                                g_variant_new_uint32(scheme)),
                                  nullptr);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }

  ~Portal() {
    if (loop_) g_main_loop_quit(loop_);
    if (thread_.joinable()) thread_.join();
    if (loop_) g_main_loop_unref(loop_);
    if (bus_) g_object_unref(bus_);
  }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Portal*>(data);
    const gchar* ns = nullptr;
    const gchar* key = nullptr;
    g_variant_get(params, "(&s&s)", &ns, &key);
    if (std::string(method) != "ReadOne" || std::string(ns) != "org.freedesktop.appearance" ||
        std::string(key) != "color-scheme") {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                                 "Requested setting not found");
      return;
    }
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(v)", g_variant_new_uint32(self->scheme_.load())));
  }

  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                          gpointer) {
    return g_variant_new_uint32(2);
  }

  std::string own() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) return "no session bus";
    GError* e = nullptr;
    bus_ = g_dbus_connection_new_for_address_sync(
        address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &e);
    if (!bus_) return fail_text(e);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kPortalXml, &e);
    if (!info) return fail_text(e);
    static const GDBusInterfaceVTable vtable = {&on_call, &on_get, nullptr, {}};
    guint id = g_dbus_connection_register_object(bus_, kPath, info->interfaces[0], &vtable, this, nullptr, &e);
    g_dbus_node_info_unref(info);
    if (!id) return fail_text(e);
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &e);
    if (!reply) return fail_text(e);
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    return answer == 1 ? std::string() : "the portal's name is taken";
  }

  static std::string fail_text(GError* e) {
    std::string why = e ? e->message : "unknown error";
    g_clear_error(&e);
    return why;
  }

  std::atomic<std::uint32_t> scheme_;
  GDBusConnection* bus_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
};

}  // namespace

int main() {
  auto desk = Desk::open("appearance");
  if (!desk) return 2;
  OnePageTable table;
  if (!table.build(kIndex)) {
    std::fprintf(stderr, "cannot build the asset table\n");
    return 2;
  }
  fw::Context ctx;
  ctx.product_name = "AppearanceApp";
  ctx.version = "1.1.1";
  ctx.identifier = "dev.smoke.gtk-appearance";
  ctx.assets = &table.data;
  ctx.capabilities = {fw::Capability{"theme", {"*"}, {"plugin:window|theme"}, {}}};
  fw::WindowDesc w;
  w.label = "main";
  w.width = 200;
  w.height = 100;
  ctx.windows.push_back(w);

  Desk::watch(40);

  // Dark before the program starts, as on a desktop set to its dark style.
  Portal portal(1);
  std::string why;
  if (!portal.start(&why)) {
    std::printf("FAIL the portal: %s\n", why.c_str());
    return 1;
  }

  Checks checks;
  // What the page is to show next; the portal changes once it shows it.
  struct Step {
    bool dark;
    int then;  // the portal's next value, -1: done
    const char* what;
  };
  const Step steps[] = {
      {true, 0, "the page turns dark as the portal says at start"},
      {false, 1, "the page turns light when the portal has no preference"},
      {true, -1, "and dark again when the portal says dark"},
  };
  std::size_t step = 0;
  fw::Builder b;
  b.paths(desk->paths);
  b.plugin(fw::make_window_plugin());
  b.invoke_handler([&](fw::App&, fw::Invocation& call) {
    if (call.command != "report") return false;
    std::printf("report: %s\n", call.args.dump().c_str());
    std::fflush(stdout);
    call.responder->resolve(nullptr);
    if (call.args.contains("error")) {
      checks.check(false, "the page's calls: " + call.args.dump());
      return true;
    }
    const bool dark = call.args.value("dark", false);
    const std::string theme = call.args.value("theme", "");
    checks.check(theme == (dark ? "dark" : "light"), "theme answers what the page shows: " + call.args.dump());
    // A page that loaded before the portal's first answer reports light first.
    if (step >= std::size(steps) || dark != steps[step].dark) return true;
    checks.check(true, steps[step].what);
    if (steps[step].then < 0) {
      checks.done("all");
    } else {
      portal.change(static_cast<std::uint32_t>(steps[step].then));
    }
    ++step;
    return true;
  });
  auto built = b.build(std::move(ctx), fw::make_gtk_backend());
  if (!built) {
    std::printf("FAIL build: %s\n", built.error().c_str());
    return 1;
  }
  auto app = std::move(built.value());
  Desk::quit_when_done(checks, *app, 1);
  int code = app->run([](fw::App&, fw::RunEvent&) {});
  return desk->finish("GTK APPEARANCE", code == 0 && !checks.failed(), code);
}
