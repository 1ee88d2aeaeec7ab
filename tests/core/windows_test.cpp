// Start-up windows and panels, their placement, the toast and the dialogs.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "commands/dialog.h"
#include "commands/win.h"
#include "ostrel_nspanel/lib.h"
#include "test_app.h"
#include "utils/store.h"
#include "window/builder.h"
#include "window/control.h"
#include "window/panel.h"

namespace {
using tovik_test::HeadlessRun;
namespace win = vr_screenshot_lib::commands::win;
namespace control = vr_screenshot_lib::window::control;
namespace store = vr_screenshot_lib::utils::store;

using tovik_test::monitor;

// Monitor 1 (primary, Retina) at the origin and monitor 11 to its right.
std::vector<fw::Monitor> two_monitors() {
  // The ids are chosen so that one is the beginning of the other, which exposes any loose matching
  // of labels. The scale of 2 does not enter the sizes expected below: a full-screen panel on
  // monitor 1 is still 1920 wide.
  return {monitor(1, 0, 0, 1920, 1080, true, 2), monitor(11, 1920, 0, 1440, 900, false)};
}

// The monitors are set after the application is built but before its loop runs, so that set-up
// finds them when it creates the panels. A failed build ends this function without calling the
// body.
void run_with(const std::string& tag, std::vector<fw::Monitor> monitors,
              const std::function<void(fw::App&, fw::HeadlessBackend&)>& body) {
  HeadlessRun run(tovik_test::make_temp_dir(tag));
  ASSERT_TRUE(run.app);
  run.backend->set_monitors(std::move(monitors));
  run.run(body);
}

// Returns copies in the order recorded, so they stay valid after clear_records.
std::vector<fw::HeadlessOp> ops_named(const fw::HeadlessBackend& b, const std::string& label, const std::string& op) {
  std::vector<fw::HeadlessOp> out;
  for (const auto& o : b.ops())
    if (o.label == label && o.op == op) out.push_back(o);
  return out;
}

// An empty result means that the window was not moved since the records were last cleared, which
// its current position could not tell.
std::optional<fw::Position> last_position(const fw::HeadlessBackend& b, const std::string& label) {
  auto ops = ops_named(b, label, "set_position");
  if (ops.empty()) return std::nullopt;
  return fw::Position{ops.back().detail["x"].get<double>(), ops.back().detail["y"].get<double>()};
}

// Gives the receiving labels in the order sent; the payload has to be read from b.events().
std::vector<std::string> events_named(const fw::HeadlessBackend& b, const std::string& event) {
  std::vector<std::string> out;
  for (const auto& e : b.events())
    if (e.event == event) out.push_back(e.label);
  return out;
}

// Gives false for a label without a window as well as for a hidden one.
bool visible(fw::App& app, const std::string& label) {
  auto w = app.get_window(label);
  return w && w->is_visible();
}

TEST(WindowCreate, BuildsPerMonitorPanelsInListOrderThenTheFixedWindows) {
  run_with("order", two_monitors(), [](fw::App& app, fw::HeadlessBackend& b) {
    std::vector<std::string> created;
    // The main window is left out because only the windows made for monitors and the fixed ones
    // are compared.
    for (const auto& o : b.ops())
      if (o.op == "create" && o.label != "main") created.push_back(o.label);
    EXPECT_EQ(created, (std::vector<std::string>{
                           "dialog_panel_1", "screenshot_panel_1", "screen_recording_panel_1", "preview_panel_1",
                           "dialog_panel_11", "screenshot_panel_11", "screen_recording_panel_11", "shortcut_window",
                           "about_window", "toast_panel", "save_window", "more_setting_window",
                           "recorder_bar_panel", "video_crop_window", "mobile_wrap_window"}));
    // The preview panel exists for the primary monitor only, so monitor 11 gets three panels where
    // monitor 1 gets four.
    EXPECT_EQ(app.get_window("preview_panel_11"), nullptr);
    auto ids = store::get_store_value(app, "screen_ids", fw::Json());
    ASSERT_TRUE(ids);
    EXPECT_EQ(*ids, fw::Json::parse("[1, 11]"));
  });
}

TEST(WindowCreate, NoMonitorsLeavesOnlyTheFixedWindows) {
  run_with("none", {}, [](fw::App& app, fw::HeadlessBackend& b) {
    EXPECT_EQ(app.windows().size(), 9u);  // the eight fixed windows and main
    // The default passed is null, so an empty array here proves that the key was written even
    // without monitors.
    EXPECT_EQ(*store::get_store_value(app, "screen_ids", fw::Json()), fw::Json::array());
  });
}

TEST(WindowCreate, GeometryAndVisibilityAfterStartUp) {
  run_with("geometry", two_monitors(), [](fw::App& app, fw::HeadlessBackend& b) {
    struct Case {
      const char* label;
      double x, y, width, height;
    } cases[] = {
        // The full-screen panels are one point taller and one point higher than their monitor.
        {"screenshot_panel_11", 1920, -1, 1440, 901},
        {"screen_recording_panel_1", 0, -1, 1920, 1081},
        {"dialog_panel_1", 750, 340, 420, 240},
        {"dialog_panel_11", 2430, 250, 420, 240},
        {"preview_panel_1", 320, 180.5, 1280, 720},
    };
    // A dialog is centred across and stands 80 points above the middle. On monitor 11 x is 1920 +
    // (1440 - 420) / 2 = 2430 and y is (900 - 240) / 2 - 80 = 250. The same sum for monitor 1
    // gives 750 and 340.
    for (const auto& c : cases) {
      auto w = app.get_window(c.label);
      ASSERT_NE(w, nullptr) << c.label;
      EXPECT_EQ(w->outer_position().x, c.x) << c.label;
      EXPECT_EQ(w->outer_position().y, c.y) << c.label;
      EXPECT_EQ(w->inner_size().width, c.width) << c.label;
      EXPECT_EQ(w->inner_size().height, c.height) << c.label;
    }
    for (const char* hidden : {"screenshot_panel_1", "screen_recording_panel_11", "dialog_panel_1", "toast_panel",
                               "recorder_bar_panel", "preview_panel_1", "shortcut_window", "about_window",
                               "save_window", "more_setting_window", "video_crop_window"})
      EXPECT_FALSE(visible(app, hidden)) << hidden;
    EXPECT_TRUE(visible(app, "mobile_wrap_window"));
    // Visible but with a width of 0, so this window counts as shown without covering anything.
    EXPECT_EQ(app.get_window("mobile_wrap_window")->inner_size().width, 0);

    // The panel object holds the level, style and behaviour that were set, while the operations
    // below show what reached the backend.
    auto panel = ostrel_nspanel::get_webview_panel(app, "screenshot_panel_1");
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->level(), 999);
    EXPECT_EQ(panel->style_mask(), 128u);
    EXPECT_EQ(panel->collection_behaviour(), 273u);
    EXPECT_TRUE(panel->tracks_mouse());
    EXPECT_FALSE(ops_named(b, "screenshot_panel_1", "set_always_on_top").empty());
    EXPECT_FALSE(ops_named(b, "dialog_panel_1", "set_visible_on_all_workspaces").empty());
    // The trim window draws its title strip; its close button stands over it.
    auto inset = ops_named(b, "video_crop_window", "set_window_buttons_inset");
    ASSERT_EQ(inset.size(), 1u);
    EXPECT_EQ(inset[0].detail, (fw::Json{{"x", 16}, {"y", 24}}));
    // Ordinary windows are no panels.
    EXPECT_FALSE(ostrel_nspanel::get_webview_panel(app, "preview_panel_1"));
  });
}

