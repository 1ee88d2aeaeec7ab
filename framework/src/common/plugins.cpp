// The services the framework ships, and the page commands they answer.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <optional>
#include <map>
#include <mutex>

#include "framework/app.h"
#include "framework/backend.h"
#include "framework/input.h"
#include "framework/log.h"
#include "framework/os.h"
#include "framework/plugin.h"
#include "framework/single_instance.h"
#include "framework/store.h"
#include "common/plugin_args.h"

namespace fw {

namespace {

// Answers the page commands of the store, log, os, app and event services, and lets a second
// launch hand its request to the running program. Commands reach a service through handle, which
// returns false only for a command it does not know; true therefore also covers a call that was
// rejected. The argument helpers reject the call themselves, so a handler leaves as soon as one
// fails and does not answer twice. The make functions at the end give out each service as a plain
// Plugin.
constexpr const char* kLogTarget = "framework";
constexpr const char* kFrameworkVersion = "1.0.0";

using detail::find_arg;
using detail::int_arg;
using detail::string_arg;
using detail::value_arg;

// A service with a name and nothing to do yet.
class NamedPlugin : public Plugin {
 public:
  explicit NamedPlugin(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }

 private:
  std::string name_;
};

// ---- store -------------------------------------------------------------------

class StorePlugin : public Plugin {
 public:
  // The guard is emptied first: this waits for a listener that is in the middle of an emit, and
  // later ones find no app and return. The inner braces release that lock before mu_ is taken. The
  // listeners are then removed because a Store is shared and can outlive this plugin.
  ~StorePlugin() override {
    {
      std::lock_guard<std::mutex> g(guard_->mu);
      guard_->app = nullptr;
    }
    std::lock_guard<std::mutex> g(mu_);
    for (auto& [rid, e] : by_rid_) e.store->remove_listener(e.listener);
  }

  std::string name() const override { return "store"; }
  Result<void> start(App& app) override {
    std::lock_guard<std::mutex> g(guard_->mu);
    // Until this runs the guard holds no app, and a listener that fires drops its change.
    guard_->app = &app;
    return {};
  }

  bool handle(App& app, const std::string& command, Invocation& call) override {
    if (command == "load") return load(app, call);
    if (command == "get_store") {
      std::string path;
      if (!string_arg(call, "path", &path)) return true;
      auto key = key_for(app, path);
      std::lock_guard<std::mutex> g(mu_);
      // An empty path has no key and counts as not loaded. The answer is then null, as for a store
      // no page has loaded; this command opens nothing.
      auto it = key ? by_path_.find(*key) : by_path_.end();
      call.responder->resolve(it == by_path_.end() ? Json() : Json(it->second));
      return true;
    }

    static const char* const kByRid[] = {"get",  "set",    "has",     "delete", "clear",  "reset",
                                         "keys", "values", "entries", "length", "reload", "save"};
    // Tested before the rid is read, so that an unknown command returns false instead of being
    // answered with a missing argument.
    if (std::find(std::begin(kByRid), std::end(kByRid), command) == std::end(kByRid)) return false;

    long long rid = 0;
    if (!int_arg(call, "rid", &rid)) return true;
    // The lock covers just the lookup. The copied pointer keeps the store alive afterwards, and a
    // slow save or reload does not hold up commands for other stores.
    std::shared_ptr<Store> store;
    {
      std::lock_guard<std::mutex> g(mu_);
      auto it = by_rid_.find(rid);
      if (it != by_rid_.end()) store = it->second.store;
    }
    if (!store) {
      call.responder->reject("no store with resource id " + std::to_string(rid));
      return true;
    }
    auto& r = *call.responder;

    if (command == "get" || command == "has" || command == "delete" || command == "set") {
      std::string key;
      if (!string_arg(call, "key", &key)) return true;
      if (command == "get") {
        auto v = store->get(key);
        // The answer is a pair of value and presence, so a stored null, [null, true], differs from
        // a missing key, [null, false].
        Json out = Json::array();
        out.push_back(v ? *v : Json());
        out.push_back(v.has_value());
        r.resolve(out);
      } else if (command == "has") {
        r.resolve(store->has(key));
      } else if (command == "delete") {
        r.resolve(store->remove(key));
      } else {
        // value_arg turns an absent argument into null, so absence has to be caught here. An
        // explicit null passes and is stored.
        if (!find_arg(call, "value")) {
          r.reject("missing argument value");
          return true;
        }
        store->set(key, value_arg(call, "value"));
        r.resolve(Json());
      }
      return true;
    }
    // Both names empty the store; no default values are kept that a reset could bring back.
    if (command == "clear" || command == "reset") {
      store->clear();
      r.resolve(Json());
    } else if (command == "keys") {
      Json out = Json::array();
      for (auto& k : store->keys()) out.push_back(k);
      r.resolve(out);
    } else if (command == "values" || command == "entries") {
      // One snapshot supplies keys and values together, so a change made meanwhile cannot mix two
      // states. For {"a": 1, "b": 2} the values are [1, 2] and the entries [["a", 1], ["b", 2]].
      Json snap = store->snapshot();
      Json out = Json::array();
      for (auto it = snap.begin(); it != snap.end(); ++it) {
        if (command == "values") {
          out.push_back(it.value());
        } else {
          Json pair = Json::array();
          pair.push_back(it.key());
          pair.push_back(it.value());
          out.push_back(std::move(pair));
        }
      }
      r.resolve(out);
    } else if (command == "length") {
      r.resolve(store->size());
    } else if (command == "reload" || command == "save") {
      Result<void> res = command == "reload" ? store->reload() : store->save();
      if (res) {
        r.resolve(Json());
      } else {
        r.reject(res.error());
      }
    }
    return true;
  }

