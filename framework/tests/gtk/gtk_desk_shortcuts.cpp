// The global shortcuts of a Wayland desk: the texts desktops use for a
// combination, which service a session gets, GNOME's custom keybindings kept
// in a real dconf, and the desktop portal's GlobalShortcuts played by a
// stand-in service. No display is needed.
//
// The GNOME and portal cases change settings and own bus names, so they run
// only on a bus and settings store of their own: run this program through
// with-private-bus.sh (it sets TOVIK_PRIVATE_BUS). The portal stand-in is the
// script named by TOVIK_FAKE_PORTAL.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/shortcuts.h"
#include "gtk/shortcut_service.h"

namespace {
using fw::Shortcut;
using fw::ShortcutAction;
using fw::ShortcutDesk;
using Clock = std::chrono::steady_clock;

Shortcut sc(const std::string& text) {
  auto s = fw::parse_shortcut(text);
  EXPECT_TRUE(s) << text << ": " << s.error();
  return s ? *s : Shortcut{};
}

// Runs the default main context until `ok` holds, or `limit` passed.
template <class F>
bool spin_until(F ok, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = Clock::now() + limit;
  while (!ok()) {
    if (Clock::now() > end) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool on_private_bus() { return std::getenv("TOVIK_PRIVATE_BUS") != nullptr; }

// ---- the texts --------------------------------------------------------------------

TEST(DesktopShortcutTexts, OurCombinationsInGnomesAndThePortalsForms) {
  struct Case {
    const char* text;
    const char* gnome;
    const char* trigger;
  } cases[] = {
      {"Cmd+Shift+Z", "<Super><Shift>z", "SHIFT+LOGO+z"},
      {"Shift+Cmd+A", "<Super><Shift>a", "SHIFT+LOGO+a"},
      {"Shift+Option+A", "<Alt><Shift>a", "ALT+SHIFT+a"},
      {"Ctrl+Option+R", "<Primary><Alt>r", "CTRL+ALT+r"},
      {"Option+R", "<Alt>r", "ALT+r"},
      {"Ctrl+Shift+Option+Cmd+Digit1", "<Super><Primary><Alt><Shift>1", "CTRL+ALT+SHIFT+LOGO+1"},
      {"Cmd+ArrowUp", "<Super>Up", "LOGO+Up"},
      {"Ctrl+Enter", "<Primary>Return", "CTRL+Return"},
      {"Shift+PrintScreen", "<Shift>Print", "SHIFT+Print"},
      {"Ctrl+Backquote", "<Primary>grave", "CTRL+grave"},
      {"Option+Space", "<Alt>space", "ALT+space"},
      {"Ctrl+F12", "<Primary>F12", "CTRL+F12"},
      {"Ctrl+AudioVolumeUp", "<Primary>XF86AudioRaiseVolume", "CTRL+XF86AudioRaiseVolume"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Shortcut s = sc(c.text);
    EXPECT_EQ(fw::gnome_accelerator(s), c.gnome);
    EXPECT_EQ(fw::portal_trigger(s), c.trigger);
  }
}

TEST(DesktopShortcutTexts, EveryKeyReadsBackFromGnomesFormAsTheSameKeys) {
  for (const auto& key : fw::shortcut_key_names()) {
    for (const char* mods : {"Ctrl+Shift+", "Option+", "Cmd+Shift+"}) {
      const Shortcut s = sc(mods + key);
      SCOPED_TRACE(s.text());
      const std::string accel = fw::gnome_accelerator(s);
      ASSERT_FALSE(accel.empty());
      EXPECT_FALSE(fw::portal_trigger(s).empty());
      EXPECT_EQ(fw::gnome_accelerator_keys(accel), fw::shortcut_keys(s)) << accel;
    }
  }
}

TEST(DesktopShortcutTexts, GnomesAcceleratorsAsTheKeysTheyName) {
  struct Case {
    const char* accelerator;
    std::optional<const char*> same_as;  // nullopt: names no combination of ours
  } cases[] = {
      {"<Super><Shift>z", "Cmd+Shift+Z"},
      {"<Shift><Super>Z", "Cmd+Shift+Z"},
      {"<Mod4><Shift>z", "Cmd+Shift+Z"},
      {"<Primary><Alt>Delete", "Ctrl+Option+Delete"},
      {"<Control><Alt>t", "Ctrl+Option+T"},
      {"<Ctrl><Shift><Alt>R", "Ctrl+Shift+Option+R"},
      {"<Alt>F4", "Option+F4"},
      {"<Super>1", "Cmd+Digit1"},
      {"", std::nullopt},
      {"disabled", std::nullopt},
      {"<Super>", std::nullopt},
      {"<Hyper>z", std::nullopt},
      {"<Super><Shift>", std::nullopt},
      {"not an accelerator", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accelerator);
    const auto keys = fw::gnome_accelerator_keys(c.accelerator);
    if (!c.same_as) {
      EXPECT_FALSE(keys);
    } else {
      ASSERT_TRUE(keys);
      EXPECT_EQ(*keys, fw::shortcut_keys(sc(*c.same_as)));
    }
  }
  // Different keys stay apart.
  EXPECT_NE(fw::gnome_accelerator_keys("<Super>z"), fw::shortcut_keys(sc("Cmd+Shift+Z")));
  EXPECT_NE(fw::gnome_accelerator_keys("<Super><Shift>x"), fw::shortcut_keys(sc("Cmd+Shift+Z")));
}

TEST(DesktopShortcutTexts, TheCommandLineReadsBackAsTheProgramAndItsArguments) {
  struct Case {
    std::string program;
    std::vector<std::string> arguments;
    std::string line;
  } cases[] = {
      {"/usr/bin/tovik-screenshot", {"--screenshot"}, "'/usr/bin/tovik-screenshot' --screenshot"},
      {"/opt/My Apps/it's/tovik", {"--record"}, "'/opt/My Apps/it'\\''s/tovik' --record"},
      {"/home/u/$HOME/`id`/\"x\"", {"--screenshot"}, "'/home/u/$HOME/`id`/\"x\"' --screenshot"},
      {"/x", {"two words", "--record"}, "'/x' 'two words' --record"},
      {"/x", {}, "'/x'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    const std::string line = fw::shortcut_command_line(c.program, c.arguments);
    EXPECT_EQ(line, c.line);
    // As GNOME and a shell take it apart.
    gchar** argv = nullptr;
    gint argc = 0;
    ASSERT_TRUE(g_shell_parse_argv(line.c_str(), &argc, &argv, nullptr));
    std::vector<std::string> back(argv, argv + argc);
    g_strfreev(argv);
    std::vector<std::string> want = {c.program};
    want.insert(want.end(), c.arguments.begin(), c.arguments.end());
    EXPECT_EQ(back, want);
  }
}

// ---- the pick -----------------------------------------------------------------------

TEST(ShortcutDeskPick, BySessionAndDesk) {
  struct Case {
    fw::ShortcutDeskFacts facts;
    ShortcutDesk desk;
  } cases[] = {
      {{false, true, true, true}, ShortcutDesk::X11Grabs},  // an X11 session keeps its grabs
      {{false, false, false, false}, ShortcutDesk::X11Grabs},
      {{true, true, false, false}, ShortcutDesk::Portal},   // KDE Plasma
      {{true, true, true, true}, ShortcutDesk::Portal},     // GNOME 48 and later
      {{true, false, true, true}, ShortcutDesk::GnomeKeybindings},
      {{true, false, true, false}, ShortcutDesk::DesktopBinds},  // GNOME without its schemas
      {{true, false, false, true}, ShortcutDesk::DesktopBinds},  // sway
      {{true, false, false, false}, ShortcutDesk::DesktopBinds},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fw::pick_shortcut_desk(c.facts), c.desk)
        << c.facts.wayland << c.facts.portal << c.facts.gnome << c.facts.gnome_keybindings;
  }
  struct Desk {
    const char* current;
    bool gnome;
  } desks[] = {{"GNOME", true},      {"ubuntu:GNOME", true}, {"GNOME-Classic:GNOME", true}, {"GNOME-Classic", false},
               {"KDE", false},       {"sway", false},        {"", false},                   {nullptr, false},
               {"Unity:GNOME:", true}};
  for (const auto& d : desks) {
    EXPECT_EQ(fw::is_gnome_desk(d.current), d.gnome) << (d.current ? d.current : "(unset)");
  }
}

TEST(UnboundShortcuts, EveryRegistrationSaysTheCommandToBind) {
  auto svc = fw::make_unbound_shortcuts("/opt/My Apps/tovik-screenshot");
  auto r = svc->grab(sc("Cmd+Shift+Z"), ShortcutAction{"screenshot", "shot", {"--screenshot"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::string(fw::kShortcutsBoundByDesktop) + "'/opt/My Apps/tovik-screenshot' --screenshot");
  auto test = svc->grab(sc("Ctrl+Option+A"), ShortcutAction{});
  ASSERT_FALSE(test);
  EXPECT_EQ(test.error(), std::string(fw::kShortcutsBoundByDesktop) + "'/opt/My Apps/tovik-screenshot'");
}

// The key runs the light trigger beside the program when there is one that
// can run; anything else there leaves the program itself as the command.
TEST(UnboundShortcuts, TheKeysRunTheTriggerBesideTheProgramWhenItCanRun) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("tovik-key-command-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string program = (dir / "tovik-screenshot").string();
  const std::string trigger = program + "-trigger";
  struct Case {
    const char* what;
    std::function<void()> lay;
    std::string command;
  } cases[] = {
      {"no trigger", [] {}, program},
      {"a trigger that cannot run", [&] { std::ofstream(trigger) << "x"; ::chmod(trigger.c_str(), 0644); }, program},
      {"a folder by its name", [&] { std::filesystem::create_directory(trigger); ::chmod(trigger.c_str(), 0755); }, program},
      {"a trigger that runs", [&] { std::ofstream(trigger) << "x"; ::chmod(trigger.c_str(), 0755); }, trigger},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(trigger);
    c.lay();
    EXPECT_EQ(fw::key_command_path(program), c.command);
  }
  std::filesystem::remove_all(dir);
}

// ---- GNOME's custom keybindings in a real dconf ------------------------------------------

constexpr const char* kMediaKeys = "org.gnome.settings-daemon.plugins.media-keys";
constexpr const char* kCustom = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
const std::string kBase = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/";
const std::string kUsers = kBase + "custom0/";
const std::string kOurShot = kBase + "tovik-screenshot/";
const std::string kOurRecording = kBase + "tovik-recording/";

std::string run(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string quoted(const std::string& s) {
  gchar* q = g_shell_quote(s.c_str());
  std::string out(q);
  g_free(q);
  return out;
}

// A key as another program reads it from dconf (gsettings), parsed back.
GVariant* read_outside(const std::string& schema, const std::string& key) {
  const std::string text = run("gsettings get " + quoted(schema) + " " + quoted(key) + " 2>/dev/null");
  return g_variant_parse(nullptr, text.c_str(), nullptr, nullptr, nullptr);
}
std::string string_outside(const std::string& path, const std::string& key) {
  GVariant* v = read_outside(std::string(kCustom) + ":" + path, key);
  std::string out = v && g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ? g_variant_get_string(v, nullptr) : "?";
  if (v) g_variant_unref(v);
  return out;
}
std::vector<std::string> list_outside() {
  std::vector<std::string> out;
  GVariant* v = read_outside(kMediaKeys, "custom-keybindings");
  if (!v) return {"?"};
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING_ARRAY)) {
    gsize n = 0;
    const gchar** s = g_variant_get_strv(v, &n);
    out.assign(s, s + n);
    g_free(s);
  } else if (!g_variant_is_of_type(v, G_VARIANT_TYPE("as"))) {
    out = {"?"};
  }
  g_variant_unref(v);
  return out;
}
void set_outside(const std::string& schema, const std::string& key, const std::string& value) {
  ASSERT_EQ(std::system(("gsettings set " + quoted(schema) + " " + quoted(key) + " " + quoted(value)).c_str()), 0)
      << schema << " " << key;
}

struct Binding {
  std::string name, command, binding;
  friend bool operator==(const Binding&, const Binding&) = default;
};
Binding binding_outside(const std::string& path) {
  return {string_outside(path, "name"), string_outside(path, "command"), string_outside(path, "binding")};
}
std::ostream& operator<<(std::ostream& o, const Binding& b) {
  return o << "{" << b.name << " | " << b.command << " | " << b.binding << "}";
}

class GnomeKeybindings : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!on_private_bus()) GTEST_SKIP() << "writes GNOME's settings: run through with-private-bus.sh";
    // The user's own binding, as GNOME's keyboard settings make one.
    set_outside(std::string(kCustom) + ":" + kUsers, "name", "Terminal");
    set_outside(std::string(kCustom) + ":" + kUsers, "command", "gnome-terminal");
    set_outside(std::string(kCustom) + ":" + kUsers, "binding", "<Primary><Alt>t");
    set_outside(kMediaKeys, "custom-keybindings", "['" + kUsers + "']");
  }
  void TearDown() override {
    if (!on_private_bus()) return;
    std::system("gsettings reset org.gnome.settings-daemon.plugins.media-keys custom-keybindings");
    std::system("gsettings reset org.gnome.desktop.wm.keybindings switch-to-workspace-1");
  }
  const Binding users_{"Terminal", "gnome-terminal", "<Primary><Alt>t"};
  const ShortcutAction shot_{"screenshot", "TovikAI截图 截图", {"--screenshot"}};
  const ShortcutAction recording_{"recording", "TovikAI截图 录屏", {"--record"}};
  const std::string program_ = "/opt/Tovik Apps/tovik-screenshot";
};

TEST_F(GnomeKeybindings, WrittenChangedAndRemovedLeavingTheUsersOwn) {
  auto made = fw::make_gnome_shortcuts(program_);
  ASSERT_TRUE(made) << made.error();
  auto& svc = **made;
  using List = std::vector<std::string>;

  ASSERT_TRUE(svc.grab(sc("Cmd+Shift+Z"), shot_));
  ASSERT_TRUE(svc.grab(sc("Ctrl+Option+R"), recording_));
  // The page's test of a free combination binds nothing.
  ASSERT_TRUE(svc.grab(sc("Ctrl+Option+A"), ShortcutAction{}));
  const Binding shot{"TovikAI截图 截图", "'/opt/Tovik Apps/tovik-screenshot' --screenshot", "<Super><Shift>z"};
  const Binding recording{"TovikAI截图 录屏", "'/opt/Tovik Apps/tovik-screenshot' --record", "<Primary><Alt>r"};
  EXPECT_TRUE(spin_until([&] { return binding_outside(kOurShot) == shot && binding_outside(kOurRecording) == recording; }))
      << binding_outside(kOurShot) << " " << binding_outside(kOurRecording);
  EXPECT_TRUE(spin_until([&] { return list_outside() == List{kUsers, kOurRecording, kOurShot}; }));
  EXPECT_EQ(binding_outside(kUsers), users_);

  // A change: the old keys freed, the new ones taken, one binding still.
  svc.ungrab(sc("Cmd+Shift+Z"));
  ASSERT_TRUE(svc.grab(sc("Shift+Option+A"), shot_));
  EXPECT_TRUE(spin_until([&] { return string_outside(kOurShot, "binding") == "<Alt><Shift>a"; }))
      << binding_outside(kOurShot);
  EXPECT_EQ(list_outside(), (List{kUsers, kOurRecording, kOurShot}));

  // Cleared: that binding goes, the others stay as they were.
  svc.ungrab(sc("Shift+Option+A"));
  svc.ungrab(sc("Ctrl+Option+A"));
  EXPECT_TRUE(spin_until([&] { return list_outside() == List{kUsers, kOurRecording}; }));
  EXPECT_EQ(binding_outside(kOurShot), (Binding{"", "", ""}));
  EXPECT_EQ(binding_outside(kOurRecording), recording);
  EXPECT_EQ(binding_outside(kUsers), users_);

  // The bindings outlive the program, which finds its own next time and
  // does not take them for GNOME's.
  made->reset();
  EXPECT_EQ(list_outside(), (List{kUsers, kOurRecording}));
  auto next = fw::make_gnome_shortcuts(program_);
  ASSERT_TRUE(next) << next.error();
  auto again = (*next)->grab(sc("Ctrl+Option+R"), recording_);
  EXPECT_TRUE(again) << again.error();
}

TEST_F(GnomeKeybindings, AnOldBindingOfOursNotHeldNowIsRemoved) {
  // Left by an earlier run that ended before it could clear it.
  set_outside(std::string(kCustom) + ":" + kOurShot, "binding", "<Shift><Super>z");
  set_outside(kMediaKeys, "custom-keybindings", "['" + kUsers + "', '" + kOurShot + "']");
  auto made = fw::make_gnome_shortcuts(program_);
  ASSERT_TRUE(made) << made.error();
  ASSERT_TRUE((*made)->grab(sc("Ctrl+Option+R"), recording_));
  EXPECT_TRUE(spin_until([&] { return list_outside() == std::vector<std::string>{kUsers, kOurRecording}; }));
  EXPECT_EQ(string_outside(kOurShot, "binding"), "");
}

TEST_F(GnomeKeybindings, RefusesKeysGnomeOrTheUserAlreadyBind) {
  set_outside("org.gnome.desktop.wm.keybindings", "switch-to-workspace-1", "['<Super>Home', '<Super><Shift>z']");
  auto made = fw::make_gnome_shortcuts(program_);
  ASSERT_TRUE(made) << made.error();
  struct Case {
    const char* text;
    const char* holder;  // empty: free
  } cases[] = {
      {"Cmd+Shift+Z", "switch-to-workspace-1 of org.gnome.desktop.wm.keybindings"},  // set by the user
      {"Option+F4", "close of org.gnome.desktop.wm.keybindings"},                     // GNOME's default
      {"Ctrl+Option+T", "\"Terminal\""},                                             // the user's own
      {"Ctrl+Option+A", ""},
      {"Shift+Cmd+A", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    for (const auto& action : {shot_, ShortcutAction{}}) {
      auto r = (*made)->grab(sc(c.text), action);
      if (*c.holder) {
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().find(c.holder), std::string::npos) << r.error();
      } else {
        EXPECT_TRUE(r) << r.error();
        (*made)->ungrab(sc(c.text));
      }
    }
  }
}

// ---- the portal, played by a stand-in ---------------------------------------------------

class FakePortal {
 public:
  bool start() {
    const char* script = std::getenv("TOVIK_FAKE_PORTAL");
    if (!script) return false;
    int out[2];
    if (pipe(out) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      execl(script, script, nullptr);
      _exit(127);
    }
    close(out[1]);
    char buf[16] = {};
    const ssize_t n = read(out[0], buf, sizeof buf - 1);  // "ready" once it owns the name
    close(out[0]);
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    return n > 0 && std::string(buf).rfind("ready", 0) == 0 && bus_;
  }
  ~FakePortal() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (bus_) g_object_unref(bus_);
  }
  nlohmann::json calls() {
    GVariant* r = call("Calls", nullptr);
    if (!r) return nlohmann::json::array();
    const gchar* text = nullptr;
    g_variant_get(r, "(&s)", &text);
    auto j = nlohmann::json::parse(text, nullptr, false);
    g_variant_unref(r);
    return j;
  }
  std::vector<nlohmann::json> calls_of(const std::string& method) {
    std::vector<nlohmann::json> out;
    for (const auto& c : calls())
      if (c.value("method", "") == method) out.push_back(c);
    return out;
  }
  void press(const std::string& id) { unref(call("Press", g_variant_new("(s)", id.c_str()))); }
  // The answers to `method` wait from now on, until release(method).
  void hold(const std::string& method) { unref(call("Hold", g_variant_new("(s)", method.c_str()))); }
  void release(const std::string& method) { unref(call("Release", g_variant_new("(s)", method.c_str()))); }
  void refuse_sessions() { unref(call("RefuseSessions", nullptr)); }
  void fire_in(const std::string& session, const std::string& id) {
    unref(call("FireIn", g_variant_new("(os)", session.c_str(), id.c_str())));
  }
  GDBusConnection* bus() const { return bus_; }

 private:
  static void unref(GVariant* v) {
    if (v) g_variant_unref(v);
  }
  GVariant* call(const char* method, GVariant* args) {
    return g_dbus_connection_call_sync(bus_, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                       "org.tovik.test.FakePortal", method, args, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                       10000, nullptr, nullptr);
  }
  pid_t pid_ = -1;
  GDBusConnection* bus_ = nullptr;
};

// The probe's answer, the main loop run until it is in.
fw::Result<std::unique_ptr<fw::ShortcutService>> probed(GDBusConnection* bus, fw::ShortcutDispatch dispatch) {
  std::optional<fw::Result<std::unique_ptr<fw::ShortcutService>>> found;
  auto probe = fw::probe_portal_shortcuts(bus, std::move(dispatch),
                                          [&](fw::Result<std::unique_ptr<fw::ShortcutService>> r) { found.emplace(std::move(r)); });
  EXPECT_TRUE(spin_until([&] { return found.has_value(); })) << "the probe gave no answer";
  if (!found) return fw::Error{"no answer"};
  return std::move(*found);
}

void ignore_keys(const Shortcut&, fw::ShortcutState) {}

TEST(PortalShortcuts, NoPortalOnTheBusIsToldApart) {
  if (!on_private_bus()) GTEST_SKIP() << "needs a bus of its own: run through with-private-bus.sh";
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_TRUE(bus);
  auto made = probed(bus, ignore_keys);
  EXPECT_FALSE(made);
  g_object_unref(bus);
}

// The front end offers GlobalShortcuts where any installed back end lists it
// (KDE's on a GNOME desk), and every session then fails: no service, so the
// desk's own keybindings are used instead.
TEST(PortalShortcuts, APortalThatMakesNoSessionIsToldApart) {
  if (!on_private_bus()) GTEST_SKIP() << "owns the portal's name: run through with-private-bus.sh";
  FakePortal portal;
  ASSERT_TRUE(portal.start()) << "the stand-in portal did not come up (TOVIK_FAKE_PORTAL)";
  portal.refuse_sessions();
  auto made = probed(portal.bus(), ignore_keys);
  ASSERT_FALSE(made);
  EXPECT_NE(made.error().find("response 2"), std::string::npos) << made.error();
  EXPECT_EQ(portal.calls_of("CreateSession").size(), 1u);
}

// A portal slow to make the probe's session holds nothing up: the service is
// there at once, takes the keys, and binds what is held by the time the
// portal answers (and only that) in one session.
TEST(DeskShortcuts, KeysTakenWhileThePortalIsAskedAreBoundOnceItAnswers) {
  if (!on_private_bus()) GTEST_SKIP() << "owns the portal's name: run through with-private-bus.sh";
  FakePortal portal;
  ASSERT_TRUE(portal.start()) << "the stand-in portal did not come up (TOVIK_FAKE_PORTAL)";
  portal.hold("CreateSession");
  auto svc = fw::make_desk_shortcuts(portal.bus(), false, "/opt/tovik-screenshot", ignore_keys);
  ASSERT_TRUE(spin_until([&] { return portal.calls_of("CreateSession").size() == 1; }));

  const ShortcutAction shot{"screenshot", "TovikAI截图 截图", {"--screenshot"}};
  EXPECT_TRUE(svc->grab(sc("Cmd+Shift+Z"), shot));
  EXPECT_TRUE(svc->grab(sc("Ctrl+Option+R"), ShortcutAction{"recording", "TovikAI截图 录屏", {"--record"}}));
  EXPECT_TRUE(svc->grab(sc("Ctrl+Option+A"), ShortcutAction{}));  // a test that the keys are free
  EXPECT_TRUE(svc->grab(sc("Ctrl+Option+B"), ShortcutAction{"gone", "freed before the answer", {}}));
  svc->ungrab(sc("Ctrl+Option+B"));
  svc->ungrab(sc("Ctrl+Option+A"));

  portal.release("CreateSession");
  ASSERT_TRUE(spin_until([&] { return portal.calls_of("BindShortcuts").size() == 1; }));
  EXPECT_EQ(portal.calls_of("CreateSession").size(), 2u);
  std::map<std::string, std::string> triggers;
  const auto bound = portal.calls_of("BindShortcuts")[0];
  for (const auto& b : bound["shortcuts"])
    triggers[b["id"].get<std::string>()] = b["preferred_trigger"].get<std::string>();
  EXPECT_EQ(triggers, (std::map<std::string, std::string>{{"recording", "CTRL+ALT+r"}, {"screenshot", "SHIFT+LOGO+z"}}));
}

// A portal that never makes the probe's session: once the limit passes the
// desktop is left to bind the keys, and what was taken meanwhile is not bound.
TEST(DeskShortcuts, APortalSilentPastTheProbesLimitLeavesTheKeysToTheDesktop) {
  if (!on_private_bus()) GTEST_SKIP() << "owns the portal's name: run through with-private-bus.sh";
  FakePortal portal;
  ASSERT_TRUE(portal.start()) << "the stand-in portal did not come up (TOVIK_FAKE_PORTAL)";
  portal.hold("CreateSession");
  auto svc = fw::make_desk_shortcuts(portal.bus(), false, "/opt/tovik-screenshot", ignore_keys);
  const ShortcutAction shot{"screenshot", "TovikAI截图 截图", {"--screenshot"}};
  EXPECT_TRUE(svc->grab(sc("Cmd+Shift+Z"), shot));
  const std::string refused = std::string(fw::kShortcutsBoundByDesktop) + "'/opt/tovik-screenshot' --screenshot";
  ASSERT_TRUE(spin_until([&] { return !svc->check(sc("Cmd+Shift+X"), shot); },
                         std::chrono::milliseconds(fw::kPortalProbeLimitMs) + std::chrono::seconds(30)));
  auto later = svc->grab(sc("Cmd+Shift+X"), shot);
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error(), refused);
  portal.release("CreateSession");  // too late to count
  EXPECT_TRUE(portal.calls_of("BindShortcuts").empty());
  EXPECT_EQ(portal.calls_of("CreateSession").size(), 1u);
}

