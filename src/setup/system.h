#pragma once
// Start-up steps of the core's own settings, and the global shortcuts.
#include <array>
#include <string>

#include "framework/app.h"
#include "framework/os.h"
#include "framework/shortcuts.h"

namespace vr_screenshot_lib::setup::system {

// The four machine facts joined with no separator: machine id, physical cores,
// CPU vendor, OS long version.
std::string machine_facts(const fw::OsInfo& os);
// HMAC-MD5 of `facts` under `key`, as 32 lower-case hexadecimal digits.
std::string device_id(const std::string& facts, const std::string& key);

// Writes deviceId at every start and the first-start values of save_time and
// copy_auto_save.
void store(fw::App& app);

// The built-in shortcut combinations of each kind, in the order they are tried.
inline constexpr std::array<const char*, 4> SCREENSHOT_SHORTCUT_CANDIDATES = {
    "Cmd+Shift+Z", "Shift+Option+A", "Shift+Cmd+A", "Ctrl+Option+A"};
inline constexpr std::array<const char*, 4> RECORDING_SHORTCUT_CANDIDATES = {
    "Cmd+Shift+R", "Shift+Option+R", "Option+R", "Ctrl+Option+R"};

// Frees every shortcut, stores which built-in combinations other programs hold
// (`shortcut_conflicts`, `recording_shortcut_conflicts`), then registers for each
// kind the stored combination or else the first free built-in one and stores it.
// An empty stored text means the user turned that shortcut off.
void global_shortcut(fw::App& app);

// Applies the stored launch-at-login choice (`auto_start`, absent: on) over
// whatever the system holds; a failure is logged. Nothing is stored or sent.
void auto_start(fw::App& app);

// Starts the background update task, which runs run_update.
void updater(fw::App& app);
// The update task's body: the update, its failure told on standard error.
void run_update(fw::App& app);

// Register `text` with the handler that starts a screenshot or a recording on a
// key press (the application's EntryActions).
fw::Result<void> register_screenshot_shortcut(fw::App& app, const std::string& text);
fw::Result<void> register_recording_shortcut(fw::App& app, const std::string& text);

}  // namespace vr_screenshot_lib::setup::system