 private:
  struct Entry {
    std::string path;  // as the page named it
    std::shared_ptr<Store> store;
    // The number add_listener returned; the destructor needs it to take the listener off again.
    int listener = 0;
  };
  // Lets listeners that fire on other threads see that the plugin is gone.
  struct Guard {
    // Held for the whole emit, so app cannot be cleared while a listener is using it.
    std::mutex mu;
    App* app = nullptr;
  };

  // Gives different spellings of one file the same key: "a.json" and "x/../a.json" both end as
  // a.json in the data folder. An absolute path replaces the data folder when joined. The work is
  // purely on the text, so symbolic links are not resolved.
  static std::optional<std::string> key_for(App& app, const std::string& path) {
    if (path.empty()) return std::nullopt;
    return (app.paths().data_dir / path).lexically_normal().string();
  }

  bool load(App& app, Invocation& call) {
    std::string path;
    if (!string_arg(call, "path", &path)) return true;
    // The options (autoSave) are accepted; every store saves 100 ms after a change.
    auto opened = app.store(path);
    if (!opened) {
      call.responder->reject(opened.error());
      return true;
    }
    const std::string key = *key_for(app, path);
    // Held from the lookup to the insertion. Otherwise two pages loading the same file at once
    // could each register a listener, and every change would be emitted twice.
    std::lock_guard<std::mutex> g(mu_);
    auto found = by_path_.find(key);
    if (found != by_path_.end()) {
      call.responder->resolve(found->second);
      return true;
    }
    const int rid = next_rid_++;
    Entry e;
    e.path = path;
    e.store = opened.value();
    // Captures the shared guard and not this, so the callback stays valid after the plugin is
    // destroyed. The path it reports is the spelling of the first load, also for pages that later
    // loaded the file under another one.
    e.listener = e.store->add_listener([guard = guard_, path, rid](const std::string& k, const Json* v) {
      std::lock_guard<std::mutex> g(guard->mu);
      if (!guard->app) return;
      Json payload = Json::object();
      payload["path"] = path;
      payload["resourceId"] = rid;
      payload["key"] = k;
      payload["value"] = v ? *v : Json();
      // A null pointer means the key is gone. The payload's value is null in that case too, so
      // exists is what tells a removed key from a stored null.
      payload["exists"] = v != nullptr;
      guard->app->emit("store://change", payload);
    });
    by_path_[key] = rid;
    by_rid_[rid] = std::move(e);
    call.responder->resolve(rid);
    return true;
  }

