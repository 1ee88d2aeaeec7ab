// Path helpers, window and web-view control, the opener, dialogs and the
// clipboard commands of the pages.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>

#include <openssl/evp.h>

#include "framework/dialogs.h"
#include "headless_fixture.h"
#include "shipped_config.h"

namespace {

namespace fs = std::filesystem;
using fw::Json;

// Records the programs started and the dialogs shown, and answers the dialogs.
class RecordingBackend : public fw::HeadlessBackend {
 public:
  // The command line is only stored and success is reported, so nothing is started. The opener
  // test relies on this: an empty `spawned` after a call shows that the command was refused before
  // it reached the backend.
  fw::Result<void> spawn_detached(const std::vector<std::string>& argv) override {
    spawned.push_back(argv);
    return {};
  }
  bool show_message(const fw::MessageDialog& d) override {
    messages.push_back(d);
    // The answer is whatever the test put in `confirm` beforehand, true unless changed, so a box
    // handled here is answered before the call returns.
    return confirm;
  }
  // With `hold`, a box stays up until the test answers it, as the user would.
  void show_message_async(const fw::MessageDialog& d, std::function<void(bool)> answered) override {
    // With `hold` off the base class does the work. DialogsCarryTheirSettingsAndAnswers counts on
    // that route ending in show_message above, as it finds its boxes in `messages` without ever
    // setting `hold`.
    if (!hold) return fw::HeadlessBackend::show_message_async(d, std::move(answered));
    messages.push_back(d);
    // The callback is kept and not called, which leaves the page's call open. The test then either
    // calls it, as a click would, or clears `held`, which destroys it and plays a box that
    // vanished without an answer.
    held.push_back(std::move(answered));
  }
  bool hold = false;
  std::vector<std::function<void(bool)>> held;
  std::optional<std::vector<std::string>> file_dialog(const fw::FileDialog& d, bool save) override {
    // The `save` flag is stored beside the dialog because both commands arrive here, and the tests
    // need it to tell a save dialog from an open one.
    files.emplace_back(d, save);
    return chosen;
  }
  using FileAnswer = std::function<void(std::optional<std::vector<std::string>>)>;
  void file_dialog_async(const fw::FileDialog& d, bool save, FileAnswer answered) override {
    if (!hold) return fw::HeadlessBackend::file_dialog_async(d, save, std::move(answered));
    files.emplace_back(d, save);
    // The answer stays in the vector after it has been called, so a test can call the same one
    // twice and check that the second response is ignored.
    held_files.push_back(std::move(answered));
  }
  std::vector<FileAnswer> held_files;
  // Hands back `screens` in the order the test gave, with no sorting, so a sorted answer seen by a
  // page must have been sorted above the backend.
  fw::Result<std::vector<fw::Monitor>> monitors() override { return screens; }
  std::vector<fw::Monitor> screens;
  std::vector<std::vector<std::string>> spawned;
  std::vector<fw::MessageDialog> messages;
  std::vector<std::pair<fw::FileDialog, bool>> files;
  bool confirm = true;
  // Empty means that the user dismissed the file dialog; otherwise it holds the picked paths, more
  // than one where the test plays a multiple selection.
  std::optional<std::vector<std::string>> chosen;
};

// Runs the path, window, web-view, opener, dialog and clipboard plugins in one app over a
// RecordingBackend, with a window "main" from which the tests' calls come unless they say
// otherwise. A test sets up the backend through rb_, sends a command with call(), and then checks
// both the answer and what the backend recorded.
class Services : public fwtest::HeadlessApp {
 protected:
  void SetUp() override {
    HeadlessApp::SetUp();
    // The scopes have to be in ctx_ before build() receives it below. The opener test then
    // measures its paths and addresses against the shipped rules and not against a set made up for
    // the test.
    ctx_.scopes = fwtest::shipped_scopes();
    builder_.plugin(fw::make_path_plugin())
        .plugin(fw::make_window_plugin())
        .plugin(fw::make_webview_plugin())
        .plugin(fw::make_opener_plugin())
        .plugin(fw::make_dialog_plugin())
        .plugin(fw::make_clipboard_plugin());
    auto backend = std::make_unique<RecordingBackend>();
    // The plain pointer is taken before the backend is moved into build(), since the unique_ptr is
    // empty afterwards. rb_ and hb_ name the same object and own nothing, so neither may be used
    // once the owner of the backend is gone.
    rb_ = backend.get();
    hb_ = rb_;
    auto made = builder_.build(ctx_, std::move(backend));
    // A fatal failure in SetUp makes the test framework skip the test body, so no test runs with
    // app_ unset.
    ASSERT_TRUE(made.ok()) << made.error();
    app_ = std::move(made.value());
    window("main");
    // The opener test writes files straight into the local data and temp folders, and an ofstream
    // does not create missing parents. create_directories accepts a folder that is already there.
    for (auto* d : {&paths_.data_dir, &paths_.local_data_dir, &paths_.temp_dir}) fs::create_directories(*d);
  }
  RecordingBackend* rb_ = nullptr;
};

TEST_F(Services, PathHelpers) {
  struct Case {
    const char* cmd;
    Json args;
    bool ok;
    // Holds the result when `ok` is true and the error text when it is false, as both come back in
    // the same field of the answer. For instance, joining "/a", "b/", "../c" and "d.png" gives
    // /a/b/../c/d.png, where ".." cancels "b" and leaves /a/c/d.png.
    Json value;
  } cases[] = {
      {"basename", {{"path", "/a/b/shot.png"}}, true, "shot.png"},
      {"basename", {{"path", "/a/b/"}}, true, "b"},
      {"basename", {{"path", "/a/b/shot.png"}, {"ext", ".png"}}, true, "shot"},
      {"basename", {{"path", "/"}}, false, "the path / has no final component"},
      {"dirname", {{"path", "/a/b/shot.png"}}, true, "/a/b"},
      {"dirname", {{"path", "/a"}}, true, "/"},
      {"dirname", {{"path", "/"}}, false, "the path / has no parent folder"},
      {"extname", {{"path", "/a/shot.tar.gz"}}, true, "gz"},
      {"extname", {{"path", "/a/README"}}, false, "the path /a/README has no extension"},
      {"is_absolute", {{"path", "/a"}}, true, true},
      {"is_absolute", {{"path", "a/b"}}, true, false},
      {"join", {{"paths", {"/a", "b/", "../c", "d.png"}}}, true, "/a/c/d.png"},
      {"join", {{"paths", {"/a", 3}}}, false, "argument paths must be a list of strings"},
      {"normalize", {{"path", "/a/./b//../c/"}}, true, "/a/c"},
      {"normalize", {{"path", ""}}, true, "."},
      {"resolve", {{"paths", {"/x", "y"}}}, true, "/x/y"},
      {"resolve_directory", {{"directory", "AppLocalData"}}, true, paths_.local_data_dir.string()},
      {"resolve_directory", {{"directory", "AppData"}, {"path", "store.json"}}, true,
       (paths_.data_dir / "store.json").string()},
      {"resolve_directory", {{"directory", "Temp"}, {"path", "screenshot_bg_1.png"}}, true,
       (paths_.temp_dir / "screenshot_bg_1.png").string()},
      {"resolve_directory", {{"directory", "AppLog"}}, true, paths_.log_dir.string()},
      {"resolve_directory", {{"directory", "Attic"}}, false, "unknown folder Attic"},
      {"resolve_directory", {{"directory", 14}}, false, "argument directory must be a folder name"},
  };
  for (const auto& c : cases) {
    auto a = call(std::string("plugin:path|") + c.cmd, c.args);
    // Both checks are non-fatal, so one wrong row is reported with its arguments and the remaining
    // rows still run.
    EXPECT_EQ(a.ok, c.ok) << c.cmd << " " << c.args.dump() << " -> " << a.value.dump();
    EXPECT_EQ(a.value, c.value) << c.cmd << " " << c.args.dump();
  }
}

// Builds a throwaway home with its own user-dirs file and points the environment at it. Desktop
// shows that $HOME inside a value is expanded, Picture that an absolute value is taken as it
// stands, and Download, Document and Video that a folder the file doesn't name falls back to a
// fixed name under home.
TEST_F(Services, UserFoldersFollowUserDirsThenHome) {
  const fs::path home = dir_ / "home";
  fs::create_directories(home / ".config");
  std::ofstream(home / ".config" / "user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                        "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                                                        "XDG_PICTURES_DIR=\"/srv/pictures\"\n";
  const char* old_home = getenv("HOME");
  // The text is copied at once because setenv and unsetenv may invalidate the pointer that getenv
  // returned. From here on old_home serves only to tell an unset variable from an empty one.
  const std::string saved = old_home ? old_home : "";
  const char* old_xdg = getenv("XDG_CONFIG_HOME");
  const std::string saved_xdg = old_xdg ? old_xdg : "";
  setenv("HOME", home.c_str(), 1);
  // XDG_CONFIG_HOME would take precedence over ~/.config, and the lookup would then miss the
  // user-dirs file written above.
  unsetenv("XDG_CONFIG_HOME");
  struct Case {
    const char* dir;
    fs::path expected;
  } cases[] = {
      {"Home", home},
      {"Desktop", home / "Schreibtisch"},
      {"Picture", "/srv/pictures"},
      {"Download", home / "Downloads"},
      {"Document", home / "Documents"},
      {"Video", home / "Videos"},
  };
  for (const auto& c : cases) {
    // This must stay a non-fatal check. An ASSERT would return from the test before the
    // environment is put back, and later tests in the same process would run with the throwaway
    // home.
    EXPECT_EQ(call("plugin:path|resolve_directory", {{"directory", c.dir}}).value, Json(c.expected.string())) << c.dir;
  }
  // A variable that was unset before is removed again, not set to an empty string, since programs
  // can tell the two apart.
  if (old_home) setenv("HOME", saved.c_str(), 1); else unsetenv("HOME");
  // No else branch is needed: if the variable was unset at the start, the unsetenv above has
  // already left it that way.
  if (old_xdg) setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1);
}

// Runs the commands in sequence on two windows, and the queries after the table read the state
// those rows left behind. Adding, removing or reordering rows can therefore change the sizes and
// flags expected further down.
TEST_F(Services, WindowCommandsActOnTheCallerOrTheNamedWindow) {
  window("dialog_window");
  hb_->clear_records();
  struct Case {
    const char* cmd;
    Json args;
    const char* op;  // recorded operation, or "" for none
    // Rows without a "label" argument expect "main", the calling window; rows that name
    // dialog_window expect the operation there and not on the caller.
    const char* label;
    Json detail;
  } cases[] = {
      {"set_size", {{"value", {{"width", 320}, {"height", 240}}}}, "set_size", "main", {{"width", 320.0}, {"height", 240.0}}},
      {"set_size", {{"value", {{"Logical", {{"width", 100}, {"height", 50}}}}}}, "set_size", "main",
       {{"width", 100.0}, {"height", 50.0}}},
      {"set_size", {{"label", "dialog_window"}, {"value", {{"type", "Logical"}, {"width", 10}, {"height", 20}}}},
       "set_size", "dialog_window", {{"width", 10.0}, {"height", 20.0}}},
      {"set_ignore_cursor_events", {{"value", true}}, "set_ignore_cursor_events", "main", {{"ignore", true}}},
      {"hide", {{"label", "dialog_window"}}, "hide", "dialog_window", Json()},
      {"show", Json::object(), "show", "main", Json()},
      {"center", Json::object(), "center", "main", Json()},
      {"minimize", Json::object(), "minimize", "main", Json()},
      {"set_focus", Json::object(), "set_focus", "main", Json()},
  };
  for (const auto& c : cases) {
    // Cleared for each row so that the count below covers this command alone; exactly one recorded
    // operation rules out side effects on the other window.
    hb_->clear_records();
    auto a = call(std::string("plugin:window|") + c.cmd, c.args);
    ASSERT_TRUE(a.ok) << c.cmd << ": " << a.value.dump();
    EXPECT_EQ(a.value, Json()) << c.cmd;
    auto ops = hb_->ops();
    ASSERT_EQ(ops.size(), 1u) << c.cmd;
    EXPECT_EQ(ops[0].op, c.op);
    EXPECT_EQ(ops[0].label, c.label);
    EXPECT_EQ(ops[0].detail, c.detail) << c.cmd;
  }
  // The table sized "main" twice, first to 320 x 240 and then to 100 x 50, so the later size is
  // the one in force. The 10 x 20 row went to dialog_window and must not show here.
  EXPECT_EQ(call("plugin:window|inner_size").value, (Json{{"width", 100.0}, {"height", 50.0}}));
  // The "hide" row named dialog_window, and the "show" row after it acted on "main", so this
  // window is still hidden.
  EXPECT_EQ(call("plugin:window|is_visible", {{"label", "dialog_window"}}).value, false);
  // The "minimize" row left this state, and the set_focus that followed it did not restore the
  // window.
  EXPECT_EQ(call("plugin:window|is_minimized").value, true);
  EXPECT_EQ(call("plugin:window|scale_factor").value, 1.0);
  // The labels come in alphabetical order and not in order of creation, as SetUp opened "main"
  // before this test opened dialog_window.
  EXPECT_EQ(call("plugin:window|get_all_windows").value, (Json{"dialog_window", "main"}));
  EXPECT_EQ(call("plugin:webview|get_all_webviews").value, (Json{"dialog_window", "main"}));
  // The web view covers its whole window: it starts at the origin and, in the next check, has the
  // same 100 x 50 size as the window.
  EXPECT_EQ(call("plugin:webview|webview_position").value, (Json{{"x", 0}, {"y", 0}}));
  EXPECT_EQ(call("plugin:webview|webview_size").value, (Json{{"width", 100.0}, {"height", 50.0}}));

  // Maximising toggles on the window's state; dragging, which the headless
  // windows lack, still answers and changes nothing.
  hb_->clear_records();
  // The first command maximises, so the first toggle finds a maximised window and undoes it, and
  // the second maximises again. That makes three recorded operations from four commands,
  // start_dragging adding none.
  for (const char* cmd : {"maximize", "toggle_maximize", "toggle_maximize", "start_dragging"}) {
    auto a = call(std::string("plugin:window|") + cmd);
    EXPECT_TRUE(a.ok) << cmd;
    EXPECT_EQ(a.value, Json()) << cmd;
  }
  // Moving the web view is accepted but leaves no record, which the exact list compared below
  // confirms.
  EXPECT_TRUE(call("plugin:webview|set_webview_position", {{"value", {{"x", 5}, {"y", 5}}}}).ok);
  std::vector<std::string> maximising;
  for (const auto& op : hb_->ops()) maximising.push_back(op.op + " " + op.label);
  EXPECT_EQ(maximising, (std::vector<std::string>{"maximize main", "unmaximize main", "maximize main"}));
  // Emptied before the refusals so that the final check sees only what they caused.
  hb_->clear_records();

  struct Bad {
    const char* cmd;
    Json args;
    // Compared whole, not by its start, so the pages can depend on the exact wording. Both a width
    // of the wrong type and a width of 0 get the same text, as does a missing value.
    const char* error;
  } bad[] = {
      {"set_size", {{"value", {{"width", "wide"}, {"height", 2}}}}, "argument value must be a size {width, height}"},
      {"set_size", {{"value", {{"width", 0}, {"height", 2}}}}, "argument value must be a size {width, height}"},
      {"set_size", Json::object(), "argument value must be a size {width, height}"},
      {"set_ignore_cursor_events", {{"value", "yes"}}, "argument value must be true or false"},
      {"show", {{"label", "nobody"}}, "no window labelled nobody"},
      {"show", {{"label", 3}}, "argument label must be a window label"},
  };
  for (const auto& b : bad) {
    auto a = call(std::string("plugin:window|") + b.cmd, b.args);
    EXPECT_FALSE(a.ok) << b.cmd;
    EXPECT_EQ(a.value, Json(b.error)) << b.cmd << " " << b.args.dump();
  }
  // A refused command must stop before the backend: had arguments been checked after acting, an
  // operation would be listed here.
  EXPECT_TRUE(hb_->ops().empty());
}

// The pages' "theme" is the appearance the desktop is drawn in now, asked
// again at every call, of the caller or of the window named.
TEST_F(Services, ThemeAnswersTheAppearanceInForce) {
  window("about_window");
  EXPECT_EQ(call("plugin:window|theme").value, "light");
  // The appearance changes while both windows are open and nothing is reloaded, so an answer
  // remembered from the first call would still say "light" below.
  hb_->script_appearance(fw::Appearance::Dark);
  EXPECT_EQ(call("plugin:window|theme").value, "dark");
  EXPECT_EQ(call("plugin:window|theme", {{"label", "about_window"}}).value, "dark");
  hb_->script_appearance(fw::Appearance::Light);
  EXPECT_EQ(call("plugin:window|theme").value, "light");
  // An unknown label is refused with an error text and does not fall back to the caller's
  // appearance.
  EXPECT_EQ(call("plugin:window|theme", {{"label", "nobody"}}).value, "no window labelled nobody");
}

// Sets two monitors side by side, with sizes and positions given in logical units, and checks that
// the answers are multiplied by the scale factor.
TEST_F(Services, MonitorQueriesAnswerInPhysicalPixels) {
  fw::Monitor left;
  left.id = 1;
  left.name = "left";
  left.width = 1440;
  left.height = 900;
  left.scale_factor = 2.0;
  // Copied from `left`, so a field not reassigned below keeps its value from there, such as y,
  // which stays level with the left monitor.
  fw::Monitor right = left;
  right.id = 2;
  right.name = "right";
  right.x = 1440;
  right.width = 1920;
  right.height = 1080;
  right.scale_factor = 1.0;
  rb_->screens = {right, left};  // the system's order; answers come sorted
  // The size is the logical one times the scale: 1440 x 2.0 = 2880 and 900 x 2.0 = 1800. The work
  // area equals the whole monitor, as this test sets no other.
  const Json left_json = {{"name", "left"},
                          {"size", {{"width", 2880.0}, {"height", 1800.0}}},
                          {"position", {{"x", 0.0}, {"y", 0.0}}},
                          {"workArea", {{"position", {{"x", 0.0}, {"y", 0.0}}}, {"size", {{"width", 2880.0}, {"height", 1800.0}}}}},
                          {"scaleFactor", 2.0}};
  auto all = call("plugin:window|available_monitors");
  ASSERT_TRUE(all.ok) << all.value.dump();
  // Fatal, because the checks below index into the list.
  ASSERT_EQ(all.value.size(), 2u);
  EXPECT_EQ(all.value[0], left_json);
  EXPECT_EQ(all.value[1]["name"], "right");
  EXPECT_EQ(call("plugin:window|primary_monitor").value, left_json);  // the one at (0, 0)
  // The point is in physical pixels: 3000 lies past the left monitor's 2880 pixels and so belongs
  // to the right one, while 1400 in the next check is still on the left.
  EXPECT_EQ(call("plugin:window|monitor_from_point", {{"x", 3000}, {"y", 10}}).value["name"], "right");
  EXPECT_EQ(call("plugin:window|monitor_from_point", {{"x", 1400}, {"y", 10}}).value["name"], "left");
  // A point on no monitor answers null and is not moved to the nearest one.
  EXPECT_EQ(call("plugin:window|monitor_from_point", {{"x", -5}, {"y", 10}}).value, Json());
  auto w = app().get_window("main");
  // Here the position is in logical units. At 1600 the window is past the left monitor's logical
  // width of 1440; read as physical pixels, the same number would still fall within the left one's
  // 2880.
  w->set_position({1600, 100});
  EXPECT_EQ(call("plugin:window|current_monitor").value["name"], "right");

  // The pointer, in physical pixels as the system gives it; unknown: a failure.
  EXPECT_FALSE(call("plugin:window|cursor_position").ok);
  rb_->set_cursor_position(fw::PointerPosition{2001, -3});
  // The numbers pass through unscaled and unclamped: -3 stays negative, as the pointer can be
  // above the origin.
  EXPECT_EQ(call("plugin:window|cursor_position").value, Json({{"x", 2001.0}, {"y", -3.0}}));
}

TEST_F(Services, CloseFromThePageAsksFirst) {
  window("toast_panel");
  // The request is sent as toast_panel itself and carries no label, so the window that has to
  // close is the caller. Nothing in this test objects to the close, and the window can no longer
  // be found once page() has returned.
  auto a = page("toast_panel", Json{{"cmd", "plugin:window|close"}, {"args", Json::object()}});
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(app().get_window("toast_panel"), nullptr);
}

// Lays out files that each differ from a finished clip in one respect, then checks for every row
// both the answer and whether a program was started. open_path is the narrow command;
// reveal_item_in_dir also accepts a screenshot and a file in the temp folder, given as "path" or
// as a list in "paths".
TEST_F(Services, OpenerKeepsToItsScopes) {
  const fs::path capture = paths_.local_data_dir / "Screenshots" / "shot 1.png";
  const fs::path recordings = paths_.local_data_dir / "ScreenRecordings";
  const fs::path clip = recordings / "1700000000000.mp4";
  fs::create_directories(capture.parent_path());
  // Its name fits the clip pattern, so the scope lets it through and the later check for a regular
  // file refuses it. That is why its row expects "cannot open" and not "forbidden path". The
  // missing 1700000000009.mp4 takes the same route.
  fs::create_directories(recordings / "1700000000001.gif");  // a folder named like a clip
  std::ofstream(capture) << "png";
  std::ofstream(clip) << "mp4";
  std::ofstream(recordings / "1700000000000.gif") << "gif";
  std::ofstream(recordings / "run.sh") << "#!/bin/sh";
  // Twelve digits, one fewer than a clip's name has, which tests the length of the pattern from
  // below.
  std::ofstream(recordings / "170000000000.mp4") << "mp4";
  std::ofstream(paths_.local_data_dir / "a.desktop") << "[Desktop Entry]";
  // The link has a valid clip name but leads to a desktop entry outside ScreenRecordings. Its row
  // expects "forbidden path", so the decision has to rest on where the link leads and not on what
  // it is called.
  fs::create_symlink(paths_.local_data_dir / "a.desktop", recordings / "1700000000002.mp4");
  std::ofstream(paths_.temp_dir / "tmp.png") << "png";

  struct Case {
    const char* cmd;
    Json args;
    bool ok;
    std::string error;  // when refused: the start of the error text
  } cases[] = {
      {"open_url", {{"url", "https://x"}}, true, ""},
      {"open_url", {{"url", "mailto:help@example.com"}}, true, ""},
      {"open_url", {{"url", "file:///etc/passwd"}}, false, "not allowed to open the address file:///etc/passwd"},
      {"open_url", {{"url", "javascript:alert(1)"}}, false, "not allowed to open the address"},
      {"open_url", {{"url", "ftp://example.com"}}, false, "not allowed to open the address"},
      // open_path opens a finished clip only: a file named by 13 digits with
      // ".mp4" or ".gif" directly in ScreenRecordings.
      {"open_path", {{"path", clip.string()}}, true, ""},
      {"open_path", {{"path", (recordings / "1700000000000.gif").string()}}, true, ""},
      {"open_path", {{"path", capture.string()}}, false, "forbidden path: "},
      {"open_path", {{"path", (recordings / "run.sh").string()}}, false, "forbidden path: "},
      {"open_path", {{"path", (recordings / "170000000000.mp4").string()}}, false, "forbidden path: "},
      {"open_path", {{"path", (paths_.local_data_dir / "a.desktop").string()}}, false, "forbidden path: "},
      {"open_path", {{"path", (recordings / "1700000000002.mp4").string()}}, false, "forbidden path: "},
      {"open_path", {{"path", (recordings / "1700000000001.gif").string()}}, false, "cannot open "},
      {"open_path", {{"path", (recordings / "1700000000009.mp4").string()}}, false, "cannot open "},
      {"open_path", {{"path", (paths_.temp_dir / "tmp.png").string()}}, false, "forbidden path: "},
      {"open_path", {{"path", "/etc/passwd"}}, false, "forbidden path: /etc/passwd"},
      {"reveal_item_in_dir", {{"path", capture.string()}}, true, ""},
      {"reveal_item_in_dir", {{"paths", {(paths_.temp_dir / "tmp.png").string()}}}, true, ""},
      {"reveal_item_in_dir", {{"path", "/etc/passwd"}}, false, "forbidden path: /etc/passwd"},
  };
  for (const auto& c : cases) {
    // Emptied for each row, or a program started by an earlier accepted row would hide a missing
    // one here and make a refused row fail.
    rb_->spawned.clear();
    auto a = call(std::string("plugin:opener|") + c.cmd, c.args);
    EXPECT_EQ(a.ok, c.ok) << c.cmd << " " << c.args.dump() << " -> " << a.value.dump();
    if (c.ok) {
      EXPECT_FALSE(rb_->spawned.empty()) << c.cmd;
    } else {
      EXPECT_TRUE(rb_->spawned.empty()) << c.cmd;
      // rfind with position 0 can match only at the very start, so this is a prefix test. It
      // leaves the rest of the message, usually a path under the test folder, unchecked.
      EXPECT_EQ(a.value.get<std::string>().rfind(c.error, 0), 0u) << a.value.dump();
    }
  }
  rb_->spawned.clear();
  ASSERT_TRUE(call("plugin:opener|open_url", {{"url", "https://x"}}).ok);
  ASSERT_TRUE(call("plugin:opener|open_path", {{"path", clip.string()}}).ok);
  // Pins the exact command lines. The address or path is a separate argument after xdg-open and
  // not part of a single command string.
  EXPECT_EQ(rb_->spawned, (std::vector<std::vector<std::string>>{{"xdg-open", "https://x"},
                                                                  {"xdg-open", clip.string()}}));
}

// Goes through a confirm box twice, once refused and once accepted, with the user's answer
// arriving later than the call. The point is that the command must not block the loop while the
// box is up.
TEST_F(Services, AConfirmIsAnsweredFromTheUsersResponseWhileTheLoopRunsOn) {
  rb_->hold = true;
  for (bool confirmed : {false, true}) {
    // Drops the callback already used in the previous round, so that the size check below counts
    // only the new box.
    rb_->held.clear();
    // invoke() returns a future and not an answer, which lets the test look at the call while it
    // is still open.
    auto pending = hb_->invoke("main", Json{{"cmd", "plugin:dialog|confirm"},
                                            {"args", {{"message", "超过7天的截图将永久删除，你不能撤销此操作"},
                                                      {"title", "修改图片保留时间为7天"},
                                                      {"kind", "warning"},
                                                      {"okLabel", "确定"},
                                                      {"cancelLabel", "取消"}}}}
                                                .dump());
    // The request is handled only when the loop runs; until then no box has been asked for.
    hb_->run_until_idle();
    ASSERT_EQ(rb_->held.size(), 1u);
    // The box is up: the call waits, and other calls are served meanwhile.
    EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    EXPECT_TRUE(call("plugin:path|basename", {{"path", "/a/b.png"}}).ok);
    // `messages` grows over both rounds, so the newest entry is the box on screen. The basename
    // call just before shows no box and leaves it in place.
    const auto& m = rb_->messages.back();
    EXPECT_EQ(m.title, "修改图片保留时间为7天");
    EXPECT_EQ(m.message, "超过7天的截图将永久删除，你不能撤销此操作");
    EXPECT_EQ(m.kind, fw::MessageKind::Warning);
    EXPECT_EQ(m.buttons, fw::MessageButtons::OkCancel);
    EXPECT_EQ(m.ok_label, "确定");
    EXPECT_EQ(m.cancel_label, "取消");
    EXPECT_EQ(m.parent_label, "main") << "transient for the asking window";
    // Plays the user's click. The loop has to run again afterwards before the answer is sure to
    // have reached the future.
    rb_->held.front()(confirmed);
    hb_->run_until_idle();
    // The wait is bounded and fatal on purpose: get() on a future that was never answered would
    // hang the whole test run.
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    auto answer = pending.get();
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, confirmed);
  }
  // A box that goes away unanswered (its window was destroyed) refuses.
  rb_->held.clear();
  auto dropped = hb_->invoke("main", Json{{"cmd", "plugin:dialog|confirm"}, {"args", {{"message", "?"}}}}.dump());
  hb_->run_until_idle();
  ASSERT_EQ(rb_->held.size(), 1u);
  // Destroying the stored callback is the only signal given here; it is not called with any value.
  // The pending confirm must still finish, and it does so with false, so a lost box cannot count
  // as consent.
  rb_->held.clear();
  hb_->run_until_idle();
  ASSERT_EQ(dropped.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(dropped.get().value, false);
}

// The counterpart of the confirm test for file dialogs. Its rows also fix the shape of the answer:
// one path as a string, several as a list when "multiple" is set, and null when the user dismisses
// the dialog.
TEST_F(Services, FileDialogsAreAnsweredOnceFromTheUsersResponseWhileTheLoopRunsOn) {
  rb_->hold = true;
  using Paths = std::optional<std::vector<std::string>>;
  struct Case {
    const char* name;
    const char* cmd;
    Json options;
    // What the user is said to have picked; nullopt stands for closing the dialog without a
    // choice.
    Paths chosen;
    Json expected;
  };
  const Case cases[] = {
      {"save chosen", "save", {{"defaultPath", "/home/u/a.png"}}, Paths{{"/home/u/shot.png"}}, "/home/u/shot.png"},
      {"save dismissed", "save", Json::object(), std::nullopt, Json()},
      {"open a folder", "open", {{"directory", true}}, Paths{{"/home/u"}}, "/home/u"},
      {"open several", "open", {{"multiple", true}}, Paths{{"/a", "/b"}}, Json{"/a", "/b"}},
      {"open dismissed", "open", Json::object(), std::nullopt, Json()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rb_->held_files.clear();
    // The options sit in an "options" object inside the arguments, unlike those of the message
    // boxes, which are given at the top level.
    auto pending = hb_->invoke(
        "main", Json{{"cmd", std::string("plugin:dialog|") + c.cmd}, {"args", {{"options", c.options}}}}.dump());
    hb_->run_until_idle();
    ASSERT_EQ(rb_->held_files.size(), 1u);
    // The dialog is up: the call waits, and other calls are served meanwhile.
    EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    EXPECT_TRUE(call("plugin:path|basename", {{"path", "/a/b.png"}}).ok);
    EXPECT_EQ(rb_->files.back().first.parent_label, "main") << "transient for the asking window";
    // Answers with the row's choice. The loop has not run yet when the second call comes, so the
    // first response must already be fixed at this point and /elsewhere must not replace it.
    rb_->held_files.front()(c.chosen);
    // A second response changes nothing.
    rb_->held_files.front()(Paths{{"/elsewhere"}});
    hb_->run_until_idle();
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    auto answer = pending.get();
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, c.expected);
  }
  // A dialog that goes away unanswered answers nothing.
  rb_->held_files.clear();
  auto dropped = hb_->invoke("main", Json{{"cmd", "plugin:dialog|save"}, {"args", Json::object()}}.dump());
  hb_->run_until_idle();
  ASSERT_EQ(rb_->held_files.size(), 1u);
  // As with the confirm box, clearing the list destroys the unanswered callback, and the pending
  // save must end instead of waiting for good.
  rb_->held_files.clear();
  hb_->run_until_idle();
  ASSERT_EQ(dropped.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto answer = dropped.get();
  // A lost dialog looks to the page just like a dismissed one: a successful call whose value is
  // null, not an error.
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, Json());
}

// Leaves `hold` off, so the backend answers at once from `confirm` and `chosen` and call() can be
// used directly. The checks follow the settings from the page's arguments into the dialog the
// backend receives, and the answer back again.
TEST_F(Services, DialogsCarryTheirSettingsAndAnswers) {
  auto a = call("plugin:dialog|ask", {{"title", "Delete"}, {"message", "Sure?"}, {"kind", "warning"},
                                     {"okLabel", "Yes"}, {"cancelLabel", "No"}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value, true);
  ASSERT_EQ(rb_->messages.size(), 1u);
  const auto& m = rb_->messages[0];
  EXPECT_EQ(m.title, "Delete");
  EXPECT_EQ(m.message, "Sure?");
  EXPECT_EQ(m.kind, fw::MessageKind::Warning);
  // "ask" and "confirm" differ in their buttons: this one gives YesNo, while the confirm further
  // down gives OkCancel.
  EXPECT_EQ(m.buttons, fw::MessageButtons::YesNo);
  EXPECT_EQ(m.ok_label, "Yes");
  EXPECT_EQ(m.cancel_label, "No");
  EXPECT_EQ(m.parent_label, "main");

  rb_->confirm = false;
  EXPECT_EQ(call("plugin:dialog|confirm", {{"message", "Go?"}}).value, false);
  EXPECT_EQ(rb_->messages.back().buttons, fw::MessageButtons::OkCancel);
  // An unknown kind is refused by name and not shown as some default kind.
  EXPECT_EQ(call("plugin:dialog|message", {{"message", "x"}, {"kind", "loud"}}).value,
            Json("unknown message kind loud (info, warning or error)"));
  EXPECT_EQ(call("plugin:dialog|message", {{"title", "x"}}).value, Json("missing argument message"));
  // Still two boxes, one from "ask" and one from "confirm": the two refused messages were turned
  // down before anything was shown.
  EXPECT_EQ(rb_->messages.size(), 2u);

  rb_->chosen = std::vector<std::string>{"/home/u/shot.png"};
  auto saved = call("plugin:dialog|save", {{"options", {{"title", "Save as"}, {"defaultPath", "/home/u/a.png"},
                                                        {"filters", {{{"name", "Images"}, {"extensions", {"png", ".jpg"}}}}}}}});
  EXPECT_EQ(saved.value, Json("/home/u/shot.png"));
  ASSERT_EQ(rb_->files.size(), 1u);
  const auto& [fd, save] = rb_->files[0];
  EXPECT_TRUE(save);
  EXPECT_EQ(fd.title, "Save as");
  EXPECT_EQ(fd.default_path, "/home/u/a.png");
  ASSERT_EQ(fd.filters.size(), 1u);
  EXPECT_EQ(fd.filters[0].name, "Images");
  // The leading dot of ".jpg" is removed and "png" is left alone, so the dialog receives bare
  // extensions however the page writes them.
  EXPECT_EQ(fd.filters[0].extensions, (std::vector<std::string>{"png", "jpg"}));

  rb_->chosen = std::vector<std::string>{"/a", "/b"};
  EXPECT_EQ(call("plugin:dialog|open", {{"options", {{"multiple", true}}}}).value, (Json{"/a", "/b"}));
  // The user's choice still holds two paths, but without "multiple" only the first is answered, as
  // a plain string and not a list of one.
  EXPECT_EQ(call("plugin:dialog|open", {{"options", {{"directory", true}}}}).value, Json("/a"));
  EXPECT_TRUE(rb_->files.back().first.directory);
  rb_->chosen.reset();
  EXPECT_EQ(call("plugin:dialog|open", {{"options", Json::object()}}).value, Json());
  // `chosen` is empty by now, so a dialog that had been shown would answer null; the error text
  // shows that the bad filter was caught first.
  EXPECT_EQ(call("plugin:dialog|save", {{"options", {{"filters", "png"}}}}).value,
            Json("option filters must be a list of {name, extensions}"));
}

// A 2x1 RGBA PNG, and the same with one byte of its pixel data changed.
const std::string kPng = "iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAYAAAD0In+KAAAAEUlEQVR4nGP4z8DQwMDw/z8ADX4DfuoeFyEAAAAASUVORK5CYII=";
// It remains well-formed Base64 and opens like kPng, so it gets past the decoding and the "not a
// PNG" refusal. Its row below expects a different message, one that comes from checking the
// picture itself.
const std::string kDamagedPng = "iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAYAAAD0In+KAAAAEUlEQVR4nDb4z8DQwMDw/z8ADX4DfuoeFyEAAAAASUVORK5CYII=";

TEST_F(Services, ClipboardTakesAPngAsBase64AndOffersItUnchanged) {
  auto a = call("plugin:clipboard-manager|write_image", {{"image", kPng}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  // The clipboard is a list of pairs, a type and its bytes; exactly one pair means that the
  // picture is offered in no converted form.
  const auto clip = rb_->clipboard();
  ASSERT_EQ(clip.size(), 1u);
  EXPECT_EQ(clip[0].first, "image/png");
  // Every 4 Base64 characters decode to 3 bytes, so this is the full room EVP_DecodeBlock needs,
  // padding included.
  std::string want(kPng.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(want.data()),
                                reinterpret_cast<const unsigned char*>(kPng.data()), static_cast<int>(kPng.size()));
  // EVP_DecodeBlock counts the padding as zero bytes, which have to be cut off. The subtraction
  // gives the number of trailing '=' signs: with one of them the last other character is at size -
  // 2, and size - (size - 2) - 1 = 1 byte is dropped.
  want.resize(static_cast<std::size_t>(n) - (kPng.size() - kPng.find_last_not_of('=') - 1));
  EXPECT_EQ(clip[0].second, want) << "the bytes go on the clipboard as they came";
  // Tests the expected value itself, independently of the command: a PNG file has these letters
  // after its first byte.
  EXPECT_EQ(want.substr(1, 3), "PNG");
  struct Case {
    Json image;
    // The rows run from the outermost check inwards: a value that is not text, text that is not
    // Base64 (11 characters without padding, then one with a space), Base64 of something other
    // than a PNG, and last a damaged PNG.
    std::string error;  // the start of the refusal
  } cases[] = {
      {Json::array({137, 80, 78, 71}), "argument image must be the PNG's bytes as Base64 text"},
      {Json(), "argument image must be the PNG's bytes as Base64 text"},
      {"iVBORw0KGgo", "invalid Base64"},
      {"iVBO Rw0K", "invalid Base64"},
      {"aGVsbG8gd29ybGQ=", "the data is not a PNG picture"},
      {kDamagedPng, "the PNG picture"},
  };
  for (const auto& c : cases) {
    hb_->clear_records();
    auto r = call("plugin:clipboard-manager|write_image", {{"image", c.image}});
    EXPECT_FALSE(r.ok) << c.image.dump();
    EXPECT_EQ(r.value.get<std::string>().rfind(c.error, 0), 0u) << r.value.dump();
  }
}

}  // namespace
