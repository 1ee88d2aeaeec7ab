// Opening addresses and files with the user's default applications
// ("plugin:opener|..."), within the opener and path scopes.
#include <filesystem>
#include <system_error>

#include "common/plugin_args.h"
#include "framework/app.h"
#include "framework/opener.h"
#include "framework/plugin.h"
#include "framework/scope.h"

namespace fw {

namespace {

using detail::settle;

// Handles three page commands, and each passes its address or path through a scope check before
// anything reaches the desktop. Addresses are matched against opener_urls, files to open against
// open_path_allow, and entries to reveal against fs_allow and fs_deny. A true return means the
// command was recognised, refusals included; false leaves an unknown command unanswered.
class OpenerPlugin : public Plugin {
 public:
  std::string name() const override { return "opener"; }

  bool handle(App& app, const std::string& command, Invocation& call) override {
    const Scopes& scopes = app.context().scopes;
    if (command == "open_url") {
      std::string url;
      if (!detail::string_arg(call, "url", &url)) return true;
      if (!url_allowed(scopes.opener_urls, url)) {
        call.responder->reject("not allowed to open the address " + url);
        return true;
      }
      settle(call, open_with_default(app, url));
    } else if (command == "open_path") {
      std::string path;
      if (!detail::string_arg(call, "path", &path)) return true;
      // Later steps use the path that check returns, while the messages quote the text the page
      // sent.
      auto checked = PathScope(scopes.open_path_allow, {}, app.paths()).check(path);
      if (!checked) {
        call.responder->reject(checked.error());
        return true;
      }
      // Only a file is handed to its application: a folder (or anything else)
      // in the scope is refused.
      std::error_code ec;
      // Symbolic links are followed here, so a link to a file can be opened and a link to a folder
      // is refused below. The error_code form keeps a failed lookup from throwing.
      const auto status = std::filesystem::status(*checked, ec);
      if (!std::filesystem::exists(status)) {
        call.responder->reject("cannot open " + path + ": no such file or folder");
        return true;
      }
      if (!std::filesystem::is_regular_file(status)) {
        call.responder->reject("cannot open " + path + ": it is not a file");
        return true;
      }
      settle(call, open_file_with_default(app, checked->string()));
    } else if (command == "reveal_item_in_dir") {
      // One path, or a list of them (every one must be in the file scope).
      std::vector<std::string> paths;
      // When paths is absent or not an array, the single path argument is read instead.
      if (const Json* list = detail::find_arg(call, "paths"); list && list->is_array()) {
        for (const auto& p : *list) {
          if (!p.is_string()) {
            call.responder->reject("argument paths must be a list of strings");
            return true;
          }
          paths.push_back(p.get<std::string>());
        }
      } else {
        std::string path;
        if (!detail::string_arg(call, "path", &path)) return true;
        paths.push_back(path);
      }
      if (paths.empty()) {
        call.responder->reject("no path to reveal");
        return true;
      }
      const PathScope scope(scopes.fs_allow, scopes.fs_deny, app.paths());
      // Every path is checked before the first is revealed, so one refusal leaves the file manager
      // untouched.
      std::vector<std::string> checked;
      for (const auto& p : paths) {
        auto c = scope.check_entry(p);
        if (!c) {
          call.responder->reject(c.error());
          return true;
        }
        std::error_code ec;
        // The entry itself is examined, not what it points to, so a dangling link can still be
        // revealed.
        if (!std::filesystem::exists(std::filesystem::symlink_status(*c, ec))) {
          call.responder->reject("cannot reveal " + p + ": no such file or folder");
          return true;
        }
        checked.push_back(c->string());
      }
      // The first failure ends the loop, but entries already revealed stay shown.
      for (const auto& p : checked) {
        auto r = reveal_in_file_manager(app, p);
        if (!r) {
          call.responder->reject(r.error());
          return true;
        }
      }
      call.responder->resolve(Json());
    } else {
      return false;
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_opener_plugin() { return std::make_unique<OpenerPlugin>(); }

}  // namespace fw