TEST(PortalShortcuts, BoundInOneSessionRoundTheChangesAndTheirKeysReachTheHandler) {
  if (!on_private_bus()) GTEST_SKIP() << "owns the portal's name: run through with-private-bus.sh";
  FakePortal portal;
  ASSERT_TRUE(portal.start()) << "the stand-in portal did not come up (TOVIK_FAKE_PORTAL)";

  std::vector<std::string> seen;
  auto made = probed(portal.bus(), [&](const Shortcut& s, fw::ShortcutState state) {
    seen.push_back((state == fw::ShortcutState::Pressed ? "press " : "release ") + s.text());
  });
  ASSERT_TRUE(made) << made.error();
  auto& svc = **made;
  const ShortcutAction shot{"screenshot", "TovikAI截图 截图", {"--screenshot"}};
  const ShortcutAction recording{"recording", "TovikAI截图 录屏", {"--record"}};

  ASSERT_TRUE(svc.grab(sc("Cmd+Shift+Z"), shot));
  ASSERT_TRUE(svc.grab(sc("Ctrl+Option+R"), recording));
  ASSERT_TRUE(svc.grab(sc("Ctrl+Option+A"), ShortcutAction{}));  // a test: nothing to bind
  ASSERT_TRUE(spin_until([&] { return portal.calls_of("BindShortcuts").size() == 1; }));
  // The session that told the portal apart binds nothing and is closed; the
  // set goes to a session made with it (a portal of the earlier form binds
  // only that) and is bound there too.
  auto sessions = portal.calls_of("CreateSession");
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_TRUE(sessions[0]["shortcuts"].empty());
  ASSERT_EQ(portal.calls_of("Close").size(), 1u);
  EXPECT_EQ(portal.calls_of("Close")[0]["session"], sessions[0]["session"]);
  const std::string first = sessions[1]["session"];
  auto bind = portal.calls_of("BindShortcuts")[0];
  EXPECT_EQ(bind["session"], first);
  const auto want = nlohmann::json::parse(R"([
    {"id": "recording", "description": "TovikAI截图 录屏", "preferred_trigger": "CTRL+ALT+r"},
    {"id": "screenshot", "description": "TovikAI截图 截图", "preferred_trigger": "SHIFT+LOGO+z"}])");
  for (auto shortcuts : {bind["shortcuts"], sessions[1]["shortcuts"]}) {
    std::sort(shortcuts.begin(), shortcuts.end(), [](const auto& a, const auto& b) { return a["id"] < b["id"]; });
    EXPECT_EQ(shortcuts, want);
  }

  portal.press("screenshot");
  EXPECT_TRUE(spin_until([&] { return seen.size() >= 2; }));
  EXPECT_EQ(seen, (std::vector<std::string>{"press Shift+Cmd+Z", "release Shift+Cmd+Z"}));
  seen.clear();

  // The same signal from anyone but the portal is not a key press.
  GDBusConnection* other = g_dbus_connection_new_for_address_sync(
      g_getenv("DBUS_SESSION_BUS_ADDRESS"),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  ASSERT_TRUE(other);
  g_dbus_connection_emit_signal(other, nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.GlobalShortcuts",
                                "Activated", g_variant_new("(osta{sv})", first.c_str(), "screenshot", 0, nullptr),
                                nullptr);
  g_dbus_connection_flush_sync(other, nullptr, nullptr);
  portal.press("recording");
  EXPECT_TRUE(spin_until([&] { return seen.size() >= 2; }));
  EXPECT_EQ(seen, (std::vector<std::string>{"press Ctrl+Option+R", "release Ctrl+Option+R"}));
  seen.clear();
  g_object_unref(other);

  // Everything freed and taken again as it was (a sync of the settings): no
  // new binding.
  for (const char* t : {"Cmd+Shift+Z", "Ctrl+Option+R", "Ctrl+Option+A"}) svc.ungrab(sc(t));
  ASSERT_TRUE(svc.grab(sc("Cmd+Shift+Z"), shot));
  ASSERT_TRUE(svc.grab(sc("Ctrl+Option+R"), recording));
  portal.press("recording");  // once it is through, the idle sync has run
  EXPECT_TRUE(spin_until([&] { return seen.size() >= 2; }));
  seen.clear();
  // A session asked for then would be in before this answer.
  EXPECT_EQ(portal.calls_of("CreateSession").size(), 2u);

  // A change binds the whole set again in a new session of the same token,
  // once the old one is closed and the action whose key changed is gone from
  // kglobalaccel's component (KDE's portal keeps a component per token, whose
  // known actions keep their key and whose keys stay taken); the recording
  // key, unchanged, stays in it.
  svc.ungrab(sc("Cmd+Shift+Z"));
  ASSERT_TRUE(svc.grab(sc("Shift+Option+A"), shot));
  ASSERT_TRUE(spin_until([&] { return portal.calls_of("BindShortcuts").size() == 2; }));
  auto rebind = portal.calls_of("BindShortcuts")[1];
  std::vector<std::string> order;
  for (const auto& c : portal.calls()) {
    std::string m = c["method"];
    if (m == "unregister") m += " " + c["component"].get<std::string>() + " " + c["id"].get<std::string>();
    if (m == "Close") m += c["session"] == first ? " first" : " other";
    order.push_back(m);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"CreateSession", "Close other", "CreateSession", "BindShortcuts", "Close first",
                                             "unregister tovik_shortcuts screenshot", "CreateSession", "BindShortcuts"}));
  EXPECT_EQ(rebind["session"], first);
  std::map<std::string, std::string> triggers;
  for (const auto& s : rebind["shortcuts"]) triggers[s["id"].get<std::string>()] = s["preferred_trigger"].get<std::string>();
  EXPECT_EQ(triggers, (std::map<std::string, std::string>{{"recording", "CTRL+ALT+r"}, {"screenshot", "ALT+SHIFT+a"}}));

  // The new keys reach the handler.
  portal.press("screenshot");
  EXPECT_TRUE(spin_until([&] { return seen.size() >= 2; }));
  EXPECT_EQ(seen, (std::vector<std::string>{"press Option+Shift+A", "release Option+Shift+A"}));
}

