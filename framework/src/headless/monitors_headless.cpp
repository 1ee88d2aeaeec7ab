// Monitors on the test backend: the list and the pointer a test scripts.
#include <mutex>
#include <optional>

#include "framework/headless.h"
#include "framework/monitors.h"

namespace fw {

struct HeadlessBackend::Monitors {
  std::mutex mu;
  std::vector<Monitor> list;
  App* app = nullptr;  // set by init
  std::optional<PointerPosition> pointer;
};

std::shared_ptr<HeadlessBackend::Monitors> HeadlessBackend::make_monitors() { return std::make_shared<Monitors>(); }

void HeadlessBackend::set_monitors(std::vector<Monitor> monitors) {
  App* app = nullptr;
  {
    std::lock_guard<std::mutex> g(monitors_->mu);
    monitors_->list = monitors;
    app = monitors_->app;
  }
  // A screen change: the copy workers read follows at once.
  if (app) publish_monitors(*app, std::move(monitors));
}

void HeadlessBackend::attach_monitors(App& app) {
  std::vector<Monitor> list;
  {
    std::lock_guard<std::mutex> g(monitors_->mu);
    monitors_->app = &app;
    list = monitors_->list;
  }
  publish_monitors(app, std::move(list));
}

Result<std::vector<Monitor>> HeadlessBackend::monitors() {
  std::lock_guard<std::mutex> g(monitors_->mu);
  return monitors_->list;
}

void HeadlessBackend::set_cursor_position(std::optional<PointerPosition> p) {
  std::lock_guard<std::mutex> g(monitors_->mu);
  monitors_->pointer = p;
}

Result<PointerPosition> HeadlessBackend::cursor_position() {
  std::lock_guard<std::mutex> g(monitors_->mu);
  if (!monitors_->pointer) return Error{"the pointer position is not known"};
  return *monitors_->pointer;
}

}  // namespace fw
