#pragma once
// Framework services ("plugins"). Each is started once, in the order the
// builder registered it, and answers the page commands "plugin:<name>|<cmd>".
#include <memory>
#include <string>
#include <vector>

#include "framework/bridge.h"
#include "framework/result.h"

namespace fw {

class App;

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  // Called once while the application is built, before any window exists.
  // A failed start stops the build with that error.
  virtual Result<void> start(App& app) { (void)app; return {}; }
  // A page command "plugin:<name>|<command>"; false when the command is unknown.
  virtual bool handle(App& app, const std::string& command, Invocation& call) {
    (void)app; (void)command; (void)call;
    return false;
  }
};

// The services the framework ships. Settings are passed by the caller.
std::unique_ptr<Plugin> make_prevent_default_plugin();
std::unique_ptr<Plugin> make_log_plugin();       // uses App::log_config()
// One instance per user and desk (single_instance.h): a second launch hands
// its `args` (without the program's name) and its activation token to the
// running one and ends with status 0; the running one keeps the token for its
// next window (activation.h) and raises Reopen with those arguments.
std::unique_ptr<Plugin> make_single_instance_plugin(std::vector<std::string> args = {});
std::unique_ptr<Plugin> make_os_plugin();
std::unique_ptr<Plugin> make_fs_plugin();
std::unique_ptr<Plugin> make_global_shortcut_plugin();
std::unique_ptr<Plugin> make_dialog_plugin();
std::unique_ptr<Plugin> make_updater_plugin();
std::unique_ptr<Plugin> make_store_plugin();
std::unique_ptr<Plugin> make_clipboard_plugin();
std::unique_ptr<Plugin> make_opener_plugin();
std::unique_ptr<Plugin> make_decorum_plugin();
// Always present: app (name/version), event (emit/emit_to/listen/unlisten).
std::unique_ptr<Plugin> make_app_plugin();
std::unique_ptr<Plugin> make_event_plugin();
// Path helpers, window control and web-view queries of the pages; registered
// by the application like the services above.
std::unique_ptr<Plugin> make_path_plugin();
std::unique_ptr<Plugin> make_window_plugin();
std::unique_ptr<Plugin> make_webview_plugin();

}  // namespace fw
