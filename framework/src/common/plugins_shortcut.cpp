// "global-shortcut": the pages' calls into the global-shortcut service. A page
// registers a combination to hold it (for instance to test that it is free);
// its key events do nothing.
#include "common/plugin_args.h"
#include "framework/app.h"
#include "framework/plugin.h"
#include "framework/shortcuts.h"

namespace fw {

namespace {

using detail::settle;
using detail::string_arg;

class GlobalShortcutPlugin : public Plugin {
 public:
  std::string name() const override { return "global-shortcut"; }
  bool handle(App& app, const std::string& command, Invocation& call) override {
    auto& r = *call.responder;
    if (command == "unregister_all") {
      settle(call, unregister_all_shortcuts(app));
      return true;
    }
    if (command != "register" && command != "unregister" && command != "is_registered") return false;
    std::string text;
    if (!string_arg(call, "shortcut", &text)) return true;
    if (command == "register") {
      settle(call, register_shortcut(app, text));
    } else if (command == "unregister") {
      settle(call, unregister_shortcut(app, text));
    } else if (auto held = is_shortcut_registered(app, text); held) {
      r.resolve(*held);
    } else {
      r.reject(held.error());
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_global_shortcut_plugin() { return std::make_unique<GlobalShortcutPlugin>(); }

}  // namespace fw
