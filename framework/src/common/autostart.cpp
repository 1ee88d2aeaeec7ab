// Launch at login: the entry's text (pure), and the calls into the backend,
// which owns the file.
#include "framework/autostart.h"

#include <unistd.h>

#include <cerrno>

#include "framework/app.h"
#include "framework/backend.h"
#include "framework/files.h"
#include "framework/paths.h"

namespace fw {

// Escapes in two layers, and the order matters: first the quoting of the Exec argument, then the
// escaping of the entry's string value. /opt/a$b becomes "/opt/a\$b" and then "/opt/a\\$b"; a
// backslash in the path ends up as four.
Result<std::string> desktop_exec_value(const std::string& program) {
  if (program.empty() || program.front() != '/') return fail("the program path " + program + " is not absolute");
  std::string quoted = "\"";
  for (unsigned char c : program) {
    // A newline would end the Exec line and start another. Bytes from 0x80 up pass, so UTF-8 paths
    // are kept.
    if (c < 0x20 || c == 0x7f) return fail("the program path holds a control character: " + program);
    // In an Exec value "%" starts a field code.
    if (c == '%') return fail("the program path holds \"%\", which a desktop entry cannot start: " + program);
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    quoted.push_back(static_cast<char>(c));
  }
  quoted.push_back('"');
  // As a desktop-entry string value, each backslash is written twice.
  std::string value;
  for (char c : quoted) {
    if (c == '\\') value.push_back('\\');
    value.push_back(c);
  }
  return value;
}

// The name is written unescaped, so a backslash, which would read as an escape, and control
// characters, which include the line break, are refused.
Result<std::string> autostart_entry_text(const std::string& name, const std::string& program) {
  auto exec = desktop_exec_value(program);
  if (!exec) return fail(exec.error());
  for (unsigned char c : name)
    if (c < 0x20 || c == '\\') return fail("the entry name holds a character a desktop entry cannot hold");
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" + name + "\n"
         "Exec=" + *exec + "\n"
         "X-GNOME-Autostart-enabled=true\n";
}

// Enabling, disabling and asking all go through this path, so they agree on the file; a changed
// identifier would leave an earlier entry behind.
std::filesystem::path autostart_entry_path(const App& app) {
  return app.paths().autostart_dir / (app.context().identifier + ".desktop");
}

Result<void> enable_autostart(App& app) {
  if (app.paths().autostart_dir.empty()) return fail("the autostart folder is unknown");
  // The path found at start-up: after an update renamed the new file over the
  // program, /proc/self/exe names the old, deleted one.
  const std::filesystem::path& exe = executable_path();
  if (exe.empty()) return fail("cannot find this program's path");
  // Checked before the backend is called, so no entry is made for a program that cannot start.
  if (::access(exe.c_str(), X_OK) != 0)
    return fail("this program's file " + exe.string() + " cannot be started: " + errno_text(errno));
  auto text = autostart_entry_text(app.context().product_name, exe.string());
  if (!text) return fail(text.error());
  const auto entry = autostart_entry_path(app);
  // The lambda borrows entry and text from this frame, and its result is the answer returned here.
  return app.call_on_main([&] { return app.backend().autostart_enable(entry, *text); });
}

// Needs no program path, so an entry can be removed even when enable_autostart would refuse the
// program.
Result<void> disable_autostart(App& app) {
  if (app.paths().autostart_dir.empty()) return fail("the autostart folder is unknown");
  const auto entry = autostart_entry_path(app);
  return app.call_on_main([&] { return app.backend().autostart_disable(entry); });
}

Result<bool> is_autostart_enabled(App& app) {
  if (app.paths().autostart_dir.empty()) return fail("the autostart folder is unknown");
  const auto entry = autostart_entry_path(app);
  return app.call_on_main([&] { return app.backend().autostart_enabled(entry); });
}

}  // namespace fw
