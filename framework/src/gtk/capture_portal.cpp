// Screen capture on a Wayland session: org.freedesktop.portal.Screenshot with
// `interactive` false, through GIO's D-Bus. The portal draws the whole desk
// into one PNG file and answers its address; the file is read and removed at
// once, and each monitor is cut out of the picture at its place.
#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/desk_picture.h"
#include "framework/app.h"
#include "framework/files.h"
#include "framework/log.h"
#include "framework/monitors.h"
#include "gtk/capture_service.h"

namespace fw {
namespace portal {
namespace {
constexpr const char* kLogTarget = "framework::capture";

constexpr const char* kBusName = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenshot = "org.freedesktop.portal.Screenshot";
constexpr const char* kRequest = "org.freedesktop.portal.Request";

// A desk picture's file is a few megabytes; anything far beyond is not one.
constexpr off_t kMaxFileBytes = off_t{1} << 30;

std::string error_text(GError* e) {
  std::string why = e && e->message ? e->message : "unknown error";
  return why;
}

// The request object the portal makes for our token: its path is known
// before the call, so the answer cannot come before we listen for it.
std::string request_path(GDBusConnection* bus, const std::string& token) {
  std::string sender = g_dbus_connection_get_unique_name(bus);
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  for (char& c : sender)
    if (c == '.') c = '_';
  return std::string(kPath) + "/request/" + sender + "/" + token;
}

// What the portal answered on the request object.
struct Answer {
  bool came = false;
  guint32 response = 2;
  std::string uri;
};

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                 gpointer data) {
  auto* answer = static_cast<Answer*>(data);
  if (answer->came || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) return;
  GVariant* results = nullptr;
  g_variant_get(params, "(u@a{sv})", &answer->response, &results);
  const gchar* uri = nullptr;
  if (g_variant_lookup(results, "uri", "&s", &uri) && uri) answer->uri = uri;
  g_variant_unref(results);
  answer->came = true;
}

// Reads the portal's file and removes it at once: open without following a
// link, check it is our own regular file, unlink, then read what is open.
Result<std::string> take_file(const std::string& uri) {
  GError* e = nullptr;
  gchar* name = g_filename_from_uri(uri.c_str(), nullptr, &e);
  if (!name) {
    std::string why = error_text(e);
    g_clear_error(&e);
    return Error{capture_unavailable_error("the portal answered an address that is no local file (" + uri +
                                           "): " + why)};
  }
  const std::string path = name;
  g_free(name);
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return Error{capture_unavailable_error("cannot open the portal's picture " + path + ": " + errno_text(errno))};
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    close(fd);
    return Error{capture_unavailable_error("the portal's picture " + path + " is not a file of this user")};
  }
  // Gone from its folder before a byte is read: nobody finds it there later.
  if (unlink(path.c_str()) != 0)
    LOG_WARN("cannot remove the portal's picture ", path, ": ", errno_text(errno));
  else if (st.st_mode & (S_IRGRP | S_IROTH))
    LOG_INFO("the portal left its picture ", path, " readable by other users; it is removed");
  if (st.st_size <= 0 || st.st_size > kMaxFileBytes) {
    close(fd);
    return Error{capture_unavailable_error("the portal's picture " + path + " has " + std::to_string(st.st_size) +
                                           " bytes")};
  }
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string why = n < 0 ? errno_text(errno) : "it ended early";
      close(fd);
      return Error{capture_unavailable_error("cannot read the portal's picture " + path + ": " + why)};
    }
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  return bytes;
}

