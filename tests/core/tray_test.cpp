// The tray and its menu, the application menu, launch at login and the way
// out, on the headless backend.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "commands/screenshot_shortcut.h"
#include "commands/system.h"
#include "commands/win.h"
#include "framework/log.h"
#include "framework/store.h"
#include "framework/tray.h"
#include "lib/settings.h"
#include "lib/state.h"
#include "lib/texts.h"
#include "setup/tray.h"
#include "recording_fixture.h"
#include "test_app.h"
#include "utils/recording/recording.h"
#include "utils/store.h"

namespace {
namespace fs = std::filesystem;
using Body = std::function<void(fw::App&, fw::HeadlessBackend&)>;
using namespace vr_screenshot_lib;
using vr_screenshot_lib::SharedAppState;

// One start of the program over a store written beforehand.
struct TrayRun {
  // Each TrayRun has its own folder, shared by the store written beforehand, the application and
  // the files read back afterwards.
  fs::path root = tovik_test::make_temp_dir("tray");
  // Stays -1 until the loop has returned, so a check for 0 also proves that the run took place.
  int code = -1;

  // Call this before the run: the text is on disk when the statement ends, and the application
  // then starts over it.
  void write_store(const fw::Json& values) {
    fs::create_directories(root / "data");
    std::ofstream(root / "data" / "store.json") << values.dump();
  }
  // `before` scripts the backend before set-up runs.
  void operator()(const std::function<void(fw::HeadlessBackend&)>& before, const Body& body) {
    fw::log::reset_for_tests();
    {
      // The inner block destroys the application before the stores are closed, so disk_store() is
      // meant for use after the whole call.
      tovik_test::HeadlessRun run(root);
      ASSERT_TRUE(run.app);
      if (before) before(*run.backend);
      code = run.run(body);
    }
    fw::Store::close_all_for_tests();
  }
  // Reads the file afresh at each call, so it also works from inside a running body. A file that
  // does not exist reads as an empty string.
  std::string log() const { return tovik_test::read_file(root / "data" / "logs" / "TovikAI截图.log"); }
  fw::Json disk_store() const { return fw::Json::parse(tovik_test::read_file(root / "data" / "store.json")); }
};

// Looks at the top level of the tray menu only. A null result means that there is no tray or no
// such item, and accelerator_text turns it into "none".
std::shared_ptr<fw::MenuItem> tray_item(fw::HeadlessBackend& b, const std::string& id) {
  auto tray = b.tray();
  if (!tray) return nullptr;
  for (auto& item : tray->menu)
    if (item->id() == id) return item;
  return nullptr;
}

std::string accelerator_text(const std::shared_ptr<fw::MenuItem>& item) {
  auto a = item ? item->accelerator() : std::nullopt;
  return a ? a->text() : "none";
}

// Counts since the last clear_records, so callers clear first when they expect an exact number.
int events_named(fw::HeadlessBackend& b, const std::string& label, const std::string& event) {
  int n = 0;
  for (const auto& e : b.events()) n += e.label == label && e.event == event;
  return n;
}

// Keeps the order in which the backend recorded the operations, so a test can check the sequence
// as well as the set.
std::vector<std::string> ops_on(fw::HeadlessBackend& b, const std::string& label) {
  std::vector<std::string> out;
  for (const auto& op : b.ops())
    if (op.label == label) out.push_back(op.op);
  return out;
}

TEST(Tray, MenuInOrderWithTextsSeparatorsAndKeyEquivalents) {
  // The screenshot item shows the stored combination; a text that is empty or
  // does not parse shows none. Every built-in screenshot combination is held
  // elsewhere in the last two cases, so the stored text stays as it is.
  const std::vector<std::string> all_screenshot_defaults = {"Cmd+Shift+Z", "Shift+Option+A", "Shift+Cmd+A",
                                                            "Ctrl+Option+A"};
  struct Case {
    const char* stored;
    bool defaults_held;
    const char* accelerator;
  } cases[] = {{"Cmd+Shift+Z", false, "Shift+Cmd+Z"}, {"", false, "none"}, {"Bad+Key", true, "none"}};
  // A combination is printed with its modifiers in a fixed order, whatever the stored order:
  // "Cmd+Shift+Z" comes back as "Shift+Cmd+Z". In the last case the built-in combinations are held
  // elsewhere, which also puts the conflict marker in the shortcut item.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    TrayRun run;
    run.write_store({{"shortcut_screenshot", c.stored}});
    // The texts are copied out of the body so that they can be compared once the application is
    // gone.
    std::string screenshot_accel, recording_accel, menu;
    run([&](fw::HeadlessBackend& b) {
          if (c.defaults_held)
            for (const auto& t : all_screenshot_defaults) b.script_shortcut_held_elsewhere(t);
        },
        [&](fw::App&, fw::HeadlessBackend& b) {
          ASSERT_TRUE(b.tray());
          EXPECT_EQ(b.tray()->tooltip, "TovikAI截图");
          EXPECT_TRUE(b.tray()->is_template);
          EXPECT_FALSE(b.tray()->png.empty());
          screenshot_accel = accelerator_text(tray_item(b, "screenshot"));
          recording_accel = accelerator_text(tray_item(b, "screen_recording"));
          menu = fw::describe_menu(b.tray()->menu);
        });
    EXPECT_EQ(screenshot_accel, c.accelerator);
    EXPECT_EQ(recording_accel, "Shift+Cmd+R");
    // An item without a combination has no brackets at all: "none" gives an empty piece, while the
    // first case gives " [Shift+Cmd+Z]".
    const std::string accel = std::string(c.accelerator) == "none" ? "" : std::string(" [") + c.accelerator + "]";
    EXPECT_EQ(menu, "open_main 打开Tovik\n"
                    "screenshot 截图" + accel + "\n"
                    "screen_recording 录屏 [Shift+Cmd+R]\n"
                    "choose_wrap 带壳截图\n"
                    "---\n"
                    "shortcut " + (c.defaults_held ? "快捷键设置（存在冲突）" : "快捷键设置") + "\n"
                    "auto_start 开机自启动（已开启）\n"
                    "---\n"
                    "open_tk_web_i Tovik官网\n"
                    "open_vr_web_i VorrelAI\n"
                    "open_qn_web_i QuentaAI\n"
                    "---\n"
                    "about 关于\n"
                    "quit 退出\n");
  }
}

