#pragma once
// What a platform backend provides to the framework. The core never uses this
// header; tests reach the headless backend through framework/headless.h.
#include <functional>
#include <memory>
#include <string>

#include "framework/context.h"
#include "framework/result.h"
#include "framework/window.h"

namespace fw {

class App;

class Backend {
 public:
  virtual ~Backend() = default;
  virtual std::string name() const = 0;
  // Called once by build(); the backend keeps the pointer.
  virtual Result<void> init(App& app) = 0;
  virtual Result<std::shared_ptr<Window>> create_window(const WindowDesc& desc) = 0;
  // Schedules App::drain_main_queue() on the main loop (thread-safe).
  virtual void wake() = 0;
  // Runs the loop until quit(); returns the code given to quit().
  virtual int run() = 0;
  virtual void quit(int code) = 0;
};

std::unique_ptr<Backend> make_gtk_backend();

}  // namespace fw