TEST(MainWindow, LosesTheFrameAndGetsRoundedCorners) {
  run_with("main-look", two_monitors(), [](fw::App& app, fw::HeadlessBackend& b) {
    auto main = app.get_window("main");
    ASSERT_TRUE(main);
    auto decorated = ops_named(b, "main", "set_decorated");
    ASSERT_FALSE(decorated.empty());
    // The last operation counts, since the frame may be set more than once during start-up.
    EXPECT_EQ(decorated.back().detail["on"], false);
    EXPECT_EQ(main->corner_radius(), 12);
  });
}

TEST(SettingsWindows, DrawNoFrameOfTheirOwnAndKeepTheirSize) {
  run_with("settings-look", two_monitors(), [](fw::App& app, fw::HeadlessBackend&) {
    struct Case {
      const char* label;
      double width, height;
    } cases[] = {
        {"shortcut_window", 420, 220},
        {"save_window", 420, 260},
        {"more_setting_window", 420, 212},
        {"about_window", 420, 260},
    };
    // Both flags are read from the description the window was made with, while radius and size
    // come from the live window.
    for (const auto& c : cases) {
      auto w = app.get_window(c.label);
      ASSERT_NE(w, nullptr) << c.label;
      EXPECT_FALSE(w->desc().decorations) << c.label << ": the page draws its title bar and close button";
      EXPECT_FALSE(w->desc().resizable) << c.label;
      EXPECT_EQ(w->corner_radius(), 16) << c.label;
      EXPECT_EQ(w->inner_size().width, c.width) << c.label;
      EXPECT_EQ(w->inner_size().height, c.height) << c.label;
    }
    // The trim window keeps the frame with its traffic-light buttons.
    EXPECT_TRUE(app.get_window("video_crop_window")->desc().decorations);
  });
}