TEST(Tray, ConflictMarkerFollowsTheFlagAndTheFirstBuiltInCombination) {
  // The tray step again over each stored flag and conflict list; a value of
  // another type reads as the key's default (flag: true, list: empty).
  const fw::Json absent;  // null: the key is removed
  // The marker needs both a flag that reads as true and "Cmd+Shift+Z" in the conflict list. A
  // conflict on "Shift+Option+A" alone never shows it, and "x" is no list, so it counts as empty.
  struct Case {
    fw::Json flag;
    fw::Json conflicts;
    bool marker;
  } cases[] = {
      {absent, {"Cmd+Shift+Z"}, true},           {true, {"Cmd+Shift+Z"}, true},
      {false, {"Cmd+Shift+Z"}, false},           {"yes", {"Cmd+Shift+Z"}, true},
      {absent, {"Shift+Option+A"}, false},       {true, {"Shift+Option+A"}, false},
      {false, {"Shift+Option+A"}, false},        {"yes", {"Shift+Option+A"}, false},
      {absent, "x", false},                      {true, "x", false},
      {false, "x", false},                       {"yes", "x", false},
  };
  TrayRun run;
  run(nullptr, [&](fw::App& app, fw::HeadlessBackend&) {
    auto store = *app.store();
    int writes = 0;
    // Counts the writes to the flag alone. Preparing a case touches the same key, which is why the
    // counter is set back to 0 just before the tray step.
    int listener = store->add_listener([&](const std::string& key, const fw::Json*) {
      writes += key == "show_shortcut_conflict_tip";
    });
    for (const auto& c : cases) {
      SCOPED_TRACE(c.flag.dump() + " " + c.conflicts.dump());
      if (c.flag.is_null()) {
        store->remove("show_shortcut_conflict_tip");
      } else {
        store->set("show_shortcut_conflict_tip", c.flag);
      }
      store->set("shortcut_conflicts", c.conflicts);
      writes = 0;
      setup::tray::tray(app);  // the icon exists already: only the items are made again
      auto shared = app.state<SharedAppState>();
      // Taken after the tray step and released at the end of each pass, so the test does not hold
      // the state while the next tray step runs.
      std::lock_guard<std::mutex> lock(shared->mutex);
      ASSERT_TRUE(shared->state.shortcut_menu_item);
      EXPECT_EQ(shared->state.shortcut_menu_item->text(), c.marker ? "快捷键设置（存在冲突）" : "快捷键设置");
      // The marker costs exactly one write even when the flag was already true; without the marker
      // the step must not touch the key.
      EXPECT_EQ(writes, c.marker ? 1 : 0);
      // The marker writes the flag true; otherwise it stays as it was.
      EXPECT_EQ(store->get("show_shortcut_conflict_tip").value_or(fw::Json()), c.marker ? fw::Json(true) : c.flag);
    }
    // The listener refers to the local counter, so it is removed before that variable goes out of
    // scope.
    store->remove_listener(listener);
  });
}

