// Monitors on the test backend: the list a test scripts.
#include <mutex>

#include "framework/headless.h"

namespace fw {

struct HeadlessBackend::Monitors {
  std::mutex mu;
  std::vector<Monitor> list;
};

std::shared_ptr<HeadlessBackend::Monitors> HeadlessBackend::make_monitors() { return std::make_shared<Monitors>(); }

void HeadlessBackend::set_monitors(std::vector<Monitor> monitors) {
  std::lock_guard<std::mutex> g(monitors_->mu);
  monitors_->list = std::move(monitors);
}

Result<std::vector<Monitor>> HeadlessBackend::monitors() {
  std::lock_guard<std::mutex> g(monitors_->mu);
  return monitors_->list;
}

}  // namespace fw
