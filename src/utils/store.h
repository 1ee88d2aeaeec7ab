#pragma once
// The core's two operations over the settings store.
#include <string>

#include "framework/app.h"

namespace vr_screenshot_lib::utils::store {

// The stored value, or `fallback` when the key is absent. Never writes.
fw::Result<fw::Json> get_store_value(fw::App& app, const std::string& key, const fw::Json& fallback);
// Stores the value, announces the change and saves the file at once.
void set_store_value(fw::App& app, const std::string& key, fw::Json value);
// From now to the end of the run, the first save of the settings that fails,
// the core's or a page's, is said as an error toast on the primary monitor;
// later failures are only logged. The settings stay in memory meanwhile.
void tell_failed_saves(fw::App& app);

}  // namespace vr_screenshot_lib::utils::store
