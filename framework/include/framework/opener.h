#pragma once
// Opening addresses and files with the user's default applications.
#include <string>
#include <vector>

#include "framework/result.h"

namespace fw {

class App;

// Starts the desktop's opener for `target` (no shell involved; the target is
// one argument). Returns once the opener has been started.
Result<void> open_with_default(App& app, const std::string& target);
// Opens a file (absolute path) with the default application for its type,
// through the desktop's application database: no shell, no helper script.
Result<void> open_file_with_default(App& app, const std::string& path);
// Hands a web address to the desktop's default handler for its scheme (no
// particular application, no shell). Any thread.
Result<void> open_url(App& app, const std::string& url);
// Starts `argv` (argv[0] looked up in PATH) detached, without a shell.
Result<void> run_detached(App& app, const std::vector<std::string>& argv);
// Shows the file in the file manager (its folder when that is all it can do).
Result<void> reveal_in_file_manager(App& app, const std::string& path);

}  // namespace fw
