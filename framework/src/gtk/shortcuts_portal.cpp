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
// No call to the portal or to kglobalaccel is waited for: the probe and
// every sync are chains of answers on the main loop, so a slow or stuck
// portal never holds the program up.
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
// How long a call of ours to the portal or kglobalaccel may go unanswered.
constexpr int kCallLimitMs = 5000;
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

  // Brought in line by a chain of calls, none waited for: the old session
  // closed, the changed actions forgotten by kglobalaccel, the new session
  // made with the set and the set bound in it. One chain runs at a time; a
  // change made meanwhile is taken in before the new session is made, or by
  // the sync after the chain's end.
  void sync() {
    if (in_flight_) return;  // looked at again when the chain is through
    const auto want = wanted();
    if (!session_.empty() && want == bound_) return;
    if (session_.empty() && bound_.empty() && want.empty()) return;
    in_flight_ = true;
    // What is held is read again once the session is closed: a change made
    // meanwhile goes into this rebind.
    close_session_then([](PortalShortcuts& me) {
      me.forget_changed(me.wanted(), {},
                        [](PortalShortcuts& me2, std::vector<Bound> settled) { me2.create_session(settled); });
    });
  }

  void create_session(const std::vector<Bound>& want) {
    bound_.clear();
    if (want.empty()) {
      in_flight_ = false;
      return;
    }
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
        // A set changed meanwhile is tried again; the same set waits for a change.
        if (me.wanted() != sent) me.sync_soon_.schedule();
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
  // not on the bus. `then` gets the set to bind: `want`, or what is held by
  // the time the actions are forgotten when that changed meanwhile (its own
  // changes forgotten too); `forgotten` are the actions already removed.
  using Settled = std::function<void(PortalShortcuts&, std::vector<Bound>)>;
  void forget_changed(std::vector<Bound> want, std::vector<std::string> forgotten, Settled then) {
    std::vector<std::string> gone;
    for (const auto& had : bound_) {
      const bool kept = std::any_of(want.begin(), want.end(), [&](const Bound& b) {
        return b.id == had.id && b.trigger == had.trigger;
      });
      if (!kept && std::find(forgotten.begin(), forgotten.end(), had.id) == forgotten.end()) gone.push_back(had.id);
    }
    if (gone.empty()) {
      then(*this, std::move(want));
      return;
    }
    find_component([want, forgotten, gone, then](PortalShortcuts& me, std::string component) mutable {
      forgotten.insert(forgotten.end(), gone.begin(), gone.end());
      auto after = [want, forgotten, then](PortalShortcuts& me2) {
        auto now = me2.wanted();
        if (now == want) {
          then(me2, want);
        } else {
          me2.forget_changed(std::move(now), forgotten, then);
        }
      };
      if (component.empty()) {
        after(me);
        return;
      }
      me.unregister_each(std::move(component), std::move(gone), 0, after);
    });
  }

  void unregister_each(std::string component, std::vector<std::string> ids, std::size_t i,
                       std::function<void(PortalShortcuts&)> then) {
    if (i == ids.size()) {
      then(*this);
      return;
    }
    const std::string id = ids[i];
    call(kAccelName, "/kglobalaccel", "org.kde.KGlobalAccel", "unregister",
         g_variant_new("(ss)", component.c_str(), id.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
         [component, ids, i, then](PortalShortcuts& me, GVariant* reply, GError* error) {
           if (!reply) LOG_WARN("global shortcuts: kglobalaccel kept ", ids[i], " of ", component, ": ", error_text(error));
           me.unregister_each(component, ids, i + 1, then);
         });
  }

  // The unique name of the kglobalaccel component our sessions bind in (the
  // application id, as the portal sees it, and our token); empty when there
  // is none.
  using Found = std::function<void(PortalShortcuts&, std::string)>;
  void find_component(Found then) {
    call(kAccelName, "/kglobalaccel", "org.kde.KGlobalAccel", "allComponents", nullptr, G_VARIANT_TYPE("(ao)"),
         G_DBUS_CALL_FLAGS_NO_AUTO_START, [then](PortalShortcuts& me, GVariant* all, GError*) {
           std::vector<std::string> paths;
           if (all) {
             GVariantIter* it = nullptr;
             g_variant_get(all, "(ao)", &it);
             const gchar* path = nullptr;
             while (g_variant_iter_next(it, "&o", &path)) {
               // The path writes the name with '_' for other signs.
               if (std::string_view(path).ends_with(kSessionToken)) paths.emplace_back(path);
             }
             g_variant_iter_free(it);
           }
           me.component_among(std::move(paths), 0, then);
         });
  }

  void component_among(std::vector<std::string> paths, std::size_t i, Found then) {
    if (i == paths.size()) {
      then(*this, {});
      return;
    }
    call(kAccelName, paths[i].c_str(), "org.freedesktop.DBus.Properties", "Get",
         g_variant_new("(ss)", "org.kde.kglobalaccel.Component", "uniqueName"), G_VARIANT_TYPE("(v)"),
         G_DBUS_CALL_FLAGS_NONE, [paths, i, then](PortalShortcuts& me, GVariant* name, GError*) {
           std::string unique;
           if (name) {
             GVariant* v = nullptr;
             g_variant_get(name, "(v)", &v);
             if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)) unique = g_variant_get_string(v, nullptr);
             g_variant_unref(v);
           }
           if (unique.ends_with(kSessionToken)) {
             then(me, unique);
           } else {
             me.component_among(paths, i + 1, then);
           }
         });
  }

  // A method call whose reply goes to `then` (null with the error on
  // failure), unless this service is gone by then.
  using Reply = std::function<void(PortalShortcuts&, GVariant* reply, GError* error)>;
  void call(const char* name, const char* path, const char* interface, const char* method, GVariant* args,
            const GVariantType* reply_type, GDBusCallFlags flags, Reply then) {
    struct Call {
      std::weak_ptr<PortalShortcuts*> owner;
      Reply then;
    };
    g_dbus_connection_call(
        bus_, name, path, interface, method, args, reply_type, flags, kCallLimitMs, nullptr,
        [](GObject* bus, GAsyncResult* res, gpointer data) {
          std::unique_ptr<Call> c(static_cast<Call*>(data));
          GError* error = nullptr;
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), res, &error);
          if (auto alive = c->owner.lock()) c->then(**alive, reply, error);
          if (reply) g_variant_unref(reply);
          g_clear_error(&error);
        },
        new Call{alive_, std::move(then)});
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

  // The session closed and then `then`, once the portal has closed it, so a
  // new session of the same token can follow.
  void close_session_then(std::function<void(PortalShortcuts&)> then) {
    if (session_.empty()) {
      then(*this);
      return;
    }
    const std::string path = session_;
    session_.clear();
    down_.clear();
    call(kPortalName, path.c_str(), "org.freedesktop.portal.Session", "Close", nullptr, nullptr,
         G_DBUS_CALL_FLAGS_NONE, [then](PortalShortcuts& me, GVariant*, GError*) { then(me); });
  }

  // Without waiting for the portal (the service is going).
  void close_session() {
    if (session_.empty()) return;
    g_dbus_connection_call(bus_, kPortalName, session_.c_str(), "org.freedesktop.portal.Session", "Close", nullptr,
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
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

// The session that tells the portal apart, asked for without waiting: the
// front end answers for GlobalShortcuts on any desk where some installed
// back end lists it (xdg-desktop-portal 1.16 falls back to KDE's on GNOME),
// and only a session made shows that the desk's own back end serves it. The
// steps: the interface's version read, the portal's unique name (only its
// answer counts), the session asked for and its Response, all within the
// probe's limit. A call in flight when the probe is done or dropped is
// cancelled, and its callback then touches nothing of the probe.
class Probe : public PortalShortcutsProbe {
 public:
  Probe(GDBusConnection* bus, ShortcutDispatch dispatch, PortalShortcutsFound done)
      : bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
        dispatch_(std::move(dispatch)),
        done_(std::move(done)),
        cancel_(g_cancellable_new()) {
    timer_ = g_timeout_add(kPortalProbeLimitMs, &Probe::on_limit, this);
    g_dbus_connection_call(bus_, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kInterface, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
                           kPortalProbeLimitMs, cancel_, &Probe::on_version, this);
  }

  ~Probe() override {
    g_cancellable_cancel(cancel_);
    stop();
    g_object_unref(cancel_);
    g_object_unref(bus_);
  }

 private:
  void stop() {
    if (timer_) g_source_remove(timer_);
    timer_ = 0;
    if (subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    subscription_ = 0;
  }

  // Once; the probe may be gone when this returns.
  void finish(Result<std::unique_ptr<ShortcutService>> found) {
    if (!done_) return;
    g_cancellable_cancel(cancel_);
    stop();
    auto done = std::move(done_);
    done_ = nullptr;
    done(std::move(found));
  }

  // The reply of a call of the probe's; null when it failed (`why` says how)
  // or was cancelled (`self` is then not to be touched: `gone`).
  static GVariant* reply_of(GObject* bus, GAsyncResult* res, std::string& why, bool& gone) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), res, &error);
    gone = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (!reply) why = error_text(error);
    g_clear_error(&error);
    return reply;
  }

  static void on_version(GObject* bus, GAsyncResult* res, gpointer data) {
    std::string why;
    bool gone = false;
    GVariant* version = reply_of(bus, res, why, gone);
    if (gone) return;
    auto* me = static_cast<Probe*>(data);
    if (!version) {
      me->finish(fail("the desktop portal offers no GlobalShortcuts: " + why));
      return;
    }
    g_variant_unref(version);
    g_dbus_connection_call(me->bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetNameOwner", g_variant_new("(s)", kPortalName), G_VARIANT_TYPE("(s)"),
                           G_DBUS_CALL_FLAGS_NONE, kPortalProbeLimitMs, me->cancel_, &Probe::on_owner, me);
  }

  static void on_owner(GObject* bus, GAsyncResult* res, gpointer data) {
    std::string why;
    bool gone = false;
    GVariant* owner = reply_of(bus, res, why, gone);
    if (gone) return;
    auto* me = static_cast<Probe*>(data);
    if (!owner) {
      me->finish(fail("the desktop portal has no owner on the bus: " + why));
      return;
    }
    const gchar* name = nullptr;
    g_variant_get(owner, "(&s)", &name);
    me->owner_ = name;
    g_variant_unref(owner);

    std::string sender = g_dbus_connection_get_unique_name(me->bus_);
    if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
    for (char& c : sender)
      if (c == '.') c = '_';
    const std::string token = "tovik_first";
    me->listen(std::string(kPortalPath) + "/request/" + sender + "/" + token);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string("tovik_first_session"));
    g_dbus_connection_call(me->bus_, kPortalName, kPortalPath, kInterface, "CreateSession",
                           g_variant_new("(a{sv})", &options), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
                           kPortalProbeLimitMs, me->cancel_, &Probe::on_created, me);
  }

  void listen(const std::string& request) {
    if (subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    request_ = request;
    subscription_ = g_dbus_connection_signal_subscribe(bus_, owner_.c_str(), kRequestInterface, "Response",
                                                       request_.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                       &Probe::on_response, this, nullptr);
  }

  static void on_created(GObject* bus, GAsyncResult* res, gpointer data) {
    std::string why;
    bool gone = false;
    GVariant* reply = reply_of(bus, res, why, gone);
    if (gone) return;
    auto* me = static_cast<Probe*>(data);
    if (!reply) {
      me->finish(fail("the desktop portal refused a GlobalShortcuts session: " + why));
      return;
    }
    const gchar* made = nullptr;
    g_variant_get(reply, "(&o)", &made);
    // An older portal names its request itself: listen there instead.
    if (made && me->request_ != made) me->listen(made);
    g_variant_unref(reply);
  }

  static void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                          gpointer data) {
    auto* me = static_cast<Probe*>(data);
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) return;
    guint32 code = 2;
    GVariant* results = nullptr;
    g_variant_get(params, "(u@a{sv})", &code, &results);
    std::string session;
    const gchar* handle = nullptr;
    if (g_variant_lookup(results, "session_handle", "&s", &handle) && g_variant_is_object_path(handle)) session = handle;
    g_variant_unref(results);
    if (code != 0 || session.empty()) {
      me->finish(fail("the desktop portal made no GlobalShortcuts session (response " + std::to_string(code) + ")"));
      return;
    }
    me->finish(std::unique_ptr<ShortcutService>(
        std::make_unique<PortalShortcuts>(me->bus_, me->owner_, me->dispatch_, std::move(session))));
  }

  static gboolean on_limit(gpointer data) {
    auto* me = static_cast<Probe*>(data);
    me->timer_ = 0;
    if (me->subscription_) {
      g_dbus_connection_call(me->bus_, kPortalName, me->request_.c_str(), kRequestInterface, "Close", nullptr, nullptr,
                             G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    }
    me->finish(fail("the desktop portal gave no GlobalShortcuts session within " + std::to_string(kPortalProbeLimitMs) +
                    " ms"));
    return G_SOURCE_REMOVE;
  }

  GDBusConnection* bus_;
  ShortcutDispatch dispatch_;
  PortalShortcutsFound done_;
  GCancellable* cancel_;
  std::string owner_;    // the portal's unique name
  std::string request_;  // the path its answer comes on
  guint timer_ = 0;
  guint subscription_ = 0;
};

}  // namespace

std::unique_ptr<PortalShortcutsProbe> probe_portal_shortcuts(GDBusConnection* bus, ShortcutDispatch dispatch,
                                                             PortalShortcutsFound done) {
  return std::make_unique<Probe>(bus, std::move(dispatch), std::move(done));
}

}  // namespace fw
