// How the desktop's appearance settings are read.
#include <gtest/gtest.h>

#include "common/appearance_rules.h"

namespace {

using fw::Appearance;
using fw::detail::ColorScheme;

TEST(Appearance, ColorSchemeValuesOfThePortalAndOfGnome) {
  struct Portal {
    std::uint32_t value;
    ColorScheme scheme;
  } portal[] = {
      {0, ColorScheme::NoPreference}, {1, ColorScheme::PreferDark}, {2, ColorScheme::PreferLight},
      // A value a later portal may add says nothing we know.
      {3, ColorScheme::NoPreference}, {0xffffffffu, ColorScheme::NoPreference},
  };
  for (const auto& c : portal) EXPECT_EQ(fw::detail::color_scheme_from_portal(c.value), c.scheme) << c.value;

  struct Gnome {
    const char* nick;
    ColorScheme scheme;
  } gnome[] = {
      {"default", ColorScheme::NoPreference}, {"prefer-dark", ColorScheme::PreferDark},
      {"prefer-light", ColorScheme::PreferLight}, {"", ColorScheme::NoPreference},
      {"Prefer-Dark", ColorScheme::NoPreference}, {"dark", ColorScheme::NoPreference},
  };
  for (const auto& c : gnome) EXPECT_EQ(fw::detail::color_scheme_from_gsetting(c.nick), c.scheme) << c.nick;
}

// As the web engine draws "prefers-color-scheme" from GTK's settings.
TEST(Appearance, ToolkitSettingsAsTheWebEngineJudgesThem) {
  struct Case {
    const char* theme;
    bool prefer_dark;
    const char* override_theme;  // nullptr: GTK_THEME unset
    Appearance want;
  } cases[] = {
      {"Adwaita", false, nullptr, Appearance::Light},
      {"Adwaita", true, nullptr, Appearance::Dark},
      {"Adwaita-dark", false, nullptr, Appearance::Dark},
      {"Breeze-Dark", false, nullptr, Appearance::Dark},
      // Only the ending counts.
      {"Arc-Darker", false, nullptr, Appearance::Light},
      {"dark", false, nullptr, Appearance::Light},
      {"", false, nullptr, Appearance::Light},
      // GTK_THEME stands in for the theme name, whatever the settings hold.
      {"Adwaita", false, "Adwaita:dark", Appearance::Dark},
      {"Adwaita", false, "Adwaita-dark", Appearance::Dark},
      {"Adwaita-dark", false, "Adwaita", Appearance::Light},
      {"Adwaita-dark", false, "", Appearance::Light},
      // Prefer-dark wins over any theme.
      {"Adwaita", true, "Adwaita:light", Appearance::Dark},
  };
  for (const auto& c : cases) {
    fw::detail::ToolkitLook look;
    look.theme_name = c.theme;
    look.prefer_dark = c.prefer_dark;
    if (c.override_theme) look.theme_override = c.override_theme;
    EXPECT_EQ(fw::detail::look_appearance(look), c.want)
        << c.theme << " prefer-dark " << c.prefer_dark << " GTK_THEME " << (c.override_theme ? c.override_theme : "-");
  }
}

}  // namespace