  std::shared_ptr<Guard> guard_ = std::make_shared<Guard>();
  // Guards both maps and next_rid_.
  std::mutex mu_;
  // Entries stay until the plugin is destroyed, so an id given to a page remains valid and is not
  // reused. by_path_ leads from a normalised path to the same id.
  std::map<long long, Entry> by_rid_;
  std::map<std::string, int> by_path_;
  int next_rid_ = 1;
};

// ---- log ---------------------------------------------------------------------

class LogPlugin : public Plugin {
 public:
  std::string name() const override { return "log"; }
  Result<void> start(App& app) override {
    log::init(app.log_config());
    return {};
  }
  bool handle(App& app, const std::string& command, Invocation& call) override {
    if (command != "log") return false;
    long long n = 0;
    if (!int_arg(call, "level", &n)) return true;
    log::Level level;
    // The range is tested before the cast to int: 4294967297 would otherwise wrap to 1 and pass as
    // a valid level. level is read only after level_from_number has accepted the number.
    if (n < 1 || n > 5 || !log::level_from_number(static_cast<int>(n), &level)) {
      call.responder->reject("unknown log level " + std::to_string(n));
      return true;
    }
    const Json* message = find_arg(call, "message");
    if (!message || !message->is_string()) {
      call.responder->reject("the log message must be a string");
      return true;
    }
    std::string target = "webview";
    // A location is optional, and one of another kind is ignored rather than refused. "app.js:10"
    // makes the target "webview:app.js:10".
    if (const Json* loc = find_arg(call, "location"); loc && loc->is_string()) {
      target += ":" + loc->get<std::string>();
    }
    log::write(level, target, message->get_ref<const std::string&>());
    call.responder->resolve(Json());
    return true;
  }
};

// ---- os ----------------------------------------------------------------------

class OsPlugin : public Plugin {
 public:
  std::string name() const override { return "os"; }
  bool handle(App& app, const std::string& command, Invocation& call) override {
    const OsInfo& os = app.os();
    // Each branch just fills v, and the one resolve at the end answers. An unknown command leaves
    // before that, with the call unanswered.
    Json v;
    if (command == "platform") {
      v = os.platform;
    } else if (command == "os_type") {
      v = os.os_type;
    } else if (command == "family") {
      v = os.family;
    } else if (command == "version") {
      v = os.version;
    } else if (command == "arch") {
      v = os.arch;
    } else if (command == "exe_extension") {
      v = os.exe_extension;
    } else if (command == "locale") {
      // An unknown locale reaches the page as null, not as an empty text.
      v = os.locale ? Json(*os.locale) : Json();
    } else if (command == "double_click_time") {
      v = double_click_time(app);
    } else {
      return false;
    }
    call.responder->resolve(v);
    return true;
  }
};

// ---- app ---------------------------------------------------------------------

class AppPlugin : public Plugin {
 public:
  std::string name() const override { return "app"; }
  bool handle(App& app, const std::string& command, Invocation& call) override {
    if (command == "name") {
      call.responder->resolve(app.context().product_name);
    } else if (command == "version") {
      call.responder->resolve(app.context().version);
    } else if (command == "framework_version") {
      call.responder->resolve(kFrameworkVersion);
    } else {
      return false;
    }
    return true;
  }
};

// ---- event -------------------------------------------------------------------

class EventPlugin : public Plugin {
 public:
  std::string name() const override { return "event"; }
  bool handle(App& app, const std::string& command, Invocation& call) override {
    std::string event;
    if (command == "listen") {
      if (!event_arg(call, &event)) return true;
      // No list of listeners is kept here: listen checks the name and hands out a fresh number,
      // and unlisten checks the name and answers null. The atomic counter keeps the numbers
      // distinct when calls come from several threads.
      call.responder->resolve(next_id_.fetch_add(1));
    } else if (command == "unlisten") {
      if (!event_arg(call, &event)) return true;
      call.responder->resolve(Json());
    } else if (command == "emit") {
      if (!event_arg(call, &event)) return true;
      // An absent payload is sent as null.
      app.emit(event, value_arg(call, "payload"));
      call.responder->resolve(Json());
    } else if (command == "emit_to") {
      // The target is a label, or an object carrying one.
      const Json* t = find_arg(call, "target");
      std::string label;
      // Both "main" and {"label": "main"} address the window main. An object without a text label
      // is refused before the event name is looked at.
      if (t && t->is_string()) {
        label = t->get<std::string>();
      } else if (t && t->is_object() && t->contains("label") && (*t)["label"].is_string()) {
        label = (*t)["label"].get<std::string>();
      } else {
        call.responder->reject("argument target must be a window label");
        return true;
      }
      if (!event_arg(call, &event)) return true;
      app.emit_to(label, event, value_arg(call, "payload"));
      call.responder->resolve(Json());
    } else {
      return false;
    }
    return true;
  }

