/*
 * Reads the current light or dark appearance from the backend on the main thread, and holds the
 * rules that turn desktop settings into such a choice. Unrecognised colour scheme values become no
 * preference, which prefer_dark_for() passes on as an empty optional.
 */
#include "framework/appearance.h"

#include "common/appearance_rules.h"
#include "framework/app.h"
#include "framework/backend.h"

namespace fw {

std::string_view appearance_name(Appearance a) { return a == Appearance::Dark ? "dark" : "light"; }

Appearance current_appearance(App& app) {
  return app.call_on_main([&app] { return app.backend().appearance(); });
}

namespace detail {

ColorScheme color_scheme_from_portal(std::uint32_t value) {
  switch (value) {
    case 1:
      return ColorScheme::PreferDark;
    case 2:
      return ColorScheme::PreferLight;
    default:
      return ColorScheme::NoPreference;
  }
}

ColorScheme color_scheme_from_gsetting(std::string_view nick) {
  if (nick == "prefer-dark") return ColorScheme::PreferDark;
  if (nick == "prefer-light") return ColorScheme::PreferLight;
  return ColorScheme::NoPreference;
}

std::optional<bool> prefer_dark_for(ColorScheme scheme) {
  switch (scheme) {
    case ColorScheme::PreferDark:
      return true;
    case ColorScheme::PreferLight:
      return false;
    case ColorScheme::NoPreference:
      break;
  }
  return std::nullopt;
}

Appearance look_appearance(const ToolkitLook& look) {
  if (look.prefer_dark) return Appearance::Dark;
  auto dark_name = [](std::string_view name) { return name.ends_with("-dark") || name.ends_with("-Dark"); };
  // A set override decides alone: "Foo:dark" or "Foo-dark" gives Dark, while "Foo" gives Light
  // even if theme_name is "Foo-dark". Only the exact endings "-dark" and "-Dark" count in a name.
  if (look.theme_override) {
    const std::string_view o = *look.theme_override;
    return o.ends_with(":dark") || dark_name(o) ? Appearance::Dark : Appearance::Light;
  }
  return dark_name(look.theme_name) ? Appearance::Dark : Appearance::Light;
}

}  // namespace detail
}  // namespace fw
