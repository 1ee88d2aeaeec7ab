// The framework's own page commands: store, log, os, app, event and the rest.
#include "framework/plugin.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "framework/os.h"
#include "headless_fixture.h"

namespace {

using fw::Json;
using fwtest::HeadlessApp;

// Reads in binary mode so that the bytes come back unaltered. A file that can't be opened gives an
// empty string and no error, so a test comparing the result with expected text fails on the text.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// ---- store -------------------------------------------------------------------

class StorePlugin : public HeadlessApp {
 protected:
  // Opens two windows so that the tests can see a change reach a page other than the one that made
  // it. call() speaks as "main"; "toast" only receives.
  void SetUp() override {
    HeadlessApp::SetUp();
    builder_.plugin(fw::make_store_plugin());
    ASSERT_TRUE(build());
    window("main");
    window("toast");
  }
  // Opens a store as a page does and returns its resource id, which the other store commands take
  // as "rid".
  int load(const char* path) {
    auto a = call("plugin:store|load", {{"path", path}, {"options", {{"autoSave", 100}}}});
    EXPECT_TRUE(a.ok) << a.value.dump();
    // After a failure the value is an error text, and reading it as an int would throw. The
    // failure is already recorded above, so -1 only lets the test carry on.
    return a.ok ? a.value.get<int>() : -1;
  }
  // Picks the store's change events out of all the recorded ones, in the order they were sent.
  std::vector<fw::HeadlessEvent> changes() {
    std::vector<fw::HeadlessEvent> out;
    for (auto& e : hb_->events()) {
      if (e.event == "store://change") out.push_back(e);
    }
    return out;
  }
};

TEST_F(StorePlugin, LoadGivesOneResourceIdPerPath) {
  int rid = load("store.json");
  EXPECT_EQ(load("store.json"), rid);
  // The path is normalised before it is looked up, so "./store.json" finds the store already open
  // and doesn't create a second one over the same file.
  EXPECT_EQ(load("./store.json"), rid);
  int other = load("other.json");
  EXPECT_NE(other, rid);

  EXPECT_EQ(call("plugin:store|get_store", {{"path", "store.json"}}).value, Json(rid));
  // get_store only looks up: a path that was not loaded gives null and opens nothing.
  EXPECT_EQ(call("plugin:store|get_store", {{"path", "never.json"}}).value, Json());

  // An absolute path, a direct climb, and a climb hidden behind a folder: in "x/../../evil.json"
  // the first ".." cancels "x" and the second leaves the data folder.
  for (const char* bad : {"/tmp/evil.json", "../evil.json", "x/../../evil.json"}) {
    auto a = call("plugin:store|load", {{"path", bad}});
    EXPECT_FALSE(a.ok) << bad;
    EXPECT_TRUE(a.value.is_string());
  }
  auto a = call("plugin:store|load", {{"path", 5}});
  EXPECT_EQ(a.value, Json("argument path must be a string"));
  a = call("plugin:store|get", {{"rid", 999}, {"key", "k"}});
  EXPECT_EQ(a.value, Json("no store with resource id 999"));
  a = call("plugin:store|get", {{"key", "k"}});
  EXPECT_EQ(a.value, Json("missing argument rid"));
}

TEST_F(StorePlugin, PageWritesAreTheCoresStoreAtOnce) {
  int rid = load("store.json");
  ASSERT_TRUE(call("plugin:store|set", {{"rid", rid}, {"key", "theme"}, {"value", {{"dark", true}}}}).ok);

  // Opening the same file from the core must give the very store the page wrote to, not a second
  // copy read from disk. The value is there although no save has been asked for.
  auto core = fw::Store::open(paths_.data_dir / "store.json");
  EXPECT_EQ(core->get("theme"), (Json{{"dark", true}}));
  EXPECT_EQ(app().store().value(), core);

  core->set("lang", "zh");
  // "get" answers a pair, the value and whether the key exists. Without the flag, a missing key
  // could not be told from a key that holds null.
  EXPECT_EQ(call("plugin:store|get", {{"rid", rid}, {"key", "lang"}}).value, (Json{"zh", true}));
  EXPECT_EQ(call("plugin:store|get", {{"rid", rid}, {"key", "none"}}).value, (Json{nullptr, false}));
}

TEST_F(StorePlugin, CommandsOverOneStore) {
  int rid = load("store.json");
  // Adds the resource id to the arguments and fails the test if the command is refused, so the
  // lines below can deal with values alone. `extra` is taken by value because it is changed here.
  auto cmd = [&](const char* name, Json extra = Json::object()) {
    extra["rid"] = rid;
    auto a = call(std::string("plugin:store|") + name, extra);
    EXPECT_TRUE(a.ok) << name << ": " << a.value.dump();
    return a.value;
  };
  cmd("set", {{"key", "a"}, {"value", 1}});
  cmd("set", {{"key", "b"}, {"value", "two"}});
  EXPECT_EQ(cmd("has", {{"key", "a"}}), Json(true));
  EXPECT_EQ(cmd("has", {{"key", "z"}}), Json(false));
  EXPECT_EQ(cmd("keys"), (Json{"a", "b"}));
  EXPECT_EQ(cmd("values"), (Json{1, "two"}));
  // Compared as text, which also fixes the order of the entries and their form as [key, value]
  // pairs.
  EXPECT_EQ(cmd("entries").dump(), R"([["a",1],["b","two"]])");
  EXPECT_EQ(cmd("length"), Json(2));
  EXPECT_EQ(cmd("delete", {{"key", "a"}}), Json(true));
  // The answer tells whether there was something to delete, so repeating the same delete succeeds
  // but gives false.
  EXPECT_EQ(cmd("delete", {{"key", "a"}}), Json(false));

  EXPECT_EQ(cmd("save"), Json());
  // The file is read straight after "save", so the command must have written it before answering
  // and not left it to the delayed automatic save.
  EXPECT_EQ(Json::parse(read_file(paths_.data_dir / "store.json")), (Json{{"b", "two"}}));

  // What is on disk comes back with reload.
  std::ofstream(paths_.data_dir / "store.json") << R"({"fromDisk": 7})";
  EXPECT_EQ(cmd("reload"), Json());
  // Reload replaces the contents and doesn't merge them: "b", which was in memory, is gone.
  EXPECT_EQ(cmd("entries").dump(), R"([["fromDisk",7]])");

  cmd("clear");
  EXPECT_EQ(cmd("length"), Json(0));
  cmd("set", {{"key", "c"}, {"value", 3}});
  // This store was loaded without default values, so resetting it leaves it empty, just as "clear"
  // would.
  cmd("reset");
  EXPECT_EQ(cmd("keys"), Json::array());

  auto a = call("plugin:store|set", {{"rid", rid}, {"key", "k"}});
  EXPECT_EQ(a.value, Json("missing argument value"));
  a = call("plugin:store|set", {{"rid", rid}, {"key", 3}, {"value", 1}});
  EXPECT_EQ(a.value, Json("argument key must be a string"));
}

// Makes one change from a page and one from the core, and expects both to be announced to both
// windows, including the page that made the first.
TEST_F(StorePlugin, EveryChangeReachesEveryPage) {
  int rid = load("store.json");
  hb_->clear_records();
  call("plugin:store|set", {{"rid", rid}, {"key", "k"}, {"value", 5}});
  app().store().value()->remove("k");  // a change made by the core
  // The core's change is made outside any page command, so the loop has to run before its events
  // can be counted on.
  hb_->run_until_idle();

  auto got = changes();
  ASSERT_EQ(got.size(), 4u);  // two changes, two pages each
  Json set_payload{{"path", "store.json"}, {"resourceId", rid}, {"key", "k"}, {"value", 5}, {"exists", true}};
  // A removed key is announced with a null value and "exists" false, the same distinction that
  // "get" makes with its flag.
  Json del_payload{{"path", "store.json"}, {"resourceId", rid}, {"key", "k"}, {"value", nullptr}, {"exists", false}};
  EXPECT_EQ(got[0].payload, set_payload);
  EXPECT_EQ(got[0].payload.dump(), set_payload.dump());  // field order as written
  EXPECT_EQ(got[1].payload, set_payload);
  EXPECT_EQ(got[2].payload, del_payload);
  EXPECT_EQ(got[3].payload, del_payload);
  // The changes must arrive in order, but which window is told first is left open. Different
  // labels are enough to show that one page was not told twice.
  EXPECT_NE(got[0].label, got[1].label);
}

TEST_F(StorePlugin, ChangesAfterTheAppIsGoneGoNowhere) {
  load("store.json");
  // This handle keeps the store usable after the app is gone, as code that still holds it would
  // find it.
  auto store = app().store().value();
  app_.reset();  // the plugin and its listeners go with it
  store->set("after", 1);
  // Sets a value from another thread as well, since a change can come from anywhere. Listeners
  // left registered would here be called on an app that no longer exists. The join finishes the
  // thread before the store is read.
  std::thread([&] { store->set("from_thread", 2); }).join();
  EXPECT_EQ(store->get("after"), Json(1));
}

// ---- log ---------------------------------------------------------------------

class LogPlugin : public HeadlessApp {
 protected:
  // Sends the log to a file under the test's own folder and keeps it off standard output, so that
  // the tests can read back exactly what was written.
  void SetUp() override {
    HeadlessApp::SetUp();
    fw::log::Config c;
    c.to_stdout = false;
    c.dir = paths_.log_dir;
    c.file_name = "TestApp.log";
    std::filesystem::create_directories(c.dir);
    builder_.log_config(c).plugin(fw::make_log_plugin());
    ASSERT_TRUE(build());
  }
  std::string log_text() { return read_file(paths_.log_dir / "TestApp.log"); }
};

TEST_F(LogPlugin, WritesPageRecordsWithTheirLocation) {
  EXPECT_TRUE(call("plugin:log|log", {{"level", 4}, {"message", "disk nearly full"}, {"location", "src/main.tsx:10"}}).ok);
  EXPECT_TRUE(call("plugin:log|log", {{"level", 5}, {"message", "no location"}}).ok);
  // A record below the log's threshold is dropped, yet the call succeeds: the page gets no error
  // for a message that is merely filtered out. Level 4 above is written as WARN and level 5 as
  // ERROR.
  EXPECT_TRUE(call("plugin:log|log", {{"level", 2}, {"message", "under the threshold"}}).ok);
  std::string text = log_text();
  // The location goes inside the webview tag after a colon; a record without one has the bare tag,
  // as the next check shows.
  EXPECT_NE(text.find("[webview:src/main.tsx:10][WARN] disk nearly full\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[webview][ERROR] no location\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("under the threshold"), std::string::npos) << text;
}

TEST_F(LogPlugin, RefusesBadRecordsAndWritesNothing) {
  struct Case {
    Json args;
    const char* error;
  } cases[] = {
      {{{"level", 3}, {"message", 42}}, "the log message must be a string"},
      {{{"level", 3}, {"message", {{"text", "x"}}}}, "the log message must be a string"},
      {{{"level", 3}}, "the log message must be a string"},
      {{{"level", 0}, {"message", "x"}}, "unknown log level 0"},
      {{{"level", 6}, {"message", "x"}}, "unknown log level 6"},
      {{{"level", "info"}, {"message", "x"}}, "argument level must be an integer"},
      {{{"message", "x"}}, "missing argument level"},
  };
  for (const auto& c : cases) {
    auto a = call("plugin:log|log", c.args);
    EXPECT_FALSE(a.ok) << c.args.dump();
    EXPECT_EQ(a.value, Json(c.error)) << c.args.dump();
  }
  // Looks for the tag that page records carry and not for an empty file, since the framework may
  // write lines of its own to the same log.
  EXPECT_EQ(log_text().find("webview"), std::string::npos);
}

// ---- os, app -----------------------------------------------------------------

TEST_F(HeadlessApp, OsAndAppAnswerTheirFacts) {
  builder_.plugin(fw::make_os_plugin());
  ASSERT_TRUE(build());
  const fw::OsInfo& os = fw::os_info();
  struct Case {
    const char* cmd;
    Json want;
  } cases[] = {
      {"plugin:os|platform", os.platform},
      {"plugin:os|os_type", os.os_type},
      {"plugin:os|family", os.family},
      {"plugin:os|version", os.version},
      {"plugin:os|arch", os.arch},
      {"plugin:os|exe_extension", os.exe_extension},
      {"plugin:os|locale", os.locale ? Json(*os.locale) : Json()},
      {"plugin:app|name", "TestApp"},
      {"plugin:app|version", "1.1.1"},
  };
  for (const auto& c : cases) {
    auto a = call(c.cmd);
    EXPECT_TRUE(a.ok) << c.cmd;
    EXPECT_EQ(a.value, c.want) << c.cmd;
  }
  // The table compares the commands with the same OsInfo they may draw on, so a wrong platform
  // could agree with itself; this check against a fixed name rules that out.
  EXPECT_EQ(os.platform, "linux");
  auto fv = call("plugin:app|framework_version");
  // The order matters: the text is read only once the value is known to be a string, as get would
  // throw on another type.
  EXPECT_TRUE(fv.ok && fv.value.is_string() && !fv.value.get<std::string>().empty());
}

// What the pages count a double click within: the desktop's time, or GTK's
// default where the desktop names none or a time that is no time.
TEST_F(HeadlessApp, OsAnswersTheDesktopsDoubleClickTime) {
  builder_.plugin(fw::make_os_plugin());
  ASSERT_TRUE(build());
  struct Case {
    std::optional<int> desktop;
    int answered;
  } cases[] = {{std::nullopt, 400}, {250, 250}, {900, 900}, {0, 400}, {-20, 400}};
  for (const auto& c : cases) {
    // Changed after the app was built and again for each row, so the command has to ask the
    // desktop at call time and not remember a value.
    hb_->script_double_click_time(c.desktop);
    auto a = call("plugin:os|double_click_time");
    EXPECT_TRUE(a.ok) << a.value.dump();
    EXPECT_EQ(a.value, Json(c.answered)) << (c.desktop ? std::to_string(*c.desktop) : "none");
  }
}

// ---- event -------------------------------------------------------------------

TEST_F(HeadlessApp, EventCommandsSendToPages) {
  ASSERT_TRUE(build());
  window("main");
  window("toast");
  auto l1 = call("plugin:event|listen", {{"event", "ping"}, {"handler", 3}});
  auto l2 = call("plugin:event|listen", {{"event", "ping"}, {"handler", 4}});
  ASSERT_TRUE(l1.ok && l1.value.is_number_integer());
  // Two listeners for the same event from the same page still get separate ids, or the unlisten
  // below could not remove just one.
  EXPECT_NE(l1.value, l2.value);
  EXPECT_EQ(call("plugin:event|unlisten", {{"event", "ping"}, {"eventId", l1.value}}).value, Json());

  hb_->clear_records();
  EXPECT_TRUE(call("plugin:event|emit", {{"event", "ping"}, {"payload", {{"n", 1}}}}).ok);
  EXPECT_TRUE(call("plugin:event|emit_to", {{"target", "toast"}, {"event", "only"}, {"payload", 2}}).ok);
  // The target may be a bare label or an object with a kind and a label. No payload is given here,
  // and the page receives null in its place.
  EXPECT_TRUE(call("plugin:event|emit_to", {{"target", {{"kind", "WebviewWindow"}, {"label", "main"}}}, {"event", "obj"}}).ok);
  std::vector<std::string> got;
  for (auto& e : hb_->events()) got.push_back(e.label + " " + e.event + " " + e.payload.dump());
  // "toast" receives the ping although it did not listen for it: a broadcast goes to both windows,
  // and listening is not what selects them. The two targeted events each reach one window.
  EXPECT_EQ(got, (std::vector<std::string>{"main ping {\"n\":1}", "toast ping {\"n\":1}", "toast only 2",
                                           "main obj null"}));

  struct Case {
    const char* cmd;
    Json args;
    const char* error;
  } bad[] = {
      {"plugin:event|emit", Json::object(), "missing argument event"},
      {"plugin:event|emit", {{"event", ""}}, "the event name is empty"},
      {"plugin:event|listen", {{"event", 1}}, "argument event must be a string"},
      {"plugin:event|emit_to", {{"event", "x"}}, "argument target must be a window label"},
  };
  for (const auto& c : bad) {
    auto a = call(c.cmd, c.args);
    EXPECT_FALSE(a.ok) << c.cmd;
    EXPECT_EQ(a.value, Json(c.error)) << c.cmd;
  }
}

// ---- the other services ----------------------------------------------------------

TEST_F(HeadlessApp, ServiceNamesAndTheirCommandsSoFar) {
  builder_.plugin(fw::make_prevent_default_plugin())
      .plugin(fw::make_fs_plugin())
      .plugin(fw::make_global_shortcut_plugin())
      .plugin(fw::make_dialog_plugin())
      .plugin(fw::make_updater_plugin())
      .plugin(fw::make_clipboard_plugin())
      .plugin(fw::make_opener_plugin())
      .plugin(fw::make_decorum_plugin());
  ASSERT_TRUE(build());
  EXPECT_EQ(app().plugin_names(),
            (std::vector<std::string>{"prevent-default", "fs", "global-shortcut", "dialog", "updater",
                                      "clipboard-manager", "opener", "decorum", "app", "event"}));
  // The dialog service answers now; the headless backend dismisses every dialog.
  auto a = call("plugin:dialog|message", {{"message", "hi"}});
  EXPECT_TRUE(a.ok);
  // A dismissed message box is a successful call with the value false, so the page can tell it
  // from an error.
  EXPECT_EQ(a.value, Json(false));
}

}  // namespace