TEST(Tray, LiveItemsFollowTheShortcutSyncAndTheShortcutWindow) {
  TrayRun run;
  run([](fw::HeadlessBackend& b) { b.script_shortcut_held_elsewhere("Cmd+Shift+Z"); },
      [&](fw::App& app, fw::HeadlessBackend& b) {
        // The marker shows: "Cmd+Shift+Z" is taken, and Shift+Option+A registered instead.
        EXPECT_EQ(tray_item(b, "shortcut")->text(), "快捷键设置（存在冲突）");
        // This is Shift+Option+A in the printed order, where Option comes before Shift.
        EXPECT_EQ(accelerator_text(tray_item(b, "screenshot")), "Option+Shift+A");

        // The stored text is changed first and the sync is called after it, since the sync takes
        // the new combination from the store. The empty text then removes the key equivalent from
        // the live item.
        utils::store::set_store_value(app, "shortcut_screenshot", "Ctrl+Option+A");
        commands::screenshot::sync_screenshot_shortcut_event(app);
        EXPECT_EQ(accelerator_text(tray_item(b, "screenshot")), "Ctrl+Option+A");
        utils::store::set_store_value(app, "shortcut_screenshot", "");
        commands::screenshot::sync_screenshot_shortcut_event(app);
        EXPECT_EQ(accelerator_text(tray_item(b, "screenshot")), "none");

        ASSERT_TRUE(commands::win::show_window(app, "shortcut_window"));
        EXPECT_EQ(tray_item(b, "shortcut")->text(), "快捷键设置");
        // The default passed is true, so only a stored false satisfies this; a missing key would
        // not.
        EXPECT_EQ(settings::read_bool_or(app, settings::kShowShortcutConflictTip, true), false);
      });
}

TEST(Tray, SwitchAutoStartFollowsTheSystem) {
  struct Case {
    const char* name;
    bool system_on;
    const char* failing;  // the operation scripted to fail, or nullptr
    bool key;
    const char* text;
    const char* log;  // a record expected in the log, or nullptr
  } cases[] = {
      {"on", true, nullptr, false, "开机自启动（已关闭）", nullptr},
      {"off", false, nullptr, true, "开机自启动（已开启）", nullptr},
      {"query failing", false, "query", true, "开机自启动（已开启）", nullptr},
      {"enable failing", false, "enable", false, "开机自启动（已关闭）", "Failed auto start enable: no login items here"},
      {"disable failing", true, "disable", true, "开机自启动（已开启）", "Failed auto start disable: no login items here"},
  };
  TrayRun run;
  run(nullptr, [&](fw::App& app, fw::HeadlessBackend& b) {
    // A switch turns the system state around, and the key and the text follow what was reached.
    // With the system off and "enable" failing, both stay off; with it on and "disable" failing,
    // both stay on. A failing query is taken as off, so the switch enables.
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      b.script_autostart(c.system_on);
      if (c.failing) b.script_autostart_failure(c.failing, "no login items here");
      // Cleared for each case so that exactly one sync_setting event can be expected from the
      // switch.
      b.clear_records();
      commands::system::switch_auto_start(app);
      // The failure is withdrawn at once, otherwise it could reach into the next case.
      if (c.failing) b.script_autostart_failure(c.failing, std::nullopt);
      // The default is the opposite of the expected value, so a key that was not written fails the
      // check.
      EXPECT_EQ(settings::read_bool_or(app, settings::kAutoStart, !c.key), c.key);
      EXPECT_EQ(tray_item(b, "auto_start")->text(), c.text);
      EXPECT_EQ(events_named(b, "main", "sync_setting"), 1);
      if (c.log) {
        EXPECT_NE(run.log().find(c.log), std::string::npos) << run.log();
      }
    }
  });
  // The last case leaves the key true, and this confirms that the value reached the disk.
  EXPECT_EQ(run.disk_store()["auto_start"], fw::Json(true));
}

