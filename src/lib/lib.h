#pragma once
// Start-up and the application's lifecycle rules.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/backend.h"

namespace vr_screenshot_lib {

struct RunOptions {
  std::unique_ptr<fw::Backend> backend;  // required: main() gives the real desktop backend
  std::optional<fw::AppPaths> paths;     // nullptr: the user's folders
  bool single_instance = true;
  // The command line without the program's name (launch.h), and that name.
  std::vector<std::string> args;
  std::string program = "tovik-screenshot";
  // Tests: changes to the compiled-in context (remote hosts on the loopback
  // interface, a test-made CA file).
  std::function<void(fw::Context&)> edit_context;
};

// The program: builds the application and runs its event loop until the end.
int run(RunOptions options);

// The same, in parts, so tests can run the real start-up on the headless backend.
fw::Result<std::unique_ptr<fw::App>> build_app(RunOptions options);
// The plugins, state and handlers every build of the application has (the
// benchmarks build one without the start-up set-up).
void add_plugins_and_handlers(fw::Builder& builder, bool single_instance, std::vector<std::string> args = {});
void handle_run_event(fw::App& app, fw::RunEvent& event);
void handle_window_close(fw::Window& window, fw::WindowEvent& event);
fw::Result<void> setup_app(fw::App& app);

// Labels whose close request hides the window instead.
bool closes_by_hiding(const std::string& label);

// What a close request (the window manager's, Alt+F4) does to a window. The
// windows built at start-up are never destroyed by one.
enum class CloseEffect {
  Close,               // destroyed (a window built afresh on every use)
  Hide,                // the long-lived windows above (full screen left first)
  HidePanel,           // hidden as the panel hides itself
  EndCapture,          // the capture is cancelled on every monitor
  EndRecordingChoice,  // the recording overlays are cleared and hidden on every monitor
};
CloseEffect close_effect(const std::string& label);
// Windows of the start-up set that are built again when destroyed anyway
// (main is the configured window and stays the framework's).
bool rebuilt_when_destroyed(const std::string& label);

}  // namespace vr_screenshot_lib
