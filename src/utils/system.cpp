/*
 * Prepares the application's folders, checks the macOS permission before a screen capture and runs
 * the background update. macos_permission_check goes in steps: first the version through
 * permission_needs_asking, then the system's own answer, and only on a refusal the dialog of
 * tell_permission_refused. The update stands apart from these and hands its errors back to the
 * caller.
 */
#include "utils/system.h"

#include <array>
#include <system_error>

namespace vr_screenshot_lib::utils::system {

fw::Result<void> ensure_app_folders(const fw::AppPaths& paths) {
  std::error_code ec;
  // Folders that already exist are no error, so a repeated call leaves them as they are.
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

#include <charconv>

#include "framework/capture.h"
#include "framework/dialogs.h"
#include "framework/opener.h"
#include "framework/updater.h"
#include "lib/texts.h"

namespace vr_screenshot_lib::utils::system {
namespace {
constexpr const char* kLogTarget = "vr_screenshot_lib::utils::system";
constexpr const char* kPrivacyPage =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";

// "12.3.1" -> {12,3,1}; missing parts count as 0; nothing when not numbered.
std::optional<std::array<unsigned, 3>> numbered(const std::string& v) {
  // "12.3" gives {12,3,0}. Refused are an empty text, "12." with nothing after its dot, "12.3b", a
  // fourth part, and a number too large for unsigned.
  std::array<unsigned, 3> out{0, 0, 0};
  size_t part = 0;
  const char* p = v.data();
  const char* end = v.data() + v.size();
  if (p == end) return std::nullopt;
  while (p < end) {
    if (part == 3) return std::nullopt;
    auto r = std::from_chars(p, end, out[part]);
    if (r.ec != std::errc() || r.ptr == p) return std::nullopt;
    p = r.ptr;
    ++part;
    if (p < end) {
      if (*p != '.') return std::nullopt;
      ++p;
      if (p == end) return std::nullopt;
    }
  }
  return out;
}
}  // namespace

bool permission_needs_asking(const std::optional<std::string>& macos_version) {
  if (!macos_version) return false;
  auto v = numbered(*macos_version);
  if (!v) return true;
  // Arrays compare part by part from the left: 12.3 equals the limit and is not asked, 12.3.1 and
  // 13.0 are.
  const std::array<unsigned, 3> limit{12, 3, 0};
  return *v > limit;
}

namespace {
fw::MessageDialog permission_dialog(const std::string& action) {
  fw::MessageDialog d;
  d.title = texts::kPermissionTitle;
  d.message = texts::permission_request(action);
  d.kind = fw::MessageKind::Warning;
  d.buttons = fw::MessageButtons::Ok;
  d.ok_label = texts::kPermissionOk;
  return d;
}
}  // namespace

void tell_capture_denied(fw::App& app, const std::string& action) {
  (void)fw::show_message(app, permission_dialog(action));
}

bool tell_permission_refused(fw::App& app, const std::string& action) {
  // The page opens only when the dialog is confirmed; a failure to open it is just logged, as the
  // answer is false either way.
  if (fw::show_message(app, permission_dialog(action))) {
    if (auto r = fw::run_detached(app, {"open", kPrivacyPage}); !r)
      LOG_ERROR("Failed to open screenshot permissions page: ", r.error());
  }
  return false;
}

fw::Result<void> update(fw::App& app) {
  auto updater = fw::Updater::from_app(app);
  if (!updater) return fw::fail(updater.error());
  auto update = updater->check();
  if (!update) return fw::fail(update.error());
  if (!*update) return {};
  // Lives on this stack frame and is captured by reference, so the progress callback must not run
  // after download_and_install returns. Chunks of 1000 and 500 log 1000, then 1500.
  std::uint64_t received = 0;
  return updater->download_and_install(
      **update,
      [&received](std::size_t chunk, std::optional<std::uint64_t> total) {
        received += chunk;
        LOG_INFO("Update downloaded ", received, " from ",
                 total ? "Some(" + std::to_string(*total) + ")" : std::string("None"));
      },
      [] { LOG_INFO("Update download finished"); });
}

bool macos_permission_check(fw::App& app, std::string action) {
  // Without a macOS version this passes at once, as it does for 12.3 or older; the permission is
  // not queried.
  if (!permission_needs_asking(app.os().macos_version)) return true;
  if (fw::screen_capture_allowed(app)) return true;
  return tell_permission_refused(app, action);
}

}  // namespace vr_screenshot_lib::utils::system