// One request on a main context of this call's own, which only this thread
// runs: the signal and the timer are served here, whichever thread calls
// (the main thread's own loop is not run meanwhile).
Result<detail::DeskPicture> call_portal(std::chrono::milliseconds limit) {
  static std::atomic<unsigned> requests{0};
  GError* e = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  if (!bus) {
    std::string why = error_text(e);
    g_clear_error(&e);
    return Error{capture_unavailable_error("no session bus: " + why)};
  }
  const std::string token = "tovik" + std::to_string(getpid()) + "_" + std::to_string(++requests);
  std::string handle = request_path(bus, token);

  GMainContext* ctx = g_main_context_new();
  g_main_context_push_thread_default(ctx);
  Answer answer;
  auto subscribe = [&](const std::string& path) {
    return g_dbus_connection_signal_subscribe(bus, kBusName, kRequest, "Response", path.c_str(), nullptr,
                                              G_DBUS_SIGNAL_FLAGS_NONE, &on_response, &answer, nullptr);
  };
  guint subscription = subscribe(handle);

  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "interactive", g_variant_new_boolean(FALSE));
  const auto started = std::chrono::steady_clock::now();
  GVariant* reply = g_dbus_connection_call_sync(bus, kBusName, kPath, kScreenshot, "Screenshot",
                                                g_variant_new("(sa{sv})", "", &options), G_VARIANT_TYPE("(o)"),
                                                G_DBUS_CALL_FLAGS_NONE, static_cast<int>(limit.count()),
                                                nullptr, &e);
  Result<detail::DeskPicture> result = Error{capture_unavailable_error("the portal did not answer")};
  bool timed_out = false;
  if (!reply) {
    result = Error{capture_unavailable_error("the Screenshot portal cannot be called: " + error_text(e))};
    g_clear_error(&e);
  } else {
    const gchar* made = nullptr;
    g_variant_get(reply, "(&o)", &made);
    if (made && handle != made) {
      // An older portal names its request itself: listen there instead.
      g_dbus_connection_signal_unsubscribe(bus, subscription);
      handle = made;
      subscription = subscribe(handle);
    }
    g_variant_unref(reply);
    const auto left = limit - std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - started);
    GSource* timer = g_timeout_source_new(static_cast<guint>(std::max<long long>(0, left.count())));
    g_source_set_callback(
        timer, [](gpointer flag) -> gboolean {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &timed_out, nullptr);
    g_source_attach(timer, ctx);
    while (!answer.came && !timed_out) g_main_context_iteration(ctx, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    if (!answer.came) {
      // Whatever the portal still shows for it goes away.
      g_dbus_connection_call(bus, kBusName, handle.c_str(), kRequest, "Close", nullptr, nullptr,
                             G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
      // Out before the connection may go: ours may be its last reference,
      // and a connection closed drops what it had not sent yet.
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      result = Error{capture_unavailable_error("the portal did not answer within " +
                                               std::to_string(limit.count()) + " ms")};
    } else if (answer.response == 1 || answer.response == 2) {
      result = Error{capture_denied_error("the portal's request ended with response " +
                                          std::to_string(answer.response) +
                                          (answer.response == 1 ? " (cancelled)" : " (refused)"))};
    } else if (answer.response != 0) {
      result = Error{capture_unavailable_error("the portal's request ended with response " +
                                               std::to_string(answer.response))};
    } else if (answer.uri.empty()) {
      result = Error{capture_unavailable_error("the portal answered without a picture")};
    } else if (auto bytes = take_file(answer.uri); !bytes) {
      result = Error{bytes.error()};
    } else if (auto picture = detail::decode_png(*bytes); !picture) {
      result = Error{capture_unavailable_error(picture.error())};
    } else {
      result = std::move(*picture);
    }
  }
  g_dbus_connection_signal_unsubscribe(bus, subscription);
  // Signals already queued for this context must not run after it is gone.
  while (g_main_context_iteration(ctx, FALSE)) {
  }
  g_main_context_pop_thread_default(ctx);
  g_main_context_unref(ctx);
  g_object_unref(bus);
  if (result) {
    LOG_DEBUG("the portal's desk picture of ", result->width, "x", result->height, " came after ",
              std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
                  .count(),
              " ms");
  }
  return result;
}

}  // namespace

Result<detail::DeskPicture> take_desk_picture(std::chrono::milliseconds limit) { return call_portal(limit); }

}  // namespace portal

namespace {

class PortalCapture : public CaptureService {
 public:
  explicit PortalCapture(App& app) : app_(app) {}

  Result<CapturedFrame> capture(const Monitor& m) override { return take(m); }
  // A portal call waits for nothing of the main thread's.
  std::optional<Result<CapturedFrame>> capture_off_main(const Monitor& m) override { return take(m); }
  void release() override { shots_.forget(); }

 private:
  Result<CapturedFrame> take(const Monitor& m) {
    auto picture = shots_.picture_for(m.id, [] { return portal::take_desk_picture(portal::kAnswerLimit); });
    if (!picture) return Error{picture.error()};
    // The layout the picture was drawn by: every monitor, where it is now.
    auto monitors = current_monitors(app_);
    if (!monitors) return Error{"cannot list the monitors: " + monitors.error()};
    auto cut = detail::cut_for((*picture)->width, (*picture)->height, *monitors, m.id);
    if (!cut) return Error{capture_unavailable_error(cut.error())};
    std::vector<std::uint32_t> ids;
    for (const auto& each : *monitors) ids.push_back(each.id);
    // Before the cut: a picture that has served every monitor is ours alone
    // then, and one monitor's whole picture becomes its frame without a copy.
    shots_.forget_if_served(ids);
    return detail::cut_out(std::move(*picture), *cut);
  }

  App& app_;
  detail::DeskShots shots_{detail::kDeskShotSharedFor};
};

}  // namespace

std::unique_ptr<CaptureService> make_portal_capture(App& app) { return std::make_unique<PortalCapture>(app); }

}  // namespace fw
