// Which window may call which command, with the shipped grants.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/access.h"
#include "framework/assets.h"
#include "headless_fixture.h"
#include "shipped_config.h"

namespace {

using fw::Json;

// Runs page calls against an app built with the shipped capabilities and checks which window gets
// which command. The fixture builds the app and opens four windows; from sends a call as a page
// would, and refused recognises the access error, as opposed to a command that ran and failed. The
// tests cover the grants for each label, that a refused call has no effect, and that a foreign
// origin is turned away. A last test checks the rule alone on small hand-made tables, without an
// app.
class Grants : public fwtest::HeadlessApp {
 protected:
  void SetUp() override {
    HeadlessApp::SetUp();
    // The grants, plugins and handler must be in place before build, which makes the app from
    // them.
    ctx_.capabilities = fwtest::shipped_capabilities();
    builder_.plugin(fw::make_window_plugin()).plugin(fw::make_webview_plugin());
    builder_.invoke_handler([](fw::App&, fw::Invocation& call) {
      // Returning false says the command is not this handler's; true means it has been answered.
      if (call.command != "hide_fullscreen_panel") return false;
      call.responder->resolve("done");
      return true;
    });
    ASSERT_TRUE(build());
    for (const char* label : {"main", "toast_panel", "preview_panel_1", "screenshot_panel_7"}) window(label);
  }
  fw::HeadlessBackend::Answer from(const std::string& label, const std::string& cmd, Json args = Json::object()) {
    return page(label, Json{{"cmd", cmd}, {"args", std::move(args)}});
  }
  bool refused(const fw::HeadlessBackend::Answer& a, const std::string& cmd, const std::string& label) {
    // Compares only the beginning of the message (rfind at position 0), so any text after the
    // label does not matter.
    return !a.ok && a.value.is_string() &&
           a.value.get<std::string>().rfind("command " + cmd + " not allowed in window " + label, 0) == 0;
  }
};

TEST_F(Grants, LabelByCommandMatrix) {
  const std::vector<std::string> labels = {"main", "toast_panel", "preview_panel_1", "screenshot_panel_7"};
  struct Case {
    const char* cmd;
    Json args;
    // in_main is the expectation for "main", elsewhere the one for the three panel windows.
    bool in_main;
    bool elsewhere;
  } cases[] = {
      // The application's own commands: open to every page.
      {"hide_fullscreen_panel", Json::object(), true, true},
      // Queries, resizing, click-through, dragging and moving the web view: everywhere.
      {"plugin:window|is_visible", Json::object(), true, true},
      {"plugin:window|scale_factor", Json::object(), true, true},
      {"plugin:window|set_size", {{"value", {{"width", 300}, {"height", 200}}}}, true, true},
      {"plugin:window|set_ignore_cursor_events", {{"value", true}}, true, true},
      {"plugin:window|start_dragging", Json::object(), true, true},
      {"plugin:window|hide", Json::object(), true, true},
      {"plugin:webview|set_webview_position", {{"value", {{"x", 1}, {"y", 2}}}}, true, true},
      {"plugin:webview|webview_size", Json::object(), true, true},
      // The main window's own controls.
      {"plugin:window|minimize", Json::object(), true, false},
      {"plugin:window|center", Json::object(), true, false},
      {"plugin:window|set_focus", Json::object(), true, false},
      {"plugin:window|toggle_maximize", Json::object(), true, false},
      // Refused for every window: the drag-region toggle (denied), moving a
      // window, always on top, window flags.
      {"plugin:window|internal_toggle_maximize", Json::object(), false, false},
      {"plugin:window|set_always_on_top", {{"value", true}}, false, false},
      {"plugin:window|set_position", {{"value", {{"x", 0}, {"y", 0}}}}, false, false},
      {"plugin:window|set_fullscreen", {{"value", true}}, false, false},
      {"plugin:window|destroy", Json::object(), false, false},
      {"plugin:clipboard-manager|read_text", Json::object(), false, false},
      {"plugin:clipboard-manager|write_text", {{"text", "x"}}, false, false},
      {"plugin:webview|set_webview_zoom", Json::object(), false, false},
  };
  // 21 commands from 4 windows make 84 calls on one app, so earlier ones such as hide have already
  // acted on the windows when later ones arrive.
  for (const auto& c : cases) {
    for (const auto& label : labels) {
      const bool expect = label == "main" ? c.in_main : c.elsewhere;
      auto a = from(label, c.cmd, c.args);
      EXPECT_EQ(!refused(a, c.cmd, label), expect) << c.cmd << " from " << label << ": " << a.value.dump();
      // Not being refused is not enough: a granted command with bad arguments would pass the check
      // above, so it must also succeed.
      if (expect) EXPECT_TRUE(a.ok) << c.cmd << " from " << label << ": " << a.value.dump();
    }
  }
}

TEST_F(Grants, RefusedCommandsDoNotRun) {
  // Drops what creating the windows recorded, so the empty list further down speaks for the two
  // refused calls alone.
  hb_->clear_records();
  auto a = from("toast_panel", "plugin:window|minimize");
  EXPECT_TRUE(refused(a, "plugin:window|minimize", "toast_panel")) << a.value.dump();
  auto b = from("main", "plugin:window|set_always_on_top", {{"value", true}});
  EXPECT_TRUE(refused(b, "plugin:window|set_always_on_top", "main")) << b.value.dump();
  EXPECT_TRUE(hb_->ops().empty());
  EXPECT_FALSE(app().get_window("toast_panel")->is_minimized());

  // The same minimise from the main window acts.
  ASSERT_TRUE(from("main", "plugin:window|minimize").ok);
  // Shows that the command does work when granted, so the unchanged panel above is due to the
  // refusal.
  EXPECT_TRUE(app().get_window("main")->is_minimized());
}

TEST_F(Grants, CallsFromAnyOtherOriginAreRefused) {
  for (const char* origin : {"https://evil.example", "", "tovik://localhost.evil.example", "tovik://other"}) {
    // One application command and one granted to all windows: both are open to "main", so only the
    // origin can be the reason for the refusal.
    for (const char* cmd : {"hide_fullscreen_panel", "plugin:window|is_visible"}) {
      std::optional<std::pair<bool, Json>> answer;
      fw::Invocation inv;
      inv.command = cmd;
      inv.window_label = "main";
      inv.origin = origin;
      inv.responder = std::make_shared<fw::Responder>([&](bool ok, const Json& v) { answer.emplace(ok, v); });
      app().handle_invocation(std::move(inv));
      // No queue is run in between, so the answer must have come before handle_invocation
      // returned.
      ASSERT_TRUE(answer) << origin;
      EXPECT_FALSE(answer->first) << origin << " " << cmd;
      EXPECT_EQ(answer->second, Json("calls are accepted only from the application's own pages")) << origin;
    }
  }
}

// The rule itself, on small grant tables.
TEST(AccessRule, WindowPatternsArePlainGlobsAndDenyWins) {
  // Each entry holds a name, window patterns, allowed commands and denied commands.
  fw::Context ctx;
  ctx.capabilities = {
      {"bang", {"!main"}, {"plugin:x|bang"}, {}},
      {"panels", {"preview_panel_*"}, {"plugin:x|panel", "plugin:x|both"}, {}},
      {"all", {"*"}, {"plugin:x|both"}, {"plugin:x|panel"}},
  };
  auto allowed = [&](const std::string& label, const std::string& cmd) {
    fw::Invocation call;
    call.command = cmd;
    call.window_label = label;
    // The page origin is set so that the outcome depends on the grants alone.
    call.origin = fw::kPageOrigin;
    std::string why;
    return fw::detail::access_allowed(ctx, call, &why);
  };
  struct Case {
    const char* label;
    const char* cmd;
    bool allowed;
  } cases[] = {
      {"!main", "plugin:x|bang", true},
      {"main", "plugin:x|bang", false},  // "!" negates nothing
      {"toast_panel", "plugin:x|bang", false},
      {"preview_panel_3", "plugin:x|panel", false},  // denied for "*"
      {"preview_panel_3", "plugin:x|both", true},
      {"preview_panel", "plugin:x|both", true},
      {"main", "plugin:x|other", false},
      {"main", "app_command", true},
  };
  // For "preview_panel_3", the "panels" entry allows plugin:x|panel but "all" denies it, and the
  // denial wins. "preview_panel" lacks the final underscore of "preview_panel_*" and gets
  // plugin:x|both through "*". app_command is in no table and still passes, as grants concern
  // plugin commands.
  for (const auto& c : cases) EXPECT_EQ(allowed(c.label, c.cmd), c.allowed) << c.label << " " << c.cmd;

  fw::Context none;  // no grants at all: nothing of the framework may be called
  fw::Invocation call;
  call.command = "plugin:app|name";
  call.window_label = "main";
  call.origin = fw::kPageOrigin;
  std::string why;
  EXPECT_FALSE(fw::detail::access_allowed(none, call, &why));
  // The reason is compared in full here, while the fixture's refused looks only at how it begins.
  EXPECT_EQ(why, "command plugin:app|name not allowed in window main");
}

}  // namespace