TEST(PanelRegistry, ReplacesByLabelKeepsEntriesOnInitAndNamesMissingPanels) {
  run_with("registry", two_monitors(), [](fw::App& app, fw::HeadlessBackend& b) {
    auto missing = ostrel_nspanel::get_webview_panel(app, "never_built");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "PanelNotFound");

    auto manager = app.state<ostrel_nspanel::WebviewPanelManager>();
    ASSERT_NE(manager, nullptr);
    const auto before = manager->size();
    // A second init must keep the manager and its entries; a fresh one would lose the panels that
    // start-up registered.
    ostrel_nspanel::init(app);
    EXPECT_EQ(app.state<ostrel_nspanel::WebviewPanelManager>(), manager);
    EXPECT_EQ(manager->size(), before);

    // A second conversion under the same label replaces the first.
    auto preview = app.get_window("preview_panel_1");
    auto about = app.get_window("about_window");
    // The two inserts use different windows, so the lookup below shows which one stayed, and the
    // size grows by one and not by two.
    manager->insert("twice", ostrel_nspanel::RawNSPanel::from_window(preview));
    manager->insert("twice", ostrel_nspanel::RawNSPanel::from_window(about));
    EXPECT_EQ(manager->size(), before + 1);
    EXPECT_EQ(ostrel_nspanel::get_webview_panel(app, "twice")->window(), about);

    // The dereference takes the panel out of the result. Ordering it out hides the window, and the
    // same panel object reports this at once.
    auto panel = *ostrel_nspanel::get_webview_panel(app, "recorder_bar_panel");
    panel.show();
    EXPECT_TRUE(panel.is_visible());
    panel.order_out();
    EXPECT_FALSE(panel.is_visible());
  });
}