 private:
  // False means the call has already been rejected, for an empty name as well as for a missing
  // one.
  static bool event_arg(Invocation& call, std::string* event) {
    if (!string_arg(call, "event", event)) return false;
    if (event->empty()) {
      call.responder->reject("the event name is empty");
      return false;
    }
    return true;
  }
  std::atomic<long long> next_id_{1};
};

// ---- single instance ---------------------------------------------------------

class SingleInstancePlugin : public Plugin {
 public:
  explicit SingleInstancePlugin(std::vector<std::string> args) : args_(std::move(args)) {}
  std::string name() const override { return "single-instance"; }
  Result<void> start(App& app) override {
    // Starts as Unguarded, so an outcome that acquire leaves untouched is handled as having no
    // guard.
    SingleInstance::Outcome outcome = SingleInstance::Outcome::Unguarded;
    // Failing to get a socket is no reason to stop the program: start logs a warning and still
    // succeeds.
    auto socket = prepare_single_instance_socket(
        single_instance_socket_place(app.context().identifier, desk_environment()), ::geteuid());
    if (!socket) {
      LOG_WARN("the single-instance guard is not available (", socket.error(), "); going on without it");
      return {};
    }
    // A second launch is how a user opens the program again here (there is no
    // dock icon to click): it is the reopen request, with that launch's
    // arguments, and its window may take the keyboard with its token.
    App* running = &app;
    guard_ = SingleInstance::acquire(*socket, launch_request_from_process(args_),
                                     [running](LaunchRequest request) {
                                       // The request is posted to the app rather than handled
                                       // inside the guard's callback. The inner lambda is mutable
                                       // because the token and arguments are moved out of its copy
                                       // of the request. running is a plain pointer, so the App
                                       // must outlive guard_.
                                       running->post([running, request = std::move(request)]() mutable {
                                         // The token is stored before the reopen event runs, so a
                                         // window shown by that event can already use it.
                                         running->backend().keep_activation_token(
                                             {std::move(request.activation_token), std::move(request.startup_id)});
                                         RunEvent reopen{RunEventType::Reopen};
                                         reopen.args = std::move(request.args);
                                         running->handle_run_event(reopen);
                                       });
                                     },
                                     &outcome);
    switch (outcome) {
      case SingleInstance::Outcome::Secondary:
        // Another instance runs on this desk and has our request: this launch
        // ends here, before any window, tray icon or shortcut exists.
        std::exit(0);
      case SingleInstance::Outcome::Primary:
        break;
      case SingleInstance::Outcome::Unguarded:
        guard_.reset();
        LOG_WARN("the single-instance guard is not available; going on without it");
        break;
    }
    return {};
  }

 private:
  std::vector<std::string> args_;
  // Kept as a member so that the guard lasts as long as the plugin, not just until start returns.
  std::unique_ptr<SingleInstance> guard_;
};

}  // namespace

// This service, the updater and decorum are NamedPlugins: they carry a name and add no commands of
// their own.
std::unique_ptr<Plugin> make_prevent_default_plugin() { return std::make_unique<NamedPlugin>("prevent-default"); }
std::unique_ptr<Plugin> make_log_plugin() { return std::make_unique<LogPlugin>(); }
std::unique_ptr<Plugin> make_single_instance_plugin(std::vector<std::string> args) {
  return std::make_unique<SingleInstancePlugin>(std::move(args));
}
std::unique_ptr<Plugin> make_os_plugin() { return std::make_unique<OsPlugin>(); }
std::unique_ptr<Plugin> make_updater_plugin() { return std::make_unique<NamedPlugin>("updater"); }
std::unique_ptr<Plugin> make_store_plugin() { return std::make_unique<StorePlugin>(); }
std::unique_ptr<Plugin> make_decorum_plugin() { return std::make_unique<NamedPlugin>("decorum"); }
std::unique_ptr<Plugin> make_app_plugin() { return std::make_unique<AppPlugin>(); }
std::unique_ptr<Plugin> make_event_plugin() { return std::make_unique<EventPlugin>(); }

}  // namespace fw