// KDE's rebind waits on nothing: while kglobalaccel has not answered the
// removal of a changed action, nothing further goes to the portal and the main
// loop runs on; a second change made meanwhile is taken into the same rebind
// (its own changed action removed too), so only the second set is bound.
TEST(PortalShortcuts, ASecondChangeDuringARebindIsWhatIsBound) {
  if (!on_private_bus()) GTEST_SKIP() << "owns the portal's name: run through with-private-bus.sh";
  FakePortal portal;
  ASSERT_TRUE(portal.start()) << "the stand-in portal did not come up (TOVIK_FAKE_PORTAL)";
  auto made = probed(portal.bus(), ignore_keys);
  ASSERT_TRUE(made) << made.error();
  auto& svc = **made;
  const ShortcutAction shot{"screenshot", "TovikAI截图 截图", {"--screenshot"}};
  const ShortcutAction recording{"recording", "TovikAI截图 录屏", {"--record"}};
  ASSERT_TRUE(svc.grab(sc("Cmd+Shift+Z"), shot));
  ASSERT_TRUE(svc.grab(sc("Ctrl+Option+R"), recording));
  ASSERT_TRUE(spin_until([&] { return portal.calls_of("BindShortcuts").size() == 1; }));
  const std::size_t before = portal.calls().size();

  portal.hold("unregister");
  svc.ungrab(sc("Cmd+Shift+Z"));
  ASSERT_TRUE(svc.grab(sc("Shift+Option+A"), shot));
  ASSERT_TRUE(spin_until([&] { return portal.calls_of("unregister").size() == 1; }));
  // Asked, and not answered: no session may follow yet.
  EXPECT_EQ(portal.calls_of("CreateSession").size(), 2u);
  svc.ungrab(sc("Shift+Option+A"));
  ASSERT_TRUE(svc.grab(sc("Shift+Option+B"), shot));
  svc.ungrab(sc("Ctrl+Option+R"));
  ASSERT_TRUE(svc.grab(sc("Ctrl+Option+T"), recording));
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(portal.calls_of("CreateSession").size(), 2u);
  portal.release("unregister");

  ASSERT_TRUE(spin_until([&] { return portal.calls_of("BindShortcuts").size() == 2; }));
  std::vector<std::string> order;
  const auto all = portal.calls();
  for (std::size_t i = before; i < all.size(); ++i) {
    std::string m = all[i]["method"];
    if (m == "unregister") m += " " + all[i]["id"].get<std::string>();
    order.push_back(m);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"Close", "unregister screenshot", "unregister recording", "CreateSession",
                                             "BindShortcuts"}));
  std::map<std::string, std::string> triggers;
  const auto bound = portal.calls_of("BindShortcuts")[1];
  for (const auto& b : bound["shortcuts"])
    triggers[b["id"].get<std::string>()] = b["preferred_trigger"].get<std::string>();
  EXPECT_EQ(triggers, (std::map<std::string, std::string>{{"recording", "CTRL+ALT+t"}, {"screenshot", "ALT+SHIFT+b"}}));
}

}  // namespace