TEST(ShowMultiScreenPanel, PlacesOnTheMonitorNamedExactlyByTheLabel) {
  run_with("multi", two_monitors(), [](fw::App& app, fw::HeadlessBackend& b) {
    // A panel whose id names no monitor keeps its place.
    auto stray = app.create_window(fw::WindowDesc{.label = "dialog_panel_7", .url = "/dialog.html"});
    ASSERT_TRUE(stray);
    // Made a panel by hand, because start-up creates dialogs only for monitors in the list and 7
    // is not among them.
    vr_screenshot_lib::window::panel::transform_webview_window_to_panel(app, *stray, true, 420, 240);

    struct Case {
      const char* label;
      const char* mode;
      std::optional<fw::Position> place;
    } cases[] = {
        {"screenshot_panel_11", "fullscreen", fw::Position{1920, -1}},
        {"screenshot_panel_1", "fullscreen", fw::Position{0, -1}},
        {"dialog_panel_1", "dialog", fw::Position{750, 339}},
        {"dialog_panel_11", "dialog", fw::Position{2430, 249}},
        {"dialog_panel_7", "dialog", std::nullopt},
    };
    // Showing a dialog puts it one point higher than start-up did: 340 becomes 339 and 250 becomes
    // 249. Full-screen panels keep the y of -1, and the id 11 must not be taken for monitor 1.
    for (const auto& c : cases) {
      b.clear_records();
      ASSERT_TRUE(control::show_multi_screen_panel(app, c.label, c.mode)) << c.label;
      auto pos = last_position(b, c.label);
      ASSERT_EQ(pos.has_value(), c.place.has_value()) << c.label;
      if (pos) {
        EXPECT_EQ(pos->x, c.place->x) << c.label;
        EXPECT_EQ(pos->y, c.place->y) << c.label;
      }
      EXPECT_TRUE(visible(app, c.label)) << c.label;
      EXPECT_FALSE(ops_named(b, c.label, "set_focus").empty()) << c.label;
      // Beyond any move, exactly two operations are allowed, the show and the focus. One more
      // operation, on this window or on another, breaks the sum.
      EXPECT_EQ(b.ops().size(), ops_named(b, c.label, "set_position").size() + 2) << "only " << c.label << " moved";
    }
    EXPECT_EQ(control::show_multi_screen_panel(app, "screenshot_panel_2", "fullscreen").error(),
              "未找到screenshot_panel_2窗口");
    // The about window exists but was never made a panel, so the panel functions report it as not
    // found.
    EXPECT_EQ(control::show_panel(app, "about_window").error(), "未找到about_window面板");
    EXPECT_EQ(control::has_show_window(app, "about_window").error(), "未找到面板");
    // The result is dereferenced because the call can succeed and still answer false. The first
    // panel was shown in the loop above, the second was not.
    EXPECT_TRUE(*control::has_show_window(app, "screenshot_panel_1"));
    EXPECT_FALSE(*control::has_show_window(app, "screen_recording_panel_1"));
  });
}

TEST(HidePanel, OrdersOutOnTheMainThreadAfterReturning) {
  run_with("hide", two_monitors(), [](fw::App& app, fw::HeadlessBackend& b) {
    ASSERT_TRUE(control::show_panel(app, "recorder_bar_panel"));
    win::hide_panel(app, "recorder_bar_panel");
    // Hiding is only queued by the call, so the panel is still visible until the main thread has
    // run its pending work.
    EXPECT_TRUE(visible(app, "recorder_bar_panel"));
    b.run_until_idle();
    EXPECT_FALSE(visible(app, "recorder_bar_panel"));
  });
}

TEST(HideFullscreenPanel, HidesTheKindAndShowsMainOnlyWithoutAFlag) {
  struct Case {
    const char* panel_type;
    const char* flag;
    fw::Json show_main_key;
    const char* prefix;
    const char* event;  // sent to each panel first, or none
    bool main_shown;
  } cases[] = {
      {"screenshot", "", true, "screenshot_panel_", "screenshot_clear", true},
      {"screenshot", "stop_inactivation", true, "screenshot_panel_", "screenshot_clear", false},
      {"screen_recording", "", false, "screen_recording_panel_", nullptr, false},
      {"anything", "", "true", "screen_recording_panel_", nullptr, false},  // not a boolean: ignored
  };
  run_with("hidefull", two_monitors(), [&](fw::App& app, fw::HeadlessBackend& b) {
    // Only the type "screenshot" selects the screenshot panels and sends them an event; the other
    // two types go to the recording panels. Main returns when the key is true and no flag is
    // given, so "stop_inactivation" holds it back in the second case.
    for (const auto& c : cases) {
      const std::string p = c.prefix;
      for (const char* id : {"1", "11"}) ASSERT_TRUE(control::show_multi_screen_panel(app, p + id, "fullscreen"));
      // Set again for each case, because the call turns a stored boolean back to false.
      store::set_store_value(app, "fullscreen_closed_show_main_window", c.show_main_key);
      app.get_window("main")->hide();
      b.clear_records();
      EXPECT_TRUE(win::hide_fullscreen_panel(app, c.panel_type, c.flag)) << c.panel_type;
      EXPECT_FALSE(visible(app, p + "1")) << c.panel_type;
      EXPECT_FALSE(visible(app, p + "11")) << c.panel_type;
      auto sent = c.event ? events_named(b, c.event) : std::vector<std::string>{};
      const std::vector<std::string> expected =
          c.event ? std::vector<std::string>{p + "1", p + "11"} : std::vector<std::string>{};
      EXPECT_EQ(sent, expected);
      // No event may go out besides the one for each panel, so the recording cases must send none.
      EXPECT_EQ(b.events().size(), sent.size()) << c.panel_type;
      EXPECT_EQ(visible(app, "main"), c.main_shown) << c.panel_type << " " << c.flag;
      auto key = store::get_store_value(app, "fullscreen_closed_show_main_window", fw::Json());
      // The reset is checked for booleans only. It also applies in the second case, where the flag
      // kept main hidden.
      if (c.show_main_key.is_boolean()) {
        EXPECT_EQ(*key, fw::Json(false)) << c.panel_type;
      }
    }
    // Ids of the wrong type are skipped.
    store::set_store_value(app, "screen_ids", fw::Json::parse(R"(["1", 11])"));
    // The text "1" in the id list is not a number, so panel 1 is passed over and stays visible
    // after the call.
    ASSERT_TRUE(control::show_multi_screen_panel(app, "screenshot_panel_1", "fullscreen"));
    ASSERT_TRUE(win::hide_fullscreen_panel(app, "screenshot", ""));
    EXPECT_TRUE(visible(app, "screenshot_panel_1"));
  });
}

