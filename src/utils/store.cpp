#include "utils/store.h"

namespace vr_screenshot_lib::utils::store {
namespace {
constexpr const char* kLogTarget = "vr_screenshot_lib::utils::store";
}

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

}  // namespace vr_screenshot_lib::utils::store
