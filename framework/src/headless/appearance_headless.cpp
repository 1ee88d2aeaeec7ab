// The desktop's appearance on the test backend: what a test scripts.
#include <atomic>

#include "framework/headless.h"

namespace fw {

struct HeadlessBackend::Looks {
  std::atomic<Appearance> appearance{Appearance::Light};
};

std::shared_ptr<HeadlessBackend::Looks> HeadlessBackend::make_looks() { return std::make_shared<Looks>(); }

void HeadlessBackend::script_appearance(Appearance a) { looks_->appearance.store(a); }

Appearance HeadlessBackend::appearance() { return looks_->appearance.load(); }

}  // namespace fw
