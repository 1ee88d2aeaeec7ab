#pragma once
// Start-up and the application's lifecycle rules.
#include <functional>
#include <memory>
#include <optional>

#include "framework/app.h"
#include "framework/backend.h"

namespace vr_screenshot_lib {

struct RunOptions {
  std::unique_ptr<fw::Backend> backend;  // required: main() gives the real desktop backend
  std::optional<fw::AppPaths> paths;     // nullptr: the user's folders
  bool single_instance = true;
  // Tests: changes to the compiled-in context (remote hosts on the loopback
  // interface, a test-made CA file).
  std::function<void(fw::Context&)> edit_context;
};

// The program: builds the application and runs its event loop until the end.
int run(RunOptions options);

// The same, in parts, so tests can run the real start-up on the headless backend.
fw::Result<std::unique_ptr<fw::App>> build_app(RunOptions options);
void handle_run_event(fw::App& app, fw::RunEvent& event);
void handle_window_close(fw::Window& window, fw::WindowEvent& event);
fw::Result<void> setup_app(fw::App& app);

// Labels whose close request hides the window instead.
bool closes_by_hiding(const std::string& label);

}  // namespace vr_screenshot_lib