TEST(Tray, AutoStartStepAppliesTheStoredChoice) {
  struct Case {
    fw::Json stored;
    bool system_after;
  } cases[] = {{fw::Json(), true}, {true, true}, {false, false}, {"no", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.dump());
    TrayRun run;
    if (!c.stored.is_null()) run.write_store({{"auto_start", c.stored}});
    // The system starts in the opposite state, so the step has to change it in each case. The text
    // "no" is not a boolean and reads as the default, true.
    run([&](fw::HeadlessBackend& b) { b.script_autostart(!c.system_after); },
        [&](fw::App&, fw::HeadlessBackend& b) {
          EXPECT_EQ(b.autostart_state(), c.system_after);
          EXPECT_EQ(tray_item(b, "auto_start")->text(), texts::auto_start_item(c.system_after));
        });
    // The step never writes the key.
    EXPECT_EQ(run.disk_store().value("auto_start", fw::Json()), c.stored);
  }
  // A failed enable at start is logged and start-up goes on.
  TrayRun failing;
  // Nothing is stored, so the step tries to enable; as that fails, the item shows the state really
  // reached and not the one wanted.
  failing([](fw::HeadlessBackend& b) { b.script_autostart_failure("enable", "read-only home"); },
          [](fw::App&, fw::HeadlessBackend& b) { EXPECT_EQ(tray_item(b, "auto_start")->text(), "开机自启动（已关闭）"); });
  EXPECT_NE(failing.log().find("[vr_screenshot_lib::setup::system][ERROR] Failed auto start enable: read-only home"),
            std::string::npos);
}

TEST(Tray, ItemsDoWhatTheySay) {
  TrayRun run;
  run(nullptr, [&](fw::App& app, fw::HeadlessBackend& b) {
    // Hidden and minimized first, so that unminimize and show both have something to do. The
    // records are then cleared to leave these two calls out of the comparison.
    app.get_window("main")->hide();
    app.get_window("main")->minimize();
    b.clear_records();
    ASSERT_TRUE(b.choose_menu_item(app, "open_main"));
    EXPECT_EQ(ops_on(b, "main"), (std::vector<std::string>{"unminimize", "show", "set_focus"}));
    EXPECT_TRUE(app.get_window("main")->is_visible());

    // "about" reaches the application menu's handler too: the window is shown twice.
    b.clear_records();
    b.choose_menu_item(app, "about");
    EXPECT_EQ(ops_on(b, "about_window"), (std::vector<std::string>{"show", "set_focus", "show", "set_focus"}));

    // The three sites, with the addresses of the build.
    for (const char* id : {"open_tk_web_i", "open_vr_web_i", "open_qn_web_i"}) b.choose_menu_item(app, id);
    // The outer loop goes by name, so the expected addresses follow the order of the three menu
    // items, whatever the order of remote_hosts.
    std::vector<std::string> sites;
    for (const char* name : {"productSite", "aiSite", "otherAiSite"})
      for (const auto& [k, v] : app.context().remote_hosts)
        if (k == name) sites.push_back(v);
    // A name absent from the context would leave the list short, and this stops the test before
    // the lists are compared.
    ASSERT_EQ(sites.size(), 3u);
    EXPECT_EQ(b.opened_uris(), sites);
    b.script_open_failure("no handler for https");
    b.choose_menu_item(app, "open_tk_web_i");
    EXPECT_NE(run.log().find("[vr_screenshot_lib::setup::tray][ERROR] Failed to open URL: no handler for https"),
              std::string::npos);

    // Any other id is told on standard output.
    testing::internal::CaptureStdout();
    // Dispatched directly, because neither menu holds an item with this id.
    fw::dispatch_menu_event(app, "no_such_item");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "menu item \"no_such_item\" not handled\n");

    // The application menu keeps its model on X11.
    ASSERT_TRUE(b.app_menu());
    // The application menu has an item with the id "about" as well, which is why choosing the
    // tray's item of that id reaches both handlers.
    EXPECT_EQ(fw::describe_menu(*b.app_menu()),
              "[TovikAI截图]\n  about 关于TovikAI截图\n  (close-window) 关闭窗口\n  ---\n  (services) 服务\n  ---\n"
              "  (quit) 退出\n");
  });
}

