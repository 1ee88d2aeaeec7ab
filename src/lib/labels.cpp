#include "lib/labels.h"

namespace vr_screenshot_lib::labels {
namespace {
std::string joined(std::string_view prefix, std::string_view id) {
  std::string out(prefix);
  out += id;
  return out;
}
}  // namespace

std::string screenshot_panel(std::string_view id) { return joined("screenshot_panel_", id); }
std::string screen_recording_panel(std::string_view id) { return joined("screen_recording_panel_", id); }
std::string scroll_screenshot_panel(std::string_view id) { return joined("scroll_screenshot_panel_", id); }
std::string dialog_panel(std::string_view id) { return joined("dialog_panel_", id); }
std::string preview_panel(std::string_view id) { return joined("preview_panel_", id); }

bool is_preview_panel(std::string_view label) { return label.starts_with("preview_panel_"); }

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
  if (name.size() != kDigits + 4 || name.substr(kDigits) != ".png") return false;
  for (std::size_t i = 0; i < kDigits; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

}  // namespace vr_screenshot_lib::labels
