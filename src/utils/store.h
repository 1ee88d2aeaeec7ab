#pragma once
// The core's two operations over the settings store.
#include <string>

#include "framework/app.h"

namespace vr_screenshot_lib::utils::store {

// The stored value, or `fallback` when the key is absent. Never writes.
fw::Result<fw::Json> get_store_value(fw::App& app, const std::string& key, const fw::Json& fallback);
// Stores the value, announces the change and saves the file at once.
void set_store_value(fw::App& app, const std::string& key, fw::Json value);

}  // namespace vr_screenshot_lib::utils::store