TEST(Tray, NoTrayMeansNoIconNoLogAndAllElseWorks) {
  TrayRun run;
  // With the tray failing there are no live items, so showing the shortcut window and switching
  // auto start must both manage without an item to update.
  run([](fw::HeadlessBackend& b) { b.script_tray_failure("no tray on this desktop"); },
      [&](fw::App& app, fw::HeadlessBackend& b) {
        EXPECT_FALSE(b.tray());
        ASSERT_TRUE(commands::win::show_window(app, "shortcut_window"));
        commands::system::switch_auto_start(app);
      });
  // A log record carries its module path, so any record from setup::tray would match here whatever
  // its wording.
  EXPECT_EQ(run.log().find("tray"), std::string::npos) << run.log();
  EXPECT_EQ(run.code, 0);
}

TEST(Tray, QuitCancelsTheRecordingSavesTheStoreAndExitsZero) {
  namespace fixture = tovik_test::recording;
  // TrayRun is used only for its folder, log and code here. The run is written out by hand because
  // the store file has to be read between the end of the loop and the closing of the stores.
  TrayRun run;
  fixture::install_fake_ffmpeg(run.root);
  const auto work = run.root / "data" / "ScreenRecordings" / "1700000000000";
  fs::create_directories(work);
  int pid = 0;
  std::string on_disk_at_exit;
  fw::log::reset_for_tests();
  {
    tovik_test::HeadlessRun app_run(run.root);
    ASSERT_TRUE(app_run.app);
    fw::App& app = *app_run.app;
    // Posted directly and not through HeadlessRun::run, which would ask for the exit itself; here
    // the quit item alone has to end the loop.
    app.post([&] {
      {
        fixture::ffmpeg::set_capture_profile(app, fixture::fake_profile());
        auto started = utils::recording::ScreenRecorder::start(app, 0, {0, 0, 10, 10}, work.string(), "1080P", "MP4");
        ASSERT_TRUE(started) << started.error();
        // Read before the recorder is moved into the shared state, since the moved-from object
        // should not be asked afterwards.
        pid = started->process_id();
        auto shared = app.state<SharedAppState>();
        // The enclosing block releases the lock before quit is chosen, because the way out has to
        // reach the recorder in this same state.
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->state.screen_recorder = std::make_unique<utils::recording::ScreenRecorder>(std::move(*started));
      }
      // A page's write, which the store saves only after its delay.
      (*app.store())->set("written_just_before_quit", 7);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      app_run.backend->choose_menu_item(app, "quit");
    });
    run.code = app.run(vr_screenshot_lib::handle_run_event);
    // The loop has ended; the program is about to exit.
    on_disk_at_exit = tovik_test::read_file(run.root / "data" / "store.json");
  }
  // The text was read before this call, so the value found in it was saved by the quit and not by
  // closing the stores.
  fw::Store::close_all_for_tests();
  EXPECT_EQ(run.code, 0);
  // Quitting has to end the child process and leave nothing in its work folder; the recording is
  // cancelled, not finished.
  EXPECT_FALSE(fixture::alive(pid));
  EXPECT_TRUE(fixture::names_in(work).empty());
  EXPECT_EQ(fw::Json::parse(on_disk_at_exit).value("written_just_before_quit", 0), 7);
  EXPECT_NE(run.log().find("Successfully stopped recording on exit"), std::string::npos);
}

}  // namespace
