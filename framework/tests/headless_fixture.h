/*
 * Puts an application on a headless backend for each test and takes it down again. Setting up only
 * prepares the context, folders and builder, so a test can still change ctx_ or builder_ before it
 * calls build(), and nothing that uses app_ or hb_ works until build() has succeeded. Page calls
 * travel as JSON text into the backend, and the test's own thread then runs the queue that answers
 * them. Log and store state outlives a single application, so it is reset around the tests as
 * well.
 */
#pragma once
// An application on the headless backend with its folders in a fresh temporary
// directory, for the framework's own tests.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/app.h"
#include "framework/headless.h"
#include "framework/log.h"
#include "framework/store.h"
#include "temp_dir.h"

namespace fwtest {

// A grant of every command the framework's services answer, to every window:
// tests of the services themselves run with it; tests of the grants replace it.
inline fw::Capability grant_all_framework_commands() {
  // Plugin name first, then its commands. A command that is not listed here is not in the grant,
  // so a new service command has to be added before tests can call it through this capability.
  static const std::pair<const char*, std::vector<const char*>> kCommands[] = {
      {"app", {"name", "version", "framework_version"}},
      {"event", {"listen", "unlisten", "emit", "emit_to"}},
      {"log", {"log"}},
      {"os", {"platform", "os_type", "family", "version", "arch", "exe_extension", "locale", "double_click_time"}},
      {"store", {"load", "get_store", "get", "set", "has", "delete", "clear", "reset", "keys", "values",
                 "entries", "length", "reload", "save"}},
      {"fs", {"exists", "stat", "lstat", "mkdir", "create", "read_dir", "read_file", "read_text_file",
              "write_file", "write_text_file", "remove", "rename", "copy_file", "size", "truncate", "open"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                "resolve_directory"}},
      {"opener", {"open_url", "open_path", "reveal_item_in_dir"}},
      {"dialog", {"message", "ask", "confirm", "save", "open"}},
      {"clipboard-manager", {"write_image"}},
      {"global-shortcut", {"register", "unregister", "unregister_all", "is_registered"}},
      {"webview", {"get_all_webviews", "webview_position", "webview_size", "set_webview_position",
                   "set_webview_size"}},
      {"window", {"is_visible", "is_minimized", "is_focused", "is_fullscreen", "is_maximized", "scale_factor",
                  "inner_size", "outer_size", "inner_position", "outer_position", "title", "theme", "get_all_windows",
                  "show", "hide", "close", "center", "minimize", "set_focus", "maximize", "toggle_maximize",
                  "start_dragging", "set_size", "set_ignore_cursor_events", "cursor_position",
                  "available_monitors", "primary_monitor", "current_monitor", "monitor_from_point"}},
  };
  fw::Capability all{"test-all", {"*"}, {}, {}};
  for (const auto& [plugin, commands] : kCommands) {
    // Each pair becomes one permission string: "app" with "name" gives "plugin:app|name".
    for (const char* c : commands) all.permissions.push_back(std::string("plugin:") + plugin + "|" + c);
  }
  return all;
}

class HeadlessApp : public ::testing::Test {
 protected:
  void SetUp() override {
    // Logging can be set up only once per reset, so a configuration left by an earlier test would
    // otherwise stay in force.
    fw::log::reset_for_tests();
    dir_ = make_temp_dir("fwapp");
    paths_.data_dir = dir_ / "data";
    paths_.local_data_dir = dir_ / "local";
    paths_.log_dir = dir_ / "logs";
    paths_.temp_dir = dir_ / "tmp";
    paths_.resource_dir = dir_ / "res";
    ctx_.product_name = "TestApp";
    ctx_.version = "1.1.1";
    ctx_.identifier = "test.fw.headless";
    // A test that needs narrower grants assigns ctx_.capabilities before build().
    ctx_.capabilities = {grant_all_framework_commands()};
    fw::log::Config quiet;
    quiet.to_stdout = false;
    builder_.log_config(quiet).paths(paths_);
  }
  void TearDown() override {
    // The application goes first, so that it no longer runs when the stores are closed and its
    // folders are deleted.
    app_.reset();
    fw::Store::close_all_for_tests();
    fw::log::reset_for_tests();
    std::error_code ec;
    // With an error code, a folder that cannot be removed does not throw out of the teardown.
    std::filesystem::remove_all(dir_, ec);
  }

  // Builds with builder_ (set it up first): ASSERT_TRUE(build()).
  bool build() {
    auto backend = std::make_unique<fw::HeadlessBackend>();
    // The pointer has to be taken before the move below, which leaves `backend` empty.
    hb_ = backend.get();
    auto made = builder_.build(ctx_, std::move(backend));
    if (!made) {
      ADD_FAILURE() << "build failed: " << made.error();
      // The backend was handed over to the failed build, so the pointer must not be kept.
      hb_ = nullptr;
      return false;
    }
    app_ = std::move(made.value());
    return true;
  }
  fw::App& app() { return *app_; }

  std::shared_ptr<fw::Window> window(const std::string& label) {
    fw::WindowDesc d;
    d.label = label;
    auto w = app_->create_window(d);
    EXPECT_TRUE(w.ok()) << (w.ok() ? "" : w.error());
    // A failed creation is recorded but does not stop the test; the caller gets null.
    return w.ok() ? w.value() : nullptr;
  }

  // One page call from `label`, answered once the queue has run.
  fw::HeadlessBackend::Answer page(const std::string& label, const fw::Json& message) {
    auto answer = hb_->invoke(label, message.dump());
    hb_->run_until_idle();
    // The queue is not run again during this wait, so an answer still due must come from another
    // thread.
    if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << "no answer to " << message.dump();
      return {};
    }
    return answer.get();
  }
  // Sends as the window "main". For example, call("plugin:app|name") sends that cmd with an empty
  // args object.
  fw::HeadlessBackend::Answer call(const std::string& cmd, fw::Json args = fw::Json::object()) {
    return page("main", fw::Json{{"cmd", cmd}, {"args", std::move(args)}});
  }

  std::filesystem::path dir_;
  fw::AppPaths paths_;
  fw::Context ctx_;
  fw::Builder builder_;
  std::unique_ptr<fw::App> app_;
  // Borrowed, not owned: null until build() and not to be used once app_ is reset.
  fw::HeadlessBackend* hb_ = nullptr;
};

}  // namespace fwtest