TEST(ShowWindow, ShortcutWindowClearsTheConflictTipOnceAndAlwaysRefreshes) {
  run_with("showwin", two_monitors(), [](fw::App& app, fw::HeadlessBackend& b) {
    store::set_store_value(app, "show_shortcut_conflict_tip", true);
    // Picks out just the two events of interest, in the order sent, and leaves any others aside.
    auto sent = [&] {
      std::vector<std::string> out;
      for (const auto& e : b.events())
        if (e.event == "close_shortcut_conflict_tip" || e.event == "refresh") out.push_back(e.label + ":" + e.event);
      return out;
    };
    b.clear_records();
    ASSERT_TRUE(win::show_window(app, "shortcut_window"));
    EXPECT_EQ(sent(), (std::vector<std::string>{"main:close_shortcut_conflict_tip", "shortcut_window:refresh"}));
    EXPECT_EQ(*store::get_store_value(app, "show_shortcut_conflict_tip", fw::Json()), fw::Json(false));
    EXPECT_TRUE(app.get_window("shortcut_window")->is_focused());
    b.clear_records();
    ASSERT_TRUE(win::show_window(app, "shortcut_window"));
    // The first call stored false, so the second has no tip to close and sends only the refresh.
    EXPECT_EQ(sent(), (std::vector<std::string>{"shortcut_window:refresh"}));

    // A value that is not a boolean counts as no tip here, whereas the tray step reads the same
    // "yes" as true.
    store::set_store_value(app, "show_shortcut_conflict_tip", "yes");
    b.clear_records();
    ASSERT_TRUE(win::show_window(app, "shortcut_window"));
    EXPECT_EQ(sent(), (std::vector<std::string>{"shortcut_window:refresh"}));

    b.clear_records();
    ASSERT_TRUE(win::show_window(app, "video_crop_window"));
    EXPECT_FALSE(ops_named(b, "video_crop_window", "center").empty());
    EXPECT_FALSE(ops_named(b, "video_crop_window", "set_always_on_top").empty());
    EXPECT_EQ(win::show_window(app, "nowhere").error(), "未找到nowhere窗口");
  });
}

