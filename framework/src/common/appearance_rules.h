#pragma once
// How the desktop's appearance settings are read: the rules, apart from the
// backend that fetches the settings and applies them.
#include <cstdint>
#include <optional>
#include <string_view>

#include "framework/appearance.h"

namespace fw::detail {

// The desktop's stated preference, as the XDG desktop portal gives it
// (org.freedesktop.appearance color-scheme) and GNOME keeps it
// (org.gnome.desktop.interface color-scheme).
enum class ColorScheme { NoPreference, PreferDark, PreferLight };

// 0 no preference, 1 dark, 2 light; a value the portal may add later counts
// as no preference.
ColorScheme color_scheme_from_portal(std::uint32_t value);
// "default", "prefer-dark", "prefer-light"; anything else: no preference.
ColorScheme color_scheme_from_gsetting(std::string_view nick);

// The toolkit's prefer-dark setting for the program under a preference: on
// for dark, off for light (over a prefer-dark the user's settings file holds),
// and nothing for no preference, where the user's own settings stay in force.
std::optional<bool> prefer_dark_for(ColorScheme scheme);

// The toolkit's settings as the web engine judges them.
struct ToolkitLook {
  std::string_view theme_name;                   // gtk-theme-name
  bool prefer_dark = false;                      // gtk-application-prefer-dark-theme
  std::optional<std::string_view> theme_override;  // GTK_THEME, when set: "Name" or "Name:variant"
};

// Dark when prefer-dark is on; else by the theme in use, the override when
// there is one: a name ending in "-dark" or "-Dark", or an override's ":dark"
// variant.
Appearance look_appearance(const ToolkitLook& look);

}  // namespace fw::detail
