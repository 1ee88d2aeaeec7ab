#include "utils/store.h"

#include <memory>
#include <mutex>

#include "commands/win.h"
#include "lib/texts.h"

namespace vr_screenshot_lib::utils::store {
namespace {
constexpr const char* kLogTarget = "vr_screenshot_lib::utils::store";

// The listener on the settings store for one run. The store outlives the
// app (a save at the very end may still fail), so the listener reaches the
// app only through this, which lets go of it when the app's state goes.
struct SaveWatch {
  struct Shared {
    std::mutex mu;
    fw::App* app = nullptr;
    bool told = false;
  };
  std::shared_ptr<fw::Store> store;
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  int listener = 0;

  ~SaveWatch() {
    if (store) store->remove_listener(listener);
    std::lock_guard<std::mutex> g(shared->mu);
    shared->app = nullptr;
  }
};

}  // namespace

fw::Result<fw::Json> get_store_value(fw::App& app, const std::string& key, const fw::Json& fallback) {
  auto s = app.store();
  if (!s) return fw::fail(s.error());
  return (*s)->get_or(key, fallback);
}

void set_store_value(fw::App& app, const std::string& key, fw::Json value) {
  auto s = app.store();
  if (!s) {
    LOG_ERROR("Failed to create store: ", s.error());
    return;
  }
  (*s)->set(key, std::move(value));
  if (auto saved = (*s)->save(); !saved) LOG_ERROR("[store] 保存设置失败: ", saved.error());
}

void tell_failed_saves(fw::App& app) {
  auto s = app.store();
  if (!s) {
    LOG_ERROR("Failed to create store: ", s.error());
    return;
  }
  if (app.state<SaveWatch>()) return;
  auto watch = std::make_shared<SaveWatch>();
  watch->store = *s;
  watch->shared->app = &app;
  // Any thread, the saving one: the toast is only handed to the main thread
  // here, so nothing waits on it while the app may be going.
  watch->listener = (*s)->add_save_failure_listener([shared = watch->shared](const std::string& error) {
    std::lock_guard<std::mutex> g(shared->mu);
    if (!shared->app || shared->told) return;
    shared->told = true;
    fw::App* a = shared->app;
    LOG_ERROR("[store] 设置无法保存，仅保留在内存中: ", error);
    a->post([a] { commands::win::show_toast_window(*a, "error", texts::kSettingsNotSaved, "primary"); });
  });
  app.manage(watch);
}

}  // namespace vr_screenshot_lib::utils::store
