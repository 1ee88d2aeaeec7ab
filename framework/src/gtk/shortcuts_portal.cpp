// Global shortcuts through the desktop portal's GlobalShortcuts interface
// (KDE Plasma, GNOME 48 and later). The combinations that do something are
// bound in one session, each under its action's id with the combination as its
// preferred trigger; the portal's Activated and Deactivated signals are the
// key's press and release. The desktop has the last word on the trigger (it
// may ask the user, or keep one the user chose before), and says which it gave.
//
// The portal counts as there only once it has made a session: the front end
// offers the interface wherever some installed back end lists it, also on a
// desk whose own back end lacks it. That first session binds nothing: the
// first set goes to a session of its own, made with the set (see below).
// The session is brought in line with what is held once the main loop is
// idle: a run that frees everything and takes the same keys again binds
// nothing anew; any change binds the whole set again in a fresh session.
// Combinations that only hold the keys (a test that they are free) need no
// binding: the portal settles clashes itself.
//
// The set also goes with CreateSession, under "shortcuts": KDE Plasma 5.27's
// portal binds only what it is given there (an earlier form of the interface)
// and answers BindShortcuts with what the session already holds; portals of
// the present form ignore the option.
#include <gio/gio.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/log.h"
#include "gtk/idle_once.h"
#include "gtk/shortcut_service.h"

namespace fw {

namespace {
constexpr const char* kLogTarget = "framework::gtk";
constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
constexpr const char* kAccelName = "org.kde.kglobalaccel";
// Every session of the set is made with this token (see forget_changed).
constexpr const char* kSessionToken = "tovik_shortcuts";
constexpr int kProbeTimeoutMs = 5000;
// How long a request may go unanswered (the desktop may show the user a dialog).
constexpr guint kAnswerLimitSeconds = 120;

struct Bound {
  std::string id, description, trigger;
  Shortcut shortcut;
  bool operator==(const Bound& o) const {
    return id == o.id && description == o.description && trigger == o.trigger && shortcut == o.shortcut;
  }
};

std::string error_text(GError* e) { return e ? e->message : "unknown error"; }

class PortalShortcuts;

// One request in flight: its Response signal, or the limit.
struct Pending {
  std::weak_ptr<PortalShortcuts*> owner;
  GDBusConnection* bus = nullptr;
  guint subscription = 0;
  guint timer = 0;
  bool replied = false;   // the call itself has returned
  bool answered = false;  // its Response came, or the limit passed
  std::function<void(PortalShortcuts&, guint32, GVariant*)> done;
};

class PortalShortcuts : public ShortcutService {
 public:
  // `session`: the one the portal made when it was first asked, bound by the first sync.
  PortalShortcuts(GDBusConnection* bus, std::string portal_owner, ShortcutDispatch dispatch, std::string session)
      : bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
        owner_(std::move(portal_owner)),
        dispatch_(std::move(dispatch)),
        session_(std::move(session)) {
    alive_ = std::make_shared<PortalShortcuts*>(this);
    std::string sender = g_dbus_connection_get_unique_name(bus_);
    if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
    for (char& c : sender)
      if (c == '.') c = '_';
    sender_token_ = sender;
    for (const char* signal : {"Activated", "Deactivated"}) {
      signals_.push_back(g_dbus_connection_signal_subscribe(bus_, nullptr, kInterface, signal, kPortalPath, nullptr,
                                                            G_DBUS_SIGNAL_FLAGS_NONE, &PortalShortcuts::on_signal,
                                                            this, nullptr));
    }
  }

  ~PortalShortcuts() override {
    alive_.reset();
    sync_soon_.cancel();
    for (guint s : signals_) g_dbus_connection_signal_unsubscribe(bus_, s);
    close_session();
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }

  Result<void> grab(const Shortcut& s, const ShortcutAction& action) override {
    if (portal_trigger(s).empty()) return fail("the keyboard has no key for " + s.text());
    held_[s] = action;
    if (!action.id.empty()) sync_soon_.schedule();
    return {};
  }

  void ungrab(const Shortcut& s) override {
    auto it = held_.find(s);
    if (it == held_.end()) return;
    const bool bound = !it->second.id.empty();
    held_.erase(it);
    if (bound) sync_soon_.schedule();
  }

