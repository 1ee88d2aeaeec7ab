// The global shortcuts: the start-up run over the stored choices and what other
// programs hold, the key handlers, and the commands of the shortcut settings page.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "framework/log.h"
#include "framework/shortcuts.h"
#include "framework/store.h"
#include "setup/system.h"
#include "test_app.h"
#include "utils/store.h"

namespace {
namespace fs = std::filesystem;
using Body = std::function<void(fw::App&, fw::HeadlessBackend&)>;
using Texts = std::vector<std::string>;

// Log lines carry the module name between brackets. records() matches it as "][name][", so a
// submodule with a longer name would not match.
constexpr const char* kTarget = "vr_screenshot_lib::setup::system";

// One start of the program over a store written beforehand, with the given
// combinations held by other programs.
struct ShortcutRun {
  // A fresh directory for each ShortcutRun, so nothing stored or logged by one case can reach the
  // next.
  fs::path root = tovik_test::make_temp_dir("shortcut");
  std::string log;
  fw::Json store;

  // Must be called before operator(), which starts the program on the same root. The data folder
  // does not exist yet, hence create_directories. The temporary stream closes at the end of its
  // statement, so the file is complete before the program opens it.
  void write_store(const fw::Json& values) {
    fs::create_directories(root / "data");
    std::ofstream(root / "data" / "store.json") << values.dump();
  }

  // Starts the program on root, marks the given combinations as taken, runs the body, then shuts
  // down and loads what was left on disk into log and store. The inner scope destroys the program
  // before the files are read. A failed ASSERT returns from this function alone: log and store
  // then keep their defaults and the calling test goes on.
  void operator()(const Texts& held_elsewhere, const Body& body) {
    fw::log::reset_for_tests();  // this run's log file
    {
      tovik_test::HeadlessRun run(root);
      ASSERT_TRUE(run.app);
      // Scripted before run.run(), because the start-up step probes the defaults there and has to
      // find them taken already.
      for (const auto& t : held_elsewhere) run.backend->script_shortcut_held_elsewhere(t);
      run.run(body);
    }
    // The stores are closed before store.json is read back, so the test compares the file as the
    // finished run left it.
    fw::Store::close_all_for_tests();
    log = tovik_test::read_file(root / "data" / "logs" / "TovikAI截图.log");
    store = fw::Json::parse(tovik_test::read_file(root / "data" / "store.json"));
  }

