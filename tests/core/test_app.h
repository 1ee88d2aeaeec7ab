#pragma once
// Runs the real start-up on the headless backend in a temporary home.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <random>
#include <vector>
#include <string>

#include "framework/app.h"
#include "framework/headless.h"
#include "framework/monitors.h"
#include "lib/lib.h"

namespace tovik_test {

// The folders made by make_temp_dir, removed when the test program ends.
struct TempDirs {
  std::mutex mu;
  std::vector<std::filesystem::path> dirs;
  ~TempDirs() {
    if (std::getenv("TOVIK_TEST_KEEP")) return;
    std::error_code ec;
    for (const auto& d : dirs) std::filesystem::remove_all(d, ec);
  }
};
inline TempDirs& temp_dirs() {
  static TempDirs t;
  return t;
}

inline std::filesystem::path make_temp_dir(const std::string& tag) {
  std::random_device rd;
  auto dir = std::filesystem::temp_directory_path() /
             ("tovik-test-" + tag + "-" + std::to_string(rd()) + std::to_string(rd()));
  std::filesystem::create_directories(dir);
  auto& t = temp_dirs();
  std::lock_guard<std::mutex> g(t.mu);
  t.dirs.push_back(dir);
  return dir;
}

// A monitor as a backend lists it.
inline fw::Monitor monitor(std::uint32_t id, int x, int y, unsigned w, unsigned h, bool primary, double scale = 1) {
  fw::Monitor m;
  m.id = id;
  m.name = "m" + std::to_string(id);
  m.x = x;
  m.y = y;
  m.width = w;
  m.height = h;
  m.scale_factor = scale;
  m.is_primary = primary;
  return m;
}

inline fw::AppPaths paths_under(const std::filesystem::path& root) {
  fw::AppPaths p;
  p.data_dir = root / "data";
  p.local_data_dir = root / "data";
  p.log_dir = root / "data" / "logs";
  p.temp_dir = root / "tmp";
  p.resource_dir = root / "res";
  p.autostart_dir = root / "config" / "autostart";
  return p;
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The toasts shown, as "kind:text".
inline std::vector<std::string> toasts(const fw::HeadlessBackend& b) {
  std::vector<std::string> out;
  for (const auto& e : b.events())
    if (e.label == "toast_panel" && e.event == "toast")
      out.push_back(e.payload["toastType"].get<std::string>() + ":" + e.payload["message"].get<std::string>());
  return out;
}

// One run of the application: build, then `body` on the main thread once set-up
// has run, then exit.
struct HeadlessRun {
  std::filesystem::path root;
  fw::HeadlessBackend* backend = nullptr;
  std::unique_ptr<fw::App> app;

  // `paths`: the folders, when not those of paths_under(root).
  explicit HeadlessRun(std::filesystem::path r, std::function<void(fw::Context&)> edit_context = {},
                       std::optional<fw::AppPaths> paths = std::nullopt)
      : root(std::move(r)) {
    auto b = std::make_unique<fw::HeadlessBackend>();
    backend = b.get();
    vr_screenshot_lib::RunOptions opts;
    opts.backend = std::move(b);
    opts.paths = paths ? *paths : paths_under(root);
    opts.single_instance = false;
    opts.edit_context = std::move(edit_context);
    auto built = vr_screenshot_lib::build_app(std::move(opts));
    if (!built) ADD_FAILURE() << built.error();
    else app = std::move(*built);
  }

  // Runs the loop; `body` runs after set-up, then the app is asked to exit.
  int run(const std::function<void(fw::App&, fw::HeadlessBackend&)>& body) {
    if (!app) return -1;
    app->post([this, body] {
      body(*app, *backend);
      app->request_exit(0);
    });
    return app->run(vr_screenshot_lib::handle_run_event);
  }
};

}  // namespace tovik_test
