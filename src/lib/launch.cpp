/*
 * Carries out a launch action against the running app. Opening and recording act at once, while a
 * screenshot goes through a polling loop: a check, a short sleep in a spawned task, then a posted
 * call that checks again. The loop ends in the same entry action whether the pages loaded or the
 * wait ran out.
 */
#include "lib/launch.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "commands/screenshot.h"
#include "framework/log.h"
#include "lib/labels.h"
#include "lib/state.h"
#include "setup/actions.h"

namespace vr_screenshot_lib::launch {
namespace {

constexpr const char* kLogTarget = "vr_screenshot_lib::launch";

// How long a screenshot asked for at start-up waits for its panels' pages,
// looking again this often.
constexpr auto kPagesWait = std::chrono::seconds(60);
constexpr auto kPagesLook = std::chrono::milliseconds(50);

// True means "stop waiting", which also covers missing state and an exit under way. The mutex is
// released on return, before the caller starts anything.
bool screenshot_pages_ready(fw::App& app) {
  auto shared = app.state<SharedAppState>();
  if (!shared) return true;  // nothing to wait for: the command says why it cannot run
  std::lock_guard<std::mutex> lock(shared->mutex);
  if (shared->state.exiting) return true;
  return commands::screenshot::every_screenshot_panel_loaded(app, shared->state);
}

// The deadline is passed on unchanged, so looking again never extends the wait.
void screenshot_when_ready(fw::App& app, std::chrono::steady_clock::time_point until) {
  if (screenshot_pages_ready(app) || std::chrono::steady_clock::now() >= until) {
    setup::start(app, &setup::EntryActions::open_screenshot);
    return;
  }
  app.spawn([&app, until] {
    std::this_thread::sleep_for(kPagesLook);
    // Checked after the sleep, since the app may have begun ending meanwhile.
    if (app.ending()->load()) return;
    app.post([&app, until] { screenshot_when_ready(app, until); });
  });
}

}  // namespace

void start(fw::App& app, Action action) {
  switch (action) {
    case Action::Open:
      if (auto main = app.get_window(labels::kMain)) {
        main->show();
        main->set_focus();
      }
      return;
    case Action::Screenshot:
      LOG_INFO("[launch] a screenshot asked for by the command line");
      screenshot_when_ready(app, std::chrono::steady_clock::now() + kPagesWait);
      return;
    case Action::Record:
      LOG_INFO("[launch] a recording asked for by the command line");
      setup::start(app, &setup::EntryActions::open_screen_recording);
      return;
  }
}

}  // namespace vr_screenshot_lib::launch
