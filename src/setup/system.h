#pragma once
// Start-up steps of the core's own settings.
#include <string>

#include "framework/app.h"
#include "framework/os.h"

namespace vr_screenshot_lib::setup::system {

// The four machine facts joined with no separator: machine id, physical cores,
// CPU vendor, OS long version.
std::string machine_facts(const fw::OsInfo& os);
// HMAC-MD5 of `facts` under `key`, as 32 lower-case hexadecimal digits.
std::string device_id(const std::string& facts, const std::string& key);

// Writes deviceId at every start and the first-start values of save_time and
// copy_auto_save.
void store(fw::App& app);

}  // namespace vr_screenshot_lib::setup::system
