// The pointer settings of the test backend: what a test scripts.
#include <mutex>

#include "framework/headless.h"

namespace fw {

struct HeadlessBackend::Input {
  std::mutex mu;
  std::optional<int> double_click_time;
};

std::shared_ptr<HeadlessBackend::Input> HeadlessBackend::make_input() { return std::make_shared<Input>(); }

void HeadlessBackend::script_double_click_time(std::optional<int> ms) {
  std::lock_guard<std::mutex> g(input_->mu);
  input_->double_click_time = ms;
}

std::optional<int> HeadlessBackend::double_click_time() {
  std::lock_guard<std::mutex> g(input_->mu);
  return input_->double_click_time;
}

}  // namespace fw
