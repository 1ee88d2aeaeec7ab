/*
 * Makes panel labels and file names from a fixed prefix and an id, and recognizes them again by
 * the same prefix constants, so changing a constant keeps both sides in step.
 */
#include "lib/labels.h"

namespace vr_screenshot_lib::labels {
namespace {
constexpr std::string_view kScreenshotPanel = "screenshot_panel_";
constexpr std::string_view kScreenRecordingPanel = "screen_recording_panel_";
constexpr std::string_view kDialogPanel = "dialog_panel_";
constexpr std::string_view kPreviewPanel = "preview_panel_";

std::string joined(std::string_view prefix, std::string_view id) {
  std::string out(prefix);
  out += id;
  return out;
}
}  // namespace

std::string screenshot_panel(std::string_view id) { return joined(kScreenshotPanel, id); }
std::string screen_recording_panel(std::string_view id) { return joined(kScreenRecordingPanel, id); }
// Not matched by is_screenshot_panel, since the label starts with "scroll_".
std::string scroll_screenshot_panel(std::string_view id) { return joined("scroll_screenshot_panel_", id); }
std::string dialog_panel(std::string_view id) { return joined(kDialogPanel, id); }
std::string preview_panel(std::string_view id) { return joined(kPreviewPanel, id); }

bool is_preview_panel(std::string_view label) { return label.starts_with(kPreviewPanel); }
bool is_screenshot_panel(std::string_view label) { return label.starts_with(kScreenshotPanel); }
bool is_screen_recording_panel(std::string_view label) { return label.starts_with(kScreenRecordingPanel); }
bool is_dialog_panel(std::string_view label) { return label.starts_with(kDialogPanel); }

// Cuts at the last underscore because the prefixes contain some too: "screenshot_panel_2" gives
// "2". An id with its own underscore would lose its front part. Without an underscore the result
// is empty.
std::string monitor_id_of(std::string_view label) {
  const auto cut = label.rfind('_');
  return cut == std::string_view::npos ? std::string() : std::string(label.substr(cut + 1));
}

std::string capture_file(std::string_view id) {
  std::string out = joined("screenshot_bg_", id);
  return out + ".png";
}

bool is_auto_save_file(std::string_view name) {
  constexpr std::size_t kDigits = 13;
  // The length, 17 in all, is tested first, because substr throws on a name shorter than 13
  // characters.
  if (name.size() != kDigits + 4 || name.substr(kDigits) != ".png") return false;
  for (std::size_t i = 0; i < kDigits; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

}  // namespace vr_screenshot_lib::labels
