// Global shortcuts on a Wayland desk that gives programs no way to bind keys
// (sway and the other wlroots desks): the user binds the combination in the
// desktop's own settings, and every registration fails with the command to
// bind, so the shortcut window can say so.
#include "gtk/shortcut_service.h"

namespace fw {

namespace {

class UnboundShortcuts : public ShortcutService {
 public:
  explicit UnboundShortcuts(std::string program) : program_(std::move(program)) {}

  Result<void> grab(const Shortcut& s, const ShortcutAction& action) override { return check(s, action); }
  Result<void> check(const Shortcut&, const ShortcutAction& action) const override {
    if (program_.empty()) return fail("this desktop binds its shortcuts itself, and this program's path is unknown");
    return fail(std::string(kShortcutsBoundByDesktop) + shortcut_command_line(program_, action.arguments));
  }
  void ungrab(const Shortcut&) override {}

 private:
  std::string program_;
};

}  // namespace

std::unique_ptr<ShortcutService> make_unbound_shortcuts(std::string program) {
  return std::make_unique<UnboundShortcuts>(std::move(program));
}

}  // namespace fw
