// Which page may call which command. The application's own commands are open
// to every embedded page; a framework command ("plugin:<name>|<cmd>") needs a
// grant of a capability whose window pattern matches the calling window, and
// no deny entry of a capability matching that window.
#include "common/access.h"

#include <algorithm>

#include "framework/assets.h"
#include "framework/window.h"

namespace fw::detail {

namespace {

bool applies_to(const Capability& cap, const std::string& label) {
  return std::any_of(cap.windows.begin(), cap.windows.end(),
                     [&](const std::string& pattern) { return glob_match(pattern, label); });
}

bool names(const std::vector<std::string>& commands, const std::string& command) {
  return std::find(commands.begin(), commands.end(), command) != commands.end();
}

}  // namespace

bool access_allowed(const Context& ctx, const Invocation& call, std::string* why) {
  auto refuse = [&](std::string text) {
    if (why) *why = std::move(text);
    return false;
  };
  if (call.origin != kPageOrigin) return refuse("calls are accepted only from the application's own pages");
  static constexpr std::string_view kPrefix = "plugin:";
  if (call.command.compare(0, kPrefix.size(), kPrefix) != 0) return true;

  const std::string& label = call.window_label;
  for (const auto& cap : ctx.capabilities) {
    if (applies_to(cap, label) && names(cap.denied, call.command))
      return refuse("command " + call.command + " not allowed in window " + label + " (denied by " +
                    cap.identifier + ")");
  }
  for (const auto& cap : ctx.capabilities) {
    if (applies_to(cap, label) && names(cap.permissions, call.command)) return true;
  }
  return refuse("command " + call.command + " not allowed in window " + label);
}

}  // namespace fw::detail