 private:
  std::vector<Bound> wanted() const {
    std::vector<Bound> out;
    for (const auto& [s, a] : held_)
      if (!a.id.empty()) out.push_back(Bound{a.id, a.description, portal_trigger(s), s});
    return out;
  }

  void sync() {
    if (in_flight_) return;  // looked at again when the answer is in
    const auto want = wanted();
    if (!session_.empty() && want == bound_) return;
    close_session(/*wait=*/true);
    forget_changed(want);
    bound_.clear();
    if (want.empty()) return;
    in_flight_ = true;
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(kSessionToken));
    g_variant_builder_add(&options, "{sv}", "shortcuts", shortcuts_variant(want));
    request("CreateSession", &options, nullptr, [sent = want](PortalShortcuts& me, guint32 code, GVariant* results) {
      me.in_flight_ = false;
      const gchar* handle = nullptr;
      if (code != 0 || !results || !g_variant_lookup(results, "session_handle", "&s", &handle) ||
          !g_variant_is_object_path(handle)) {
        LOG_WARN("global shortcuts: the portal made no session (response ", code, ")");
        return;
      }
      me.session_ = handle;
      // The session binds what it was made with; a set changed meanwhile is
      // bound in a session of its own by the sync after this answer.
      me.bind(sent);
    });
  }

  // KDE Plasma's portal (5.27) keeps the shortcuts of a session in a
  // kglobalaccel component named by the application and the session token,
  // which outlives the session: a component that already knows an action
  // keeps the key it had, whatever trigger is preferred, and the keys of its
  // actions stay taken from every other component. So every session uses the
  // same token, and before the new set goes the actions whose key changed or
  // that went are removed from the component: the new session then binds
  // them to their preferred trigger. Nothing happens where kglobalaccel is
  // not on the bus.
  void forget_changed(const std::vector<Bound>& want) {
    std::vector<std::string> gone;
    for (const auto& had : bound_) {
      const bool kept = std::any_of(want.begin(), want.end(), [&](const Bound& b) {
        return b.id == had.id && b.trigger == had.trigger;
      });
      if (!kept) gone.push_back(had.id);
    }
    if (gone.empty()) return;
    const std::string component = kglobalaccel_component();
    if (component.empty()) return;
    for (const auto& id : gone) {
      GError* error = nullptr;
      GVariant* r = g_dbus_connection_call_sync(bus_, kAccelName, "/kglobalaccel", "org.kde.KGlobalAccel", "unregister",
                                                g_variant_new("(ss)", component.c_str(), id.c_str()),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kProbeTimeoutMs,
                                                nullptr, &error);
      if (!r) {
        LOG_WARN("global shortcuts: kglobalaccel kept ", id, " of ", component, ": ", error_text(error));
        g_clear_error(&error);
        continue;
      }
      g_variant_unref(r);
    }
  }

