// One call of the desktop portal's Screenshot, against a stand-in portal
// that this program plays on a second connection to a session bus of its own
// (run it through dbus-run-session): the picture comes back whole, the file
// the portal left is gone, and every way the portal can fail is a refusal of
// the right kind, never a picture.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/capture.h"
#include "framework/png.h"
#include "gtk/capture_service.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Plays the screenshot portal on the session bus and calls take_desk_picture against it, one kind
// of answer after another. Portal::start runs a GLib loop on its own thread; own() connects,
// exports the object and takes the portal's name, and from then on on_call answers according to
// mode. A test sets mode between captures and afterwards reads closes, interactive_asked and left.
// The first test needs a bus without a portal, so it comes before the one that starts it.
constexpr const char* kXml = R"(<node>
  <interface name="org.freedesktop.portal.Screenshot">
    <method name="Screenshot">
      <arg type="s" name="parent_window" direction="in"/><arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
  </interface>
  <interface name="org.freedesktop.portal.Request"><method name="Close"/></interface>
</node>)";

// How the stand-in answers.
enum class Mode { Picture, Cancelled, Refused, Other, Error, Silent, NotAFile, Link, NotPng, OtherUsersFile };

// mode, dir and png are plain members that the loop thread reads during a call, so they have to be
// set while no capture is under way. The counters and the flag are atomic because a test may read
// them while that thread runs.
class Portal {
 public:
  Mode mode = Mode::Picture;
  fs::path dir;
  std::atomic<int> calls{0}, closes{0};
  // Starts as true, so that finding false proves that a call came in and changed it.
  std::atomic<bool> interactive_asked{true};
  std::string left;  // the file it answered last
  std::string png;   // the picture it draws

  // Returns once the thread has connected and owns the name, or has failed to. state moves from 0
  // to 1 or 2 under the mutex, and the predicate covers a thread that finishes before the wait
  // begins.
  bool start() {
    std::mutex mu;
    std::condition_variable cv;
    int state = 0;
    thread_ = std::thread([&, this] {
      GMainContext* ctx = g_main_context_new();
      // Has to come before own(): GIO delivers calls for an object to the context that was the
      // thread's default when it was registered, and that must be the one the loop runs.
      g_main_context_push_thread_default(ctx);
      loop_ = g_main_loop_new(ctx, FALSE);
      const bool ok = own();
      {
        std::lock_guard<std::mutex> g(mu);
        state = ok ? 1 : 2;
      }
      cv.notify_all();
      if (ok) g_main_loop_run(loop_);
      g_main_context_pop_thread_default(ctx);
      g_main_context_unref(ctx);
    });
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return state != 0; });
    return state == 1;
  }

  // The thread uses the loop and the connection, so it is joined before either is released.
  ~Portal() {
    if (loop_) g_main_loop_quit(loop_);
    if (thread_.joinable()) thread_.join();
    if (loop_) g_main_loop_unref(loop_);
    if (bus_) g_object_unref(bus_);
  }

 private:
  // Serves both the portal object and the request objects, which are registered with this same
  // handler. Close is counted; any other call is taken as Screenshot, answered with a request
  // handle and, unless mode says otherwise, followed by a Response signal.
  static void on_call(GDBusConnection* bus, const gchar* sender, const gchar* path, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Portal*>(data);
    if (std::string(method) == "Close") {
      ++self->closes;
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
    ++self->calls;
    GVariant* options = nullptr;
    g_variant_get(params, "(&s@a{sv})", nullptr, &options);
    // Remains TRUE when the caller leaves the option out, so the test passes on an explicit false
    // alone.
    gboolean interactive = TRUE;
    const gchar* token = "t";
    g_variant_lookup(options, "interactive", "b", &interactive);
    g_variant_lookup(options, "handle_token", "&s", &token);
    self->interactive_asked = interactive;
    // The request path holds the caller's bus name without its colon and with underscores for
    // dots: ":1.42" with token "t" ends in "/1_42/t".
    std::string handle_sender = sender + 1;
    for (char& c : handle_sender)
      if (c == '.') c = '_';
    // token may point into options, so the path is put together before options is released.
    const std::string handle = std::string("/org/freedesktop/portal/desktop/request/") + handle_sender + "/" + token;
    g_variant_unref(options);
    if (self->mode == Mode::Error) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.Failed", "no backend");
      return;
    }
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vtable = {&on_call, nullptr, nullptr, {}};
    // Index 1 is the Request interface, the second in kXml, so the order there matters. It is
    // exported before the handle is returned, so a Close finds its object.
    g_dbus_connection_register_object(bus, handle.c_str(), info->interfaces[1], &vtable, self, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", handle.c_str()));
    // The request stays exported without a Response, so that the caller's Close can still arrive
    // and be counted.
    if (self->mode == Mode::Silent) return;

    guint32 response = 0;
    std::string uri;
    // calls has already gone up for this request, so the first file is out-1.png and later
    // captures never meet an earlier one.
    const fs::path file = self->dir / ("out-" + std::to_string(self->calls.load()) + ".png");
    switch (self->mode) {
      case Mode::Cancelled: response = 1; break;
      case Mode::Refused: response = 2; break;
      case Mode::Other: response = 3; break;
      case Mode::NotAFile: uri = "https://portal.invalid/out.png"; break;
      case Mode::Link:
        // The target holds a proper picture, so a refusal has to come from the link and not from
        // the contents.
        std::ofstream(self->dir / "elsewhere.png", std::ios::binary) << self->png;
        fs::create_symlink(self->dir / "elsewhere.png", file);
        uri = "file://" + file.string();
        break;
      case Mode::NotPng:
        std::ofstream(file, std::ios::binary) << "no picture at all";
        uri = "file://" + file.string();
        break;
      case Mode::OtherUsersFile:
        // A folder is no file of the user's to read.
        fs::create_directory(file);
        uri = "file://" + file.string();
        break;
      default:
        // As the wlroots portal leaves it: readable by everyone.
        std::ofstream(file, std::ios::binary) << self->png;
        ::chmod(file.c_str(), 0644);
        uri = "file://" + file.string();
    }
    // Set before the signal goes out, so a test can read it once the capture has returned.
    self->left = file.string();
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    // Cancelled, Refused and Other leave uri empty and so send an empty dictionary with their
    // response code.
    if (!uri.empty()) g_variant_builder_add(&results, "{sv}", "uri", g_variant_new_string(uri.c_str()));
    g_dbus_connection_emit_signal(bus, sender, handle.c_str(), "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(ua{sv})", response, &results), nullptr);
    (void)path;
  }

  bool own() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) return false;
    // A connection of its own and not GIO's shared one, so that the portal and its caller are
    // separate peers on the bus.
    bus_ = g_dbus_connection_new_for_address_sync(
        address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!bus_) return false;
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vtable = {&on_call, nullptr, nullptr, {}};
    // Exported before the name is requested, so that whoever sees the name also finds the object.
    const guint id = g_dbus_connection_register_object(bus_, "/org/freedesktop/portal/desktop", info->interfaces[0],
                                                       &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    if (!id) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        2000, nullptr, nullptr);
    if (!reply) return false;
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    // D-Bus answers 1 to a caller that has become the primary owner. Any other reply counts as a
    // failed start.
    return answer == 1;
  }

  GDBusConnection* bus_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
};