TEST(Toast, ShownNearTheTopOfTheNamedMonitorWithoutTakingFocus) {
  struct Case {
    const char* monitor_id;
    std::optional<fw::Position> place;
  } cases[] = {
      {"primary", fw::Position{810, 150}},
      {"1", fw::Position{810, 150}},  // not monitor 11
      {"11", fw::Position{2490, 150}},
      {"", std::nullopt},
      {"111", std::nullopt},
  };
  run_with("toast", two_monitors(), [&](fw::App& app, fw::HeadlessBackend& b) {
    // The toast is centred across its monitor, 150 points from the top. On monitor 1 the x of 810
    // leaves 300 points for the toast, and monitor 11 gives 1920 + (1440 - 300) / 2 = 2490. An id
    // that names no monitor shows nothing.
    for (const auto& c : cases) {
      // Hidden before each case, so that being visible afterwards can only come from this call.
      app.get_window("toast_panel")->hide();
      b.clear_records();
      win::show_toast_window(app, "success", "已复制到剪贴板", c.monitor_id);
      // The placing and the event are looked at after the queued work has run, as the call may
      // return before them.
      b.run_until_idle();
      auto pos = last_position(b, "toast_panel");
      ASSERT_EQ(pos.has_value(), c.place.has_value()) << c.monitor_id;
      EXPECT_EQ(visible(app, "toast_panel"), c.place.has_value()) << c.monitor_id;
      if (!pos) {
        EXPECT_TRUE(b.events().empty());
        continue;
      }
      EXPECT_EQ(pos->x, c.place->x) << c.monitor_id;
      EXPECT_EQ(pos->y, c.place->y) << c.monitor_id;
      // Taking the focus would interrupt whatever the user is typing in.
      EXPECT_TRUE(ops_named(b, "toast_panel", "set_focus").empty()) << c.monitor_id;
      ASSERT_EQ(b.events().size(), 1u);
      EXPECT_EQ(b.events()[0].label, "toast_panel");
      EXPECT_EQ(b.events()[0].payload, fw::Json::parse(R"({"toastType":"success","message":"已复制到剪贴板"})"));
    }
  });
  // Monitor 11 listed first: "1" must still pick monitor 1.
  run_with("toast1440", {monitor(11, 0, 0, 1440, 900, true), monitor(1, 1440, 0, 1920, 1080, false)},
           [](fw::App& app, fw::HeadlessBackend& b) {
             // With the origins exchanged, monitor 11 gives (1440 - 300) / 2 = 570 and monitor 1
             // gives 1440 + 810 = 2250. Taking the first id that begins with "1" would give 570
             // both times.
             for (auto [id, x] : {std::pair{"11", 570.0}, std::pair{"1", 2250.0}}) {
               b.clear_records();
               win::show_toast_window(app, "warning", "w", id);
               b.run_until_idle();
               auto pos = last_position(b, "toast_panel");
               ASSERT_TRUE(pos) << id;
               EXPECT_EQ(pos->x, x) << id;
               EXPECT_EQ(pos->y, 150) << id;
             }
           });
}

