#pragma once
// The application's folders.
#include <filesystem>
#include <string>

#include "framework/result.h"

namespace fw {

struct AppPaths {
  std::filesystem::path data_dir;        // $APPDATA: holds store.json
  std::filesystem::path local_data_dir;  // $APPLOCALDATA: captures, recordings
  std::filesystem::path log_dir;         // the log folder
  std::filesystem::path temp_dir;        // $TEMP: private to this user, mode 0700
  std::filesystem::path resource_dir;    // read-only resources shipped with the program
  std::filesystem::path autostart_dir;   // the desktop's autostart entries
};

// The user's home folder: $HOME when it is an absolute path, else this user's
// entry in the password database; empty when neither gives one.
std::filesystem::path home_dir();

// This program's executable, its links resolved, as the process found it when
// it started; empty when that could not be read. An update renamed over the
// file later leaves /proc/self/exe reading "<path> (deleted)", while this path
// still names the file that starts the program.
const std::filesystem::path& executable_path();

// Data and local data: $XDG_DATA_HOME/<identifier> (default ~/.local/share/<identifier>);
// logs: its "logs" subfolder; temp: a private folder of this user under $TMPDIR (else /tmp);
// autostart: $XDG_CONFIG_HOME/autostart (default ~/.config/autostart);
// resources: the "resources" folder beside the executable.
// Only computes; nothing is created.
AppPaths resolve_app_paths(const std::string& identifier);

// Makes sure `dir` exists, is a real directory (no symlink), is owned by this user and
// has mode 0700. A folder that fails the check is moved aside and made anew.
Result<void> ensure_private_dir(const std::filesystem::path& dir);

}  // namespace fw
