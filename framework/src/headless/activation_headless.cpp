// The activation tokens of the test backend: recorded, for a test to read.
#include <mutex>

#include "framework/headless.h"

namespace fw {

struct HeadlessBackend::Activation {
  mutable std::mutex mu;
  std::vector<ActivationToken> kept;
};

std::shared_ptr<HeadlessBackend::Activation> HeadlessBackend::make_activation() {
  return std::make_shared<Activation>();
}

void HeadlessBackend::keep_activation_token(ActivationToken token) {
  std::lock_guard<std::mutex> g(activation_->mu);
  activation_->kept.push_back(std::move(token));
}

std::vector<ActivationToken> HeadlessBackend::activation_tokens() const {
  std::lock_guard<std::mutex> g(activation_->mu);
  return activation_->kept;
}

}  // namespace fw
