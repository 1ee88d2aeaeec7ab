#include "utils/system.h"

#include <system_error>

namespace vr_screenshot_lib::utils::system {

fw::Result<void> ensure_app_folders(const fw::AppPaths& paths) {
  std::error_code ec;
  std::filesystem::create_directories(paths.data_dir, ec);
  if (ec) return fw::fail("cannot create " + paths.data_dir.string() + ": " + ec.message());
  std::filesystem::create_directories(paths.log_dir, ec);
  for (const char* name : kCaptureFolders) {
    std::filesystem::create_directories(paths.local_data_dir / name, ec);
    if (ec) return fw::fail("cannot create " + (paths.local_data_dir / name).string() + ": " + ec.message());
  }
  return fw::ensure_private_dir(paths.temp_dir);
}

}  // namespace vr_screenshot_lib::utils::system