TEST(Dialog, OpensOnItsMonitorAndHidesOnFocusLossUnlessPinned) {
  run_with("dialog", two_monitors(), [](fw::App& app, fw::HeadlessBackend& b) {
    namespace dialog = vr_screenshot_lib::commands::dialog;
    // Hands the event straight to the application and then runs the queued work, so the effects
    // can be checked as soon as this returns.
    auto lose_focus = [&](const std::string& label) {
      fw::WindowEvent e{fw::WindowEventType::Focused};
      e.focused = false;
      app.handle_window_event(*app.get_window(label), e);
      b.run_until_idle();
    };
    b.clear_records();
    ASSERT_TRUE(dialog::open_dialog_event(app, "qrcode", "", "11", "[]"));
    ASSERT_EQ(events_named(b, "dialog_data"), std::vector<std::string>{"dialog_panel_11"});
    EXPECT_EQ(b.events()[0].payload["label"], "dialog_panel_11");
    EXPECT_EQ(b.events()[0].payload["qrcodeList"], "[]");
    EXPECT_TRUE(visible(app, "dialog_panel_11"));
    EXPECT_EQ(last_position(b, "dialog_panel_11")->x, 2430);
    // One point above the 250 of start-up, as with other dialogs shown on a monitor.
    EXPECT_EQ(last_position(b, "dialog_panel_11")->y, 249);

    // The page grew the dialog; losing focus restores its size, clears and hides it.
    app.get_window("dialog_panel_11")->set_size({420, 600});
    b.clear_records();
    lose_focus("dialog_panel_11");
    EXPECT_FALSE(visible(app, "dialog_panel_11"));
    EXPECT_EQ(events_named(b, "dialog_clear"), std::vector<std::string>{"dialog_panel_11"});
    // The page had made it 600 high; the next opening has to start from the original 240.
    EXPECT_EQ(app.get_window("dialog_panel_11")->inner_size().height, 240);

    // Gaining focus is ignored; a pinned dialog stays as it is.
    ASSERT_TRUE(dialog::open_dialog_event(app, "ai", "data:image/png;base64,AA", "1", "[]"));
    fw::WindowEvent gained{fw::WindowEventType::Focused};
    gained.focused = true;
    app.handle_window_event(*app.get_window("dialog_panel_1"), gained);
    EXPECT_TRUE(visible(app, "dialog_panel_1"));
    // The pin is a store key made of the panel's label and "_isToped", so it holds for this one
    // dialog.
    store::set_store_value(app, "dialog_panel_1_isToped", true);
    b.clear_records();
    lose_focus("dialog_panel_1");
    // Hiding a pinned dialog succeeds without doing anything: it stays visible, gets no clear
    // event and keeps its size. A label without a panel is an error instead.
    ASSERT_TRUE(win::hide_dialog_window(app, "dialog_panel_1"));
    EXPECT_TRUE(visible(app, "dialog_panel_1"));
    EXPECT_TRUE(events_named(b, "dialog_clear").empty());
    EXPECT_TRUE(ops_named(b, "dialog_panel_1", "set_size").empty());

    EXPECT_EQ(win::hide_dialog_window(app, "dialog_panel_3").error(), "未找到面板");
  });
}

}  // namespace

TEST(ChooseWrapWindow, RebuiltOnEveryRequestWithOneHolderOfTheLabel) {
  // One scale for the whole desk, as on X11.
  const std::vector<fw::Monitor> desk = {monitor(1, 0, 0, 1920, 1080, true), monitor(11, 1920, 0, 1440, 900, false)};
  run_with("chooser", desk, [desk](fw::App& app, fw::HeadlessBackend& b) {
    namespace builder = vr_screenshot_lib::window::builder;
    // Start-up must not have created it, otherwise the first request below would already be a
    // rebuild.
    ASSERT_EQ(app.get_window("choose_wrap_window"), nullptr) << "built on request only";
    auto first = builder::build_choose_wrap_window(app);
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE((*first)->is_visible());
    EXPECT_EQ((*first)->inner_size().width, 1096);
    EXPECT_EQ((*first)->inner_size().height, 604);
    // No pointer known: centred on the primary monitor (1920 x 1080 at the origin).
    auto pos = last_position(b, "choose_wrap_window");
    ASSERT_TRUE(pos);
    // 548 and 302 are half of the window's 1096 by 604, so the expected corner is 412, 238.
    EXPECT_EQ(pos->x, 1920 / 2 - 548);
    EXPECT_EQ(pos->y, 1080 / 2 - 302);
    EXPECT_FALSE((*first)->desc().decorations) << "the page draws its own title bar and close button";

    // With the pointer on the second monitor, centred on that one, its origin
    // included.
    b.set_cursor_position(fw::PointerPosition{1920 + 700, 300});
    auto second = builder::build_choose_wrap_window(app);
    pos = last_position(b, "choose_wrap_window");
    ASSERT_TRUE(pos);
    const auto m2 = desk[1];
    EXPECT_EQ(pos->x, m2.x + m2.width / 2.0 - 548);
    EXPECT_EQ(pos->y, m2.y + m2.height / 2.0 - 302);
    ASSERT_TRUE(second) << second.error();
    int choosers = 0;
    for (auto& w : app.windows()) choosers += w->label() == "choose_wrap_window";
    EXPECT_EQ(choosers, 1);
    // The first window is still held by this test, so the new one cannot have its address and the
    // comparison does prove a rebuild.
    EXPECT_NE(app.get_window("choose_wrap_window"), *first);
  });
}