  // The unique name of the kglobalaccel component our sessions bind in (the
  // application id, as the portal sees it, and our token); empty when there
  // is none.
  std::string kglobalaccel_component() {
    GError* error = nullptr;
    GVariant* all = g_dbus_connection_call_sync(bus_, kAccelName, "/kglobalaccel", "org.kde.KGlobalAccel",
                                                "allComponents", nullptr, G_VARIANT_TYPE("(ao)"),
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, kProbeTimeoutMs, nullptr, &error);
    if (!all) {
      g_clear_error(&error);
      return {};
    }
    std::string found;
    GVariantIter* it = nullptr;
    g_variant_get(all, "(ao)", &it);
    const gchar* path = nullptr;
    while (found.empty() && g_variant_iter_next(it, "&o", &path)) {
      const std::string_view p(path);
      if (!p.ends_with(kSessionToken)) continue;  // the path writes the name with '_' for other signs
      GVariant* name = g_dbus_connection_call_sync(
          bus_, kAccelName, path, "org.freedesktop.DBus.Properties", "Get",
          g_variant_new("(ss)", "org.kde.kglobalaccel.Component", "uniqueName"), G_VARIANT_TYPE("(v)"),
          G_DBUS_CALL_FLAGS_NONE, kProbeTimeoutMs, nullptr, nullptr);
      if (!name) continue;
      GVariant* v = nullptr;
      g_variant_get(name, "(v)", &v);
      if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)) {
        const std::string unique = g_variant_get_string(v, nullptr);
        if (unique.ends_with(kSessionToken)) found = unique;
      }
      g_variant_unref(v);
      g_variant_unref(name);
    }
    g_variant_iter_free(it);
    g_variant_unref(all);
    return found;
  }

  // The shortcuts as the portal takes them: a(sa{sv}), floating.
  static GVariant* shortcuts_variant(const std::vector<Bound>& want) {
    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    for (const auto& b : want) {
      GVariantBuilder info;
      g_variant_builder_init(&info, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&info, "{sv}", "description", g_variant_new_string(b.description.c_str()));
      g_variant_builder_add(&info, "{sv}", "preferred_trigger", g_variant_new_string(b.trigger.c_str()));
      g_variant_builder_add(&shortcuts, "(sa{sv})", b.id.c_str(), &info);
    }
    return g_variant_builder_end(&shortcuts);
  }

  void bind(std::vector<Bound> want) {
    if (want.empty()) return;
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    GVariant* shortcuts = shortcuts_variant(want);
    bound_ = std::move(want);
    in_flight_ = true;
    GVariant* head = g_variant_new("(o@a(sa{sv})s)", session_.c_str(), shortcuts, "");
    request("BindShortcuts", &options, head, [](PortalShortcuts& me, guint32 code, GVariant* results) {
      me.in_flight_ = false;
      if (code != 0) {
        LOG_WARN("global shortcuts: the portal bound none (response ", code, ")");
      } else {
        std::vector<std::string> missing;
        for (const auto& b : me.bound_) missing.push_back(b.id);
        if (GVariant* given =
                results ? g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})")) : nullptr) {
          GVariantIter it;
          g_variant_iter_init(&it, given);
          const gchar* id = nullptr;
          GVariant* info = nullptr;
          while (g_variant_iter_next(&it, "(&s@a{sv})", &id, &info)) {
            const gchar* trigger = nullptr;
            if (!g_variant_lookup(info, "trigger_description", "&s", &trigger)) trigger = "";
            LOG_INFO("global shortcut ", id, " bound by the desktop to \"", trigger, "\"");
            std::erase(missing, std::string(id));
            g_variant_unref(info);
          }
          g_variant_unref(given);
        }
        // The desktop may bind fewer than asked (a portal of the earlier form that
        // was given none at CreateSession answers with none).
        for (const auto& id : missing) LOG_WARN("global shortcut ", id, " was not bound by the desktop");
      }
      me.sync();  // what is held may have changed meanwhile
    });
  }

  // Calls a method whose answer comes as a Request's Response signal: the
  // options get our handle_token; `head` holds the arguments before them.
  void request(const char* method, GVariantBuilder* options, GVariant* head,
               std::function<void(PortalShortcuts&, guint32, GVariant*)> done) {
    const std::string token = "tovik_" + std::to_string(++tokens_);
    g_variant_builder_add(options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    const std::string path = "/org/freedesktop/portal/desktop/request/" + sender_token_ + "/" + token;
    auto* p = new Pending{alive_, bus_, 0, 0, false, false, std::move(done)};
    p->subscription = g_dbus_connection_signal_subscribe(bus_, nullptr, kRequestInterface, "Response", path.c_str(),
                                                         nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &on_response, p, nullptr);
    p->timer = g_timeout_add_seconds(kAnswerLimitSeconds, &on_no_answer, p);
    // The tuple of the call: the arguments before the options, then the options.
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_TUPLE);
    if (head) {
      GVariantIter it;
      g_variant_iter_init(&it, head);
      while (GVariant* v = g_variant_iter_next_value(&it)) {
        g_variant_builder_add_value(&args, v);
        g_variant_unref(v);
      }
      g_variant_unref(g_variant_ref_sink(head));
    }
    g_variant_builder_add_value(&args, g_variant_builder_end(options));
    g_dbus_connection_call(bus_, kPortalName, kPortalPath, kInterface, method, g_variant_builder_end(&args),
                           G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &on_called, p);
  }

  // The record goes once both the call has returned and its answer is in.
  static void release(Pending* p) {
    if (p->replied && p->answered) delete p;
  }

  // Once per request; `p` may be gone afterwards.
  static void finish(Pending* p, guint32 code, GVariant* results) {
    if (p->answered) return;
    p->answered = true;
    if (p->subscription) g_dbus_connection_signal_unsubscribe(p->bus, p->subscription);
    p->subscription = 0;
    if (p->timer) g_source_remove(p->timer);
    p->timer = 0;
    auto done = std::move(p->done);
    if (auto alive = p->owner.lock(); alive && done) done(**alive, code, results);
    release(p);
  }

  static void on_called(GObject* bus, GAsyncResult* res, gpointer data) {
    auto* p = static_cast<Pending*>(data);
    p->replied = true;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), res, &error);
    if (reply) {
      g_variant_unref(reply);
      release(p);
      return;
    }
    if (!p->answered) {
      LOG_WARN("global shortcuts: the portal refused the call: ", error_text(error));
      g_clear_error(&error);
      finish(p, 2, nullptr);  // frees the record
      return;
    }
    g_clear_error(&error);
    release(p);
  }

  static void on_response(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                          GVariant* params, gpointer data) {
    auto* p = static_cast<Pending*>(data);
    if (p->answered) return;
    auto alive = p->owner.lock();
    if (!alive) return;
    if (!sender || (*alive)->owner_ != sender) return;  // not the portal's
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) return;
    guint32 code = 2;
    GVariant* results = nullptr;
    g_variant_get(params, "(u@a{sv})", &code, &results);
    alive.reset();
    finish(p, code, results);
    g_variant_unref(results);
  }

  static gboolean on_no_answer(gpointer data) {
    auto* p = static_cast<Pending*>(data);
    p->timer = 0;
    LOG_WARN("global shortcuts: the portal gave no answer within ", kAnswerLimitSeconds, " s");
    finish(p, 2, nullptr);
    return G_SOURCE_REMOVE;
  }

  static void on_signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* signal,
                        GVariant* params, gpointer self) {
    auto* me = static_cast<PortalShortcuts*>(self);
    if (!sender || me->owner_ != sender || me->session_.empty()) return;
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(osta{sv})"))) return;
    const gchar* session = nullptr;
    const gchar* id = nullptr;
    g_variant_get(params, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
    if (me->session_ != session) return;
    for (const auto& b : me->bound_) {
      if (b.id != id) continue;
      const bool press = std::string_view(signal) == "Activated";
      bool& down = me->down_[b.id];
      // A desktop that never says the keys went up still gives every press.
      if (press && down) me->dispatch_(b.shortcut, ShortcutState::Released);
      down = press;
      me->dispatch_(b.shortcut, press ? ShortcutState::Pressed : ShortcutState::Released);
      return;
    }
  }

  // `wait`: until the portal has closed it, so a new session of the same token
  // can follow.
  void close_session(bool wait = false) {
    if (session_.empty()) return;
    if (wait) {
      GError* error = nullptr;
      GVariant* r = g_dbus_connection_call_sync(bus_, kPortalName, session_.c_str(), "org.freedesktop.portal.Session",
                                                "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, kProbeTimeoutMs,
                                                nullptr, &error);
      if (r) g_variant_unref(r);
      g_clear_error(&error);
    } else {
      g_dbus_connection_call(bus_, kPortalName, session_.c_str(), "org.freedesktop.portal.Session", "Close", nullptr,
                             nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    }
    session_.clear();
    down_.clear();
  }

  GDBusConnection* bus_;
  std::string owner_;         // the portal's unique name: only its signals count
  ShortcutDispatch dispatch_;
  std::shared_ptr<PortalShortcuts*> alive_;
  std::string sender_token_;  // our unique name as request paths write it
  std::vector<guint> signals_;
  std::map<Shortcut, ShortcutAction> held_;
  std::vector<Bound> bound_;  // what the session was last asked to bind
  std::map<std::string, bool> down_;
  std::string session_;
  bool in_flight_ = false;
  unsigned tokens_ = 0;
  IdleOnce sync_soon_{[this] { sync(); }};
};

// A session asked for and waited for, on a main context of this call's own:
// the front end answers for GlobalShortcuts on any desk where some installed
// back end lists it (xdg-desktop-portal 1.16 falls back to KDE's on GNOME),
// and only a session made shows that the desk's own back end serves it.
// Resolves with the session's handle.
Result<std::string> first_session(GDBusConnection* bus, const std::string& portal_owner) {
  std::string sender = g_dbus_connection_get_unique_name(bus);
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  for (char& c : sender)
    if (c == '.') c = '_';
  const std::string token = "tovik_first";
  std::string request = std::string(kPortalPath) + "/request/" + sender + "/" + token;
  struct Answer {
    bool came = false;
    guint32 code = 2;
    std::string session;
  } answer;
  GMainContext* ctx = g_main_context_new();
  g_main_context_push_thread_default(ctx);
  auto subscribe = [&](const std::string& path) {
    return g_dbus_connection_signal_subscribe(
        bus, portal_owner.c_str(), kRequestInterface, "Response", path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer data) {
          auto* a = static_cast<Answer*>(data);
          if (a->came || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) return;
          GVariant* results = nullptr;
          g_variant_get(params, "(u@a{sv})", &a->code, &results);
          const gchar* handle = nullptr;
          if (g_variant_lookup(results, "session_handle", "&s", &handle) && g_variant_is_object_path(handle))
            a->session = handle;
          g_variant_unref(results);
          a->came = true;
        },
        &answer, nullptr);
  };
  guint subscription = subscribe(request);
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string("tovik_first_session"));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, kPortalName, kPortalPath, kInterface, "CreateSession",
                                                g_variant_new("(a{sv})", &options), G_VARIANT_TYPE("(o)"),
                                                G_DBUS_CALL_FLAGS_NONE, kProbeTimeoutMs, nullptr, &error);
  Result<std::string> result = fail("the desktop portal made no GlobalShortcuts session");
  if (!reply) {
    result = fail("the desktop portal refused a GlobalShortcuts session: " + error_text(error));
    g_clear_error(&error);
  } else {
    const gchar* made = nullptr;
    g_variant_get(reply, "(&o)", &made);
    if (made && request != made) {
      // An older portal names its request itself: listen there instead.
      g_dbus_connection_signal_unsubscribe(bus, subscription);
      request = made;
      subscription = subscribe(request);
    }
    g_variant_unref(reply);
    bool late = false;
    GSource* timer = g_timeout_source_new(kProbeTimeoutMs);
    g_source_set_callback(
        timer, [](gpointer flag) -> gboolean {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &late, nullptr);
    g_source_attach(timer, ctx);
    while (!answer.came && !late) g_main_context_iteration(ctx, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    if (!answer.came) {
      g_dbus_connection_call(bus, kPortalName, request.c_str(), kRequestInterface, "Close", nullptr, nullptr,
                             G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
      result = fail("the desktop portal gave no GlobalShortcuts session within " + std::to_string(kProbeTimeoutMs) +
                    " ms");
    } else if (answer.code != 0 || answer.session.empty()) {
      result = fail("the desktop portal made no GlobalShortcuts session (response " + std::to_string(answer.code) +
                    ")");
    } else {
      result = answer.session;
    }
  }
  g_dbus_connection_signal_unsubscribe(bus, subscription);
  // Signals already queued for this context must not run after it is gone.
  while (g_main_context_iteration(ctx, FALSE)) {
  }
  g_main_context_pop_thread_default(ctx);
  g_main_context_unref(ctx);
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  return result;
}

}  // namespace

Result<std::unique_ptr<ShortcutService>> make_portal_shortcuts(GDBusConnection* bus, ShortcutDispatch dispatch) {
  GError* error = nullptr;
  GVariant* version = g_dbus_connection_call_sync(
      bus, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", kInterface, "version"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kProbeTimeoutMs, nullptr, &error);
  if (!version) {
    std::string why = error_text(error);
    g_clear_error(&error);
    return fail("the desktop portal offers no GlobalShortcuts: " + why);
  }
  g_variant_unref(version);
  GVariant* owner = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", kPortalName),
                                                G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kProbeTimeoutMs, nullptr,
                                                &error);
  if (!owner) {
    std::string why = error_text(error);
    g_clear_error(&error);
    return fail("the desktop portal has no owner on the bus: " + why);
  }
  const gchar* name = nullptr;
  g_variant_get(owner, "(&s)", &name);
  std::string unique = name;
  g_variant_unref(owner);
  auto session = first_session(bus, unique);
  if (!session) return fail(session.error());
  return std::unique_ptr<ShortcutService>(
      std::make_unique<PortalShortcuts>(bus, unique, std::move(dispatch), std::move(*session)));
}

}  // namespace fw