  // The records of the set-up module, as "LEVEL message".
  Texts records() const {
    // Keeps the order of the log, which the table test relies on to check that probing comes
    // before registering.
    Texts out;
    std::istringstream in(log);
    std::string line;
    const std::string tag = std::string("][") + kTarget + "][";
    while (std::getline(in, line)) {
      auto at = line.find(tag);
      // Lines without the tag belong to other modules, or continue a record of several lines, and
      // are dropped.
      if (at == std::string::npos) continue;
      std::string rest = line.substr(at + tag.size());  // "WARN] text"
      // For "WARN] text" close is 4: the first four characters give the level, and skipping the
      // bracket and the space gives "text", joined as "WARN text".
      auto close = rest.find("] ");
      out.push_back(rest.substr(0, close) + " " + rest.substr(close + 2));
    }
    return out;
  }
  // Searches the whole log, not just the records of the set-up module. The search resumes one
  // character after the last match, so overlapping matches count too.
  std::size_t count(const std::string& text) const {
    std::size_t n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
};

// Counts the payload-free sync_setting events sent to main since the records were last cleared.
// Start-up sends one for each kind it settles.
std::size_t sync_settings(const fw::HeadlessBackend& b) {
  std::size_t n = 0;
  for (const auto& e : b.events())
    if (e.event == "sync_setting" && e.label == "main" && e.payload.is_null()) ++n;
  return n;
}

// The first default of each kind: entries 0 and 4 of kEveryDefault. Holding just these two forces
// the program on to its second defaults.
const Texts kFirstDefaults = {"Cmd+Shift+Z", "Cmd+Shift+R"};
// Four screenshot defaults followed by four recording defaults, in the order the program tries
// them. The test below splits the list at index 4 and compares both halves with the stored
// conflicts, so the order and the split must match the program's.
const Texts kEveryDefault = {"Cmd+Shift+Z", "Shift+Option+A", "Shift+Cmd+A", "Ctrl+Option+A",
                             "Cmd+Shift+R", "Shift+Option+R", "Option+R",    "Ctrl+Option+R"};

// Each row is a complete start over its own store. Start-up first probes the defaults of both
// kinds and stores the conflicts, then registers the stored choice, and falls back to the first
// free default when that choice is missing or cannot be registered.
TEST(GlobalShortcutStep, RegistersTheStoredChoiceOrTheFirstFreeDefault) {
  using Key = std::optional<std::string>;  // nullopt: absent from the store
  // The left side of the arrow is the default as the program spells it. The right side is the
  // registry's error, which puts the modifiers in its own order, so Cmd+Shift+Z appears there as
  // Shift+Cmd+Z.
  const std::string held_z = "WARN Shortcut conflicted: Cmd+Shift+Z -> Shift+Cmd+Z is already held by another program";
  const std::string held_r =
      "WARN Recording shortcut conflicted: Cmd+Shift+R -> Shift+Cmd+R is already held by another program";
  struct Case {
    const char* name;
    // Three states matter: nullopt was never chosen and gets a default, an empty text was turned
    // off and stays off, and other text is a choice to register. When both name the same
    // combination, screenshot wins because it registers first, and recording falls back to
    // Cmd+Shift+R.
    Key screenshot, recording;  // stored before the start
    Texts held;                 // by other programs
    // What store.json holds afterwards. A fallback default is written back over the failed choice,
    // while a choice that works keeps its own spelling: "shift+ctrl+v" stays as it is although it
    // is grabbed as Ctrl+Shift+V.
    Key want_screenshot, want_recording;
    // Defaults found taken, listed even when the shortcut is turned off. A chosen combination that
    // is held elsewhere does not appear here. It shows up as an ERROR record instead.
    Texts conflicts, recording_conflicts;
    // Spelled the registry's way and compared in order. The lists run by text, not by time of
    // registration, so Shift+Cmd+R precedes Shift+Cmd+Z although screenshot registers first.
    Texts grabbed;  // held by us after the start
    // One per kind, including a kind that is turned off, so 2 in all these rows. The count drops
    // to 0 where neither kind finds a combination, as the next test shows.
    std::size_t syncs;
    // The order is part of the check: WARN records from probing both kinds, then the two INFO
    // summaries, then the ERROR records of choices that failed to register.
    Texts records;  // of the set-up module, in order
  } cases[] = {
      {"never chosen, free", {}, {}, {}, "Cmd+Shift+Z", "Cmd+Shift+R", {}, {}, {"Shift+Cmd+R", "Shift+Cmd+Z"}, 2,
       {"INFO conflicts: []", "INFO recording_shortcut_conflicts: []"}},
      {"never chosen, first defaults held elsewhere", {}, {}, kFirstDefaults, "Shift+Option+A", "Shift+Option+R",
       {"Cmd+Shift+Z"}, {"Cmd+Shift+R"}, {"Option+Shift+A", "Option+Shift+R"}, 2,
       {held_z, held_r, R"(INFO conflicts: ["Cmd+Shift+Z"])", R"(INFO recording_shortcut_conflicts: ["Cmd+Shift+R"])"}},
      {"turned off, free", "", "", {}, "", "", {}, {}, {}, 2,
       {"INFO conflicts: []", "INFO recording_shortcut_conflicts: []"}},
      {"turned off, first defaults held elsewhere", "", "", kFirstDefaults, "", "", {"Cmd+Shift+Z"}, {"Cmd+Shift+R"},
       {}, 2,
       {held_z, held_r, R"(INFO conflicts: ["Cmd+Shift+Z"])", R"(INFO recording_shortcut_conflicts: ["Cmd+Shift+R"])"}},
      {"chosen, free", "Ctrl+Shift+S", "shift+ctrl+v", {}, "Ctrl+Shift+S", "shift+ctrl+v", {}, {},
       {"Ctrl+Shift+S", "Ctrl+Shift+V"}, 2, {"INFO conflicts: []", "INFO recording_shortcut_conflicts: []"}},
      {"chosen, held elsewhere with the first defaults", "Ctrl+Shift+S", "Ctrl+Shift+V",
       {"Ctrl+Shift+S", "Ctrl+Shift+V", "Cmd+Shift+Z", "Cmd+Shift+R"}, "Shift+Option+A", "Shift+Option+R",
       {"Cmd+Shift+Z"}, {"Cmd+Shift+R"}, {"Option+Shift+A", "Option+Shift+R"}, 2,
       {held_z, held_r, R"(INFO conflicts: ["Cmd+Shift+Z"])", R"(INFO recording_shortcut_conflicts: ["Cmd+Shift+R"])",
        "ERROR Failed to register screenshot shortcut: Ctrl+Shift+S -> Ctrl+Shift+S is already held by another program",
        "ERROR Failed to register recording shortcut: Ctrl+Shift+V -> Ctrl+Shift+V is already held by another program"}},
      {"chosen text that does not parse", "Cmd+Foo", "KeyR", {}, "Cmd+Shift+Z", "Cmd+Shift+R", {}, {},
       {"Shift+Cmd+R", "Shift+Cmd+Z"}, 2,
       {"INFO conflicts: []", "INFO recording_shortcut_conflicts: []",
        "ERROR Failed to register screenshot shortcut: Cmd+Foo -> unknown key or modifier \"Foo\" in \"Cmd+Foo\"",
        "ERROR Failed to register recording shortcut: KeyR -> unknown key \"KeyR\" in \"KeyR\": letter keys are "
        "written without \"Key\", as \"R\""}},
      {"one combination chosen for both kinds", "Ctrl+Shift+S", "Ctrl+Shift+S", {}, "Ctrl+Shift+S", "Cmd+Shift+R", {},
       {}, {"Ctrl+Shift+S", "Shift+Cmd+R"}, 2,
       {"INFO conflicts: []", "INFO recording_shortcut_conflicts: []",
        "ERROR Failed to register recording shortcut: Ctrl+Shift+S -> Ctrl+Shift+S is already registered by this "
        "application"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShortcutRun run;
    // Starts as an object rather than null, so a row with no stored choice still writes a valid,
    // empty store.
    fw::Json before = fw::Json::object();
    // Tests whether the optional is set, not whether its text is empty: a turned-off shortcut must
    // reach the store as "" and not as a missing key.
    if (c.screenshot) before["shortcut_screenshot"] = *c.screenshot;
    if (c.recording) before["shortcut_recording"] = *c.recording;
    run.write_store(before);
    std::size_t syncs = 0;
    Texts grabbed;
    // The backend's state is copied out inside the body, because the run that owns the program is
    // gone by the time the expectations below are checked.
    run(c.held, [&](fw::App&, fw::HeadlessBackend& b) {
      syncs = sync_settings(b);
      grabbed = b.grabbed_shortcuts();
    });
    // contains() is asked first so that a missing key becomes nullopt. Reading it directly would
    // blur the difference between a missing key and the empty text of a turned-off shortcut.
    EXPECT_EQ(run.store.contains("shortcut_screenshot") ? Key(run.store["shortcut_screenshot"]) : Key(),
              c.want_screenshot);
    EXPECT_EQ(run.store.contains("shortcut_recording") ? Key(run.store["shortcut_recording"]) : Key(),
              c.want_recording);
    EXPECT_EQ(run.store["shortcut_conflicts"], fw::Json(c.conflicts));
    EXPECT_EQ(run.store["recording_shortcut_conflicts"], fw::Json(c.recording_conflicts));
    EXPECT_EQ(grabbed, c.grabbed);
    EXPECT_EQ(syncs, c.syncs);
    EXPECT_EQ(run.records(), c.records);
  }
}

// With no store written and all eight defaults held elsewhere, neither kind has anything to
// register. The keys must stay absent: storing "" would read as turned off at the next start, and
// a default would no longer be tried.
TEST(GlobalShortcutStep, EveryDefaultTakenAndNoChoiceLeavesTheKeysAbsent) {
  ShortcutRun run;
  // A value the run cannot produce, so the check for 0 below fails if the body is not reached.
  std::size_t syncs = 9;
  run(kEveryDefault, [&](fw::App&, fw::HeadlessBackend& b) {
    syncs = sync_settings(b);
    EXPECT_TRUE(b.grabbed_shortcuts().empty());
  });
  EXPECT_FALSE(run.store.contains("shortcut_screenshot"));
  EXPECT_FALSE(run.store.contains("shortcut_recording"));
  // Entries 0 to 3 are the screenshot defaults, and the remaining four belong to recording.
  EXPECT_EQ(run.store["shortcut_conflicts"], fw::Json(Texts(kEveryDefault.begin(), kEveryDefault.begin() + 4)));
  EXPECT_EQ(run.store["recording_shortcut_conflicts"], fw::Json(Texts(kEveryDefault.begin() + 4, kEveryDefault.end())));
  EXPECT_EQ(syncs, 0u);
  // The text includes the level and a capital S, so the "Recording shortcut conflicted" lines are
  // not counted here as well.
  EXPECT_EQ(run.count("][WARN] Shortcut conflicted: "), 4u);
  EXPECT_EQ(run.count("][WARN] Recording shortcut conflicted: "), 4u);
  // A default found taken while probing is a WARN. "Failed to register" is kept for a stored
  // choice, and there is none.
  EXPECT_EQ(run.count("Failed to register"), 0u);
}

TEST(ShortcutHandlers, ActOnAPressOnly) {
  ShortcutRun run;
  std::string out;
  run({}, [&](fw::App& app, fw::HeadlessBackend& b) {
    // Capturing begins inside the body, after start-up, so just the output of the key events below
    // is collected.
    testing::internal::CaptureStdout();
    // A release with no press before it must do nothing.
    ASSERT_TRUE(b.press_shortcut(app, "Cmd+Shift+Z", fw::ShortcutState::Released));
    ASSERT_TRUE(b.press_shortcut(app, "Cmd+Shift+R", fw::ShortcutState::Released));
    ASSERT_TRUE(b.press_shortcut(app, "Cmd+Shift+Z", fw::ShortcutState::Pressed));
    // The backend accepts the repeated press, but the handler must not act on it: the expected
    // output has a single screenshot line, and the screenshot opens once.
    ASSERT_TRUE(b.press_shortcut(app, "Cmd+Shift+Z", fw::ShortcutState::Pressed));  // held: a repeat
    ASSERT_TRUE(b.press_shortcut(app, "Cmd+Shift+Z", fw::ShortcutState::Released));
    ASSERT_TRUE(b.press_shortcut(app, "Cmd+Shift+R", fw::ShortcutState::Pressed));
    ASSERT_TRUE(b.press_shortcut(app, "Cmd+Shift+R", fw::ShortcutState::Released));
    // Log records go to standard output too; the handlers' own lines are the rest.
    std::istringstream captured(testing::internal::GetCapturedStdout());
    for (std::string line; std::getline(captured, line);)
      if (line.rfind("[", 0) != 0) out += line + "\n";
  });
  // The handlers print the registry's spelling, Shift+Cmd+Z, whatever spelling was used to
  // register or press the combination.
  EXPECT_EQ(out, "Screenshot shortcut \"Shift+Cmd+Z\" pressed\nRecording shortcut \"Shift+Cmd+R\" pressed\n");
  EXPECT_EQ(run.count("[open_screenshot_event] 开始执行截图操作"), 1u);
  // No overlay page has loaded on the headless backend: the opening waits for them, once.
  EXPECT_EQ(run.count("[vr_screenshot_lib::commands::screen_recording][INFO] [open_screen_recording_event] "
                      "录屏窗口页面加载中，加载完成后打开"),
            1u);
  // The handlers print; they do not log the press.
  EXPECT_EQ(run.count("pressed"), 0u);
}

// Where the desktop binds the keys itself, it runs the program with the kind's
// arguments; the probes of the defaults bind nothing.
TEST(ShortcutHandlers, EachKindTellsTheDesktopWhatItsKeysRun) {
  ShortcutRun run;
  run({}, [&](fw::App& app, fw::HeadlessBackend& b) {
    struct Case {
      const char* text;
      const char* id;
      Texts arguments;
    } cases[] = {{"Cmd+Shift+Z", "screenshot", {"--screenshot"}}, {"Cmd+Shift+R", "recording", {"--record"}}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.text);
      // Looked up by the spelling of the defaults, although the registry lists the same grab as
      // Shift+Cmd+Z.
      auto action = b.grabbed_shortcut_action(c.text);
      ASSERT_TRUE(action);
      EXPECT_EQ(action->id, c.id);
      EXPECT_EQ(action->arguments, c.arguments);
      EXPECT_FALSE(action->description.empty());
    }
    // A combination only held (the page's test, a probe) does nothing there.
    ASSERT_TRUE(fw::register_shortcut(app, "Ctrl+Option+Digit1"));
    // The optional is set because the combination is held. It is the empty id that shows no
    // command is bound to it.
    auto held = b.grabbed_shortcut_action("Ctrl+Option+Digit1");
    ASSERT_TRUE(held);
    EXPECT_TRUE(held->id.empty());
  });
}

// Sends a command without arguments as the shortcut page and returns its answer. The loop is
// pumped before waiting, since the wait itself runs no events. The five-second limit turns a
// command that does not answer into a test failure instead of a hang, and the caller then gets a
// default Answer.
fw::HeadlessBackend::Answer page(fw::HeadlessBackend& b, const std::string& cmd) {
  auto answer = b.invoke("shortcut_window", fw::Json{{"cmd", cmd}, {"args", fw::Json::object()}}.dump());
  b.run_until_idle();
  if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << "no answer to " << cmd;
    return {};
  }
  return answer.get();
}

// Either sync command repeats probing and registration for both kinds, so a change to one shortcut
// also refreshes the conflicts of the other.
TEST(ShortcutCommands, SyncRunsTheWholeStepAgain) {
  ShortcutRun run;
  namespace store = vr_screenshot_lib::utils::store;
  run({}, [&](fw::App& app, fw::HeadlessBackend& b) {
    ASSERT_EQ(b.grabbed_shortcuts(), (Texts{"Shift+Cmd+R", "Shift+Cmd+Z"}));
    // The page picks a combination of its own, and another program takes a default.
    store::set_store_value(app, "shortcut_screenshot", "Ctrl+Option+Digit1");
    // Scripted after start-up, so nothing but a new probe can discover it.
    b.script_shortcut_held_elsewhere("Shift+Option+R");
    // Drops the two events of start-up, so the count of 2 below belongs to the command alone.
    b.clear_records();
    auto r = page(b, "sync_screenshot_shortcut_event");
    ASSERT_TRUE(r.ok) << r.value.dump();
    EXPECT_EQ(r.value, fw::Json());
    // The old Shift+Cmd+Z has been let go in favour of the stored choice, while recording keeps
    // its combination through the repeat.
    EXPECT_EQ(b.grabbed_shortcuts(), (Texts{"Ctrl+Option+Digit1", "Shift+Cmd+R"}));
    // Cmd+Shift+R is not listed although it was grabbed when the command began: the program's own
    // grabs do not count as conflicts.
    EXPECT_EQ(*store::get_store_value(app, "recording_shortcut_conflicts", nullptr), fw::Json(Texts{"Shift+Option+R"}));
    EXPECT_EQ(*store::get_store_value(app, "shortcut_screenshot", nullptr), "Ctrl+Option+Digit1");
    // Both kinds were registered again, so main hears of it twice.
    EXPECT_EQ(sync_settings(b), 2u);

    // The recording shortcut turned off by the page.
    store::set_store_value(app, "shortcut_recording", "");
    r = page(b, "sync_recording_shortcut_event");
    ASSERT_TRUE(r.ok) << r.value.dump();
    EXPECT_EQ(b.grabbed_shortcuts(), (Texts{"Ctrl+Option+Digit1"}));
    // The empty text survives the sync. Replacing it with a default would turn the shortcut back
    // on.
    EXPECT_EQ(*store::get_store_value(app, "shortcut_recording", nullptr), "");
  });
  // One record from each of the two commands. The record of start-up had an empty list and does
  // not match.
  EXPECT_EQ(run.count(R"(recording_shortcut_conflicts: ["Shift+Option+R"])"), 2u);
}

// The command reads the stored text, frees that combination if it is held, and answers null with
// success either way.
TEST(ShortcutCommands, UnregisterFreesOnlyAStoredCombination) {
  namespace store = vr_screenshot_lib::utils::store;
  struct Case {
    const char* command;
    const char* key;
    std::optional<fw::Json> stored;  // nullopt: the key is removed
    // An empty list means the grabs made at start-up were left alone.
    Texts history;                   // grabs and ungrabs the command made
  } cases[] = {
      {"unregister_screenshot_shortcut", "shortcut_screenshot", fw::Json("Cmd+Shift+Z"), {"ungrab Shift+Cmd+Z"}},
      {"unregister_recording_shortcut", "shortcut_recording", fw::Json("cmd+shift+r"), {"ungrab Shift+Cmd+R"}},
      {"unregister_screenshot_shortcut", "shortcut_screenshot", std::nullopt, {}},
      {"unregister_screenshot_shortcut", "shortcut_screenshot", fw::Json(""), {}},
      {"unregister_recording_shortcut", "shortcut_recording", fw::Json("first_registry"), {}},
      // Not held, or no text at all: the failure is ignored.
      {"unregister_recording_shortcut", "shortcut_recording", fw::Json("Ctrl+F9"), {}},
      {"unregister_recording_shortcut", "shortcut_recording", fw::Json(42), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + (c.stored ? c.stored->dump() : "absent"));
    ShortcutRun run;
    // Start-up grabs both defaults first. Changing the store afterwards does not touch those
    // grabs, so with "Ctrl+F9" stored the command finds nothing of that name to free and
    // Shift+Cmd+R stays held.
    run({}, [&](fw::App& app, fw::HeadlessBackend& b) {
      if (c.stored) {
        store::set_store_value(app, c.key, *c.stored);
      } else {
        auto s = app.store();
        ASSERT_TRUE(s);
        (*s)->remove(c.key);
      }
      b.clear_records();
      // Removes the grabs of start-up from the history, leaving what the command does.
      b.clear_shortcut_history();
      auto r = page(b, c.command);
      ASSERT_TRUE(r.ok) << r.value.dump();
      EXPECT_EQ(r.value, fw::Json());
      EXPECT_EQ(b.shortcut_history(), c.history);
      // Unlike a sync, this command tells no window about the change.
      EXPECT_TRUE(b.events().empty());
    });
  }
}

}  // namespace

namespace {

// Asks for or releases the keyboard as the window named by label, which lets a test pose as a page
// that has no right to it. It pumps and waits like page().
fw::HeadlessBackend::Answer hold(fw::HeadlessBackend& b, const std::string& label, bool on) {
  auto answer = b.invoke(label, fw::Json{{"cmd", "hold_shortcut_keyboard"}, {"args", {{"hold", on}}}}.dump());
  b.run_until_idle();
  if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << "no answer";
    return {};
  }
  return answer.get();
}

// Reduces the recorded window operations to the keyboard ones as "operation label", in order, so
// that showing or hiding a window does not disturb the comparison.
std::vector<std::string> keyboard_ops(const fw::HeadlessBackend& b) {
  std::vector<std::string> out;
  for (const auto& op : b.ops())
    if (op.op.find("keyboard") != std::string::npos) out.push_back(op.op + " " + op.label);
  return out;
}

// Each case takes a valid hold, ends it in a different way and expects one release. A hold that
// outlived its page would keep the user's keys from other programs.
TEST(ShortcutWindowKeyboard, HeldOnlyWhileShownFocusedAndOnItsPage) {
  // What ends a hold besides the page's own release.
  struct Case {
    const char* what;
    // Called while the window is shown and holds the keyboard.
    std::function<void(fw::App&, fw::HeadlessBackend&)> end;
  } cases[] = {
      {"the page lets go", [](fw::App&, fw::HeadlessBackend& b) { ASSERT_TRUE(hold(b, "shortcut_window", false).ok); }},
      {"closed (hidden)", [](fw::App&, fw::HeadlessBackend& b) { b.request_close("shortcut_window"); }},
      {"hidden", [](fw::App& app, fw::HeadlessBackend&) { app.get_window("shortcut_window")->hide(); }},
      {"another window took the focus", [](fw::App&, fw::HeadlessBackend& b) { b.lose_focus("shortcut_window"); }},
      {"its page loads again", [](fw::App& app, fw::HeadlessBackend&) { app.get_window("shortcut_window")->reload(); }},
      {"minimised", [](fw::App& app, fw::HeadlessBackend&) { app.get_window("shortcut_window")->minimize(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ShortcutRun run;
    run({}, [&](fw::App& app, fw::HeadlessBackend& b) {
      auto window = app.get_window("shortcut_window");
      ASSERT_TRUE(window);
      // Built hidden: nothing to hold yet.
      auto r = hold(b, "shortcut_window", true);
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.value, "window shortcut_window is not shown");
      EXPECT_FALSE(window->keyboard_grabbed());

      window->show();
      // Lets the effects of show() arrive before the page asks, since a hold is refused while the
      // window is not shown.
      b.run_until_idle();
      // Clears the earlier operations, so the comparison below starts with the grab.
      b.clear_records();
      ASSERT_TRUE(hold(b, "shortcut_window", true).ok);
      ASSERT_TRUE(hold(b, "shortcut_window", true).ok);  // asked twice, held once
      EXPECT_TRUE(window->keyboard_grabbed());
      // No other page may take the keyboard, nor let it go for this one.
      r = hold(b, "main", true);
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.value, "only shortcut_window may hold the keyboard");
      EXPECT_FALSE(hold(b, "main", false).ok);
      EXPECT_TRUE(window->keyboard_grabbed());

      c.end(app, b);
      // The release may follow from an event, such as the loss of focus, which has to be delivered
      // before the state is checked.
      b.run_until_idle();
      EXPECT_FALSE(window->keyboard_grabbed());
      // One grab and one release, in spite of the doubled request and the two refused ones from
      // main.
      EXPECT_EQ(keyboard_ops(b), (Texts{"grab_keyboard shortcut_window", "release_keyboard shortcut_window"}));
      // Once let go, a later release does nothing more.
      ASSERT_TRUE(hold(b, "shortcut_window", false).ok);
      EXPECT_EQ(keyboard_ops(b).size(), 2u);
    });
  }
}

// Combinations tested by the page and those of the core share one registry, so whichever side
// registers first keeps the combination and the other gets an error.
TEST(ShortcutWindowKeyboard, ThePagesTestRegistrationGoesThroughTheOneRegistry) {
  ShortcutRun run;
  run({}, [&](fw::App& app, fw::HeadlessBackend& b) {
    // Calls the plugin's own register command as the page does, not one of the program's commands.
    auto page_register = [&](const std::string& text) {
      auto answer = b.invoke("shortcut_window",
                             fw::Json{{"cmd", "plugin:global-shortcut|register"}, {"args", {{"shortcut", text}}}}.dump());
      b.run_until_idle();
      return answer.get();
    };
    // The core holds both defaults: the page cannot have either, in any spelling.
    for (const char* held : {"Cmd+Shift+R", "Shift+Cmd+R", "Cmd+Shift+Z"}) {
      SCOPED_TRACE(held);
      auto r = page_register(held);
      EXPECT_FALSE(r.ok);
      EXPECT_NE(r.value.get<std::string>().find("already registered by this application"), std::string::npos);
    }
    // A free one is held for the page, and the core's own registration of it then fails.
    ASSERT_TRUE(page_register("Ctrl+Option+Digit1").ok);
    EXPECT_FALSE(vr_screenshot_lib::setup::system::register_screenshot_shortcut(app, "Ctrl+Option+Digit1"));
    // The failed registration changed nothing: the page keeps its combination, and the core still
    // has both defaults.
    EXPECT_EQ(b.grabbed_shortcuts(), (Texts{"Ctrl+Option+Digit1", "Shift+Cmd+R", "Shift+Cmd+Z"}));
  });
}

}  // namespace
