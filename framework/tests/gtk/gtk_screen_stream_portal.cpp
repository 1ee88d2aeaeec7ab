// A screen stream asked of the desktop's ScreenCast portal, against a
// stand-in portal that this program plays on a second connection to a session
// bus of its own (run it through dbus-run-session). The stand-in makes the
// session and takes the sources, then holds Start as a desktop does while its
// "Screen Share" dialog is open: an opening given up then ends at once, with
// the request and the session closed, and the answer is no refusal (the
// token stays good); a dialog the user cancels is a refusal, the session
// closed all the same.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "framework/capture.h"
#include "gtk/stream_service.h"
#include "portal_stand_in.h"

namespace {
using namespace std::chrono_literals;

constexpr const char* kXml = R"(<node>
  <interface name="org.freedesktop.portal.ScreenCast">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/><arg type="o" name="handle" direction="out"/>
    </method>
    <method name="SelectSources">
      <arg type="o" name="session_handle" direction="in"/><arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="Start">
      <arg type="o" name="session_handle" direction="in"/><arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/><arg type="o" name="handle" direction="out"/>
    </method>
  </interface>
  <interface name="org.freedesktop.portal.Request"><method name="Close"/></interface>
  <interface name="org.freedesktop.portal.Session"><method name="Close"/></interface>
</node>)";

class Portal {
 public:
  // What Start does: nothing (the dialog stays open), or the user's cancel.
  std::atomic<bool> start_cancelled{false};
  std::atomic<int> starts{0}, request_closes{0}, session_closes{0};

  bool start() {
    std::promise<bool> owned;
    auto ready = owned.get_future();
    thread_ = std::thread([&, this] {
      GMainContext* ctx = g_main_context_new();
      g_main_context_push_thread_default(ctx);
      loop_ = g_main_loop_new(ctx, FALSE);
      const bool ok = own();
      owned.set_value(ok);
      if (ok) g_main_loop_run(loop_);
      g_main_context_pop_thread_default(ctx);
      g_main_context_unref(ctx);
    });
    return ready.get();
  }

  ~Portal() {
    if (loop_) g_main_loop_quit(loop_);
    if (thread_.joinable()) thread_.join();
    if (loop_) g_main_loop_unref(loop_);
    if (info_) g_dbus_node_info_unref(info_);
    if (bus_) g_object_unref(bus_);
  }

 private:
  static std::string sender_part(const gchar* sender) {
    std::string s = sender + 1;
    for (char& c : s)
      if (c == '.') c = '_';
    return s;
  }

  void add(const std::string& path, int interface) {
    static const GDBusInterfaceVTable vtable = {&on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus_, path.c_str(), info_->interfaces[interface], &vtable, this, nullptr,
                                      nullptr);
  }

  void answer(const gchar* sender, const std::string& handle, guint32 response, GVariantBuilder* results) {
    g_dbus_connection_emit_signal(bus_, sender, handle.c_str(), "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(ua{sv})", response, results), nullptr);
  }

  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar* interface,
                      const gchar* method, GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Portal*>(data);
    const std::string iface = interface, name = method;
    if (name == "Close") {
      ++(iface == "org.freedesktop.portal.Session" ? self->session_closes : self->request_closes);
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
    GVariant* options = nullptr;
    if (name == "CreateSession") g_variant_get(params, "(@a{sv})", &options);
    else if (name == "SelectSources") g_variant_get(params, "(&o@a{sv})", nullptr, &options);
    else g_variant_get(params, "(&o&s@a{sv})", nullptr, nullptr, &options);
    const gchar* token = "t";
    const gchar* session_token = "s";
    g_variant_lookup(options, "handle_token", "&s", &token);
    g_variant_lookup(options, "session_handle_token", "&s", &session_token);
    const std::string base = std::string("/org/freedesktop/portal/desktop/");
    const std::string handle = base + "request/" + sender_part(sender) + "/" + token;
    const std::string session = base + "session/" + sender_part(sender) + "/" + session_token;
    g_variant_unref(options);
    self->add(handle, 1);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", handle.c_str()));
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    if (name == "CreateSession") {
      self->add(session, 2);
      g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(session.c_str()));
      self->answer(sender, handle, 0, &results);
    } else if (name == "SelectSources") {
      self->answer(sender, handle, 0, &results);
    } else {
      ++self->starts;
      if (self->start_cancelled) self->answer(sender, handle, 1, &results);
      else g_variant_builder_clear(&results);  // the dialog stays open
    }
  }

  bool own() {
    info_ = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vtable = {&on_call, nullptr, nullptr, {}};
    bus_ = fw_test::own_portal(info_->interfaces[0], &vtable, this);
    return bus_ != nullptr;
  }

  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
};

bool wait_for(const std::function<bool()>& cond, std::chrono::milliseconds limit = 20s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

fw::Monitor monitor() {
  fw::Monitor m;
  m.id = 1;
  m.name = "Virtual-1";
  m.width = 640;
  m.height = 360;
  m.is_primary = true;
  return m;
}

TEST(PortalScreenStream, AnOpeningGivenUpWhileTheDialogIsOpenEndsAtOnceAndClosesWhatItAsked) {
  Portal portal;
  ASSERT_TRUE(portal.start());
  auto service = fw::make_portal_stream();
  struct Case {
    const char* what;
    bool user_cancels;  // else the program gives the opening up
    fw::CaptureRefusal want;
    int request_closes;  // the dialog's request, closed by the program
  } cases[] = {
      {"given up by the program", false, fw::CaptureRefusal::Other, 1},
      {"cancelled by the user", true, fw::CaptureRefusal::Denied, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int starts = portal.starts, requests = portal.request_closes, sessions = portal.session_closes;
    portal.start_cancelled = c.user_cancels;
    std::stop_source abort;
    auto opening = std::async(std::launch::async, [&] { return service->open(monitor(), "", abort.get_token()); });
    ASSERT_TRUE(wait_for([&] { return portal.starts > starts; })) << "Start was never asked";
    if (!c.user_cancels) {
      // The dialog is open, and it stays open: the opening waits for it.
      EXPECT_EQ(opening.wait_for(0s), std::future_status::timeout);
      abort.request_stop();
    }
    // At once, not when the wait for the user's answer would end (minutes).
    ASSERT_EQ(opening.wait_for(20s), std::future_status::ready) << "the opening did not end";
    auto opened = opening.get();
    ASSERT_FALSE(opened);
    EXPECT_EQ(fw::capture_refusal(opened.error()), c.want) << opened.error();
    EXPECT_TRUE(wait_for([&] { return portal.session_closes == sessions + 1; })) << "the session stayed open";
    EXPECT_TRUE(wait_for([&] { return portal.request_closes == requests + c.request_closes; }))
        << "the dialog's request stayed open";
    EXPECT_EQ(portal.request_closes, requests + c.request_closes);
  }
}

}  // namespace
