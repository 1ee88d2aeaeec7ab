#pragma once
// Launch at login, as an XDG autostart entry: the desktop starts the program
// named in "<autostart folder>/<identifier>.desktop" when the user logs in.
//
// The entry is on while its file parses as a desktop entry, its Hidden key is
// not true and its X-GNOME-Autostart-enabled key is not false. Turning it on
// writes the file atomically; turning it off removes it. Every operation runs
// on the main thread (called elsewhere, it waits for it).
#include <filesystem>
#include <string>

#include "framework/result.h"

namespace fw {

class App;

// The Exec value that starts `program` with no arguments: the path in double
// quotes, with `"`, `` ` ``, `$` and `\` escaped inside them, then escaped once
// more as a desktop-entry string. Refuses a relative path and a path holding
// "%" or a control character, which the desktop could not start as written.
Result<std::string> desktop_exec_value(const std::string& program);
// The whole entry: Type=Application, Name, Exec, X-GNOME-Autostart-enabled=true.
Result<std::string> autostart_entry_text(const std::string& name, const std::string& program);
// "<autostart folder>/<identifier>.desktop".
std::filesystem::path autostart_entry_path(const App& app);

// The entry starts this executable under the product name: the path found at
// start-up (`executable_path`), which stays right after an update replaced the
// file. Refused when no file that can be started is there.
Result<void> enable_autostart(App& app);
Result<void> disable_autostart(App& app);
Result<bool> is_autostart_enabled(App& app);

}  // namespace fw