fs::path temp_dir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/fw-portal-XXXXXX";
  // mkdtemp replaces the X characters in the string itself, so tmpl holds the real path
  // afterwards.
  EXPECT_NE(mkdtemp(tmpl.data()), nullptr);
  return tmpl;
}

// A 6 × 2 picture, every pixel different.
std::vector<std::uint8_t> pixels() {
  std::vector<std::uint8_t> p;
  for (int i = 0; i < 12; ++i) p.insert(p.end(), {std::uint8_t(i * 20), std::uint8_t(255 - i), std::uint8_t(i * 7), 255});
  return p;
}

TEST(PortalScreenshot, WithoutAPortalTheCaptureIsUnavailable) {
  auto r = fw::portal::take_desk_picture(5s);
  ASSERT_FALSE(r);
  EXPECT_EQ(fw::capture_refusal(r.error()), fw::CaptureRefusal::Unavailable) << r.error();
}

TEST(PortalScreenshot, ThePictureComesWholeAndThePortalsFileIsGone) {
  Portal portal;
  portal.dir = temp_dir();
  const auto px = pixels();
  portal.png = *fw::encode_png_rgba(px.data(), 6, 2, 6);
  ASSERT_TRUE(portal.start());

  auto r = fw::portal::take_desk_picture(10s);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->width, 6u);
  EXPECT_EQ(r->height, 2u);
  EXPECT_EQ(r->rgba, px);
  EXPECT_FALSE(portal.interactive_asked.load());
  EXPECT_FALSE(fs::exists(portal.left)) << portal.left;

  // Responses 1 and 2 count as Denied. Response 3, a D-Bus error and answers without a usable file
  // count as Unavailable.
  struct Case {
    const char* name;
    Mode mode;
    fw::CaptureRefusal want;
  } cases[] = {
      {"cancelled", Mode::Cancelled, fw::CaptureRefusal::Denied},
      {"refused", Mode::Refused, fw::CaptureRefusal::Denied},
      {"another response", Mode::Other, fw::CaptureRefusal::Unavailable},
      {"an error", Mode::Error, fw::CaptureRefusal::Unavailable},
      {"an address that is no file", Mode::NotAFile, fw::CaptureRefusal::Unavailable},
      {"a link", Mode::Link, fw::CaptureRefusal::Unavailable},
      {"no PNG", Mode::NotPng, fw::CaptureRefusal::Unavailable},
      {"no regular file", Mode::OtherUsersFile, fw::CaptureRefusal::Unavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    portal.mode = c.mode;
    auto failed = fw::portal::take_desk_picture(10s);
    ASSERT_FALSE(failed);
    EXPECT_EQ(fw::capture_refusal(failed.error()), c.want) << failed.error();
    // A picture it could not take in is not left lying either.
    if (c.mode == Mode::NotPng) EXPECT_FALSE(fs::exists(portal.left));
  }
  // The other file a link pointed at is nobody's business of ours.
  EXPECT_TRUE(fs::exists(portal.dir / "elsewhere.png"));

  // No answer within the limit: given up on, and the request closed.
  portal.mode = Mode::Silent;
  auto silent = fw::portal::take_desk_picture(400ms);
  ASSERT_FALSE(silent);
  EXPECT_EQ(fw::capture_refusal(silent.error()), fw::CaptureRefusal::Unavailable) << silent.error();
  // Close reaches the portal's thread on its own time, perhaps after the capture has returned, so
  // it is polled for.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (portal.closes.load() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  // The count spans the whole test, so exactly 1 also shows that no request answered earlier was
  // closed.
  EXPECT_EQ(portal.closes.load(), 1);
  fs::remove_all(portal.dir);
}

}  // namespace
