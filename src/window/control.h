#pragma once
// Placing, showing and asking after the panels built at start-up.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.h"
#include "framework/monitors.h"
#include "framework/window.h"
#include "ostrel_nspanel/lib.h"

namespace vr_screenshot_lib::window::control {

// Places the per-monitor panel on the monitor named by the id after the label's
// last "_" ("fullscreen": its origin; anything else: a centred dialog), one
// point higher, and shows it in front. An id matching no monitor keeps the place.
fw::Result<void> show_multi_screen_panel(fw::App& app, const std::string& label, const std::string& mode);
// Shows the panel where it is.
fw::Result<void> show_panel(fw::App& app, const std::string& label);
// Whether the panel is visible.
fw::Result<bool> has_show_window(fw::App& app, const std::string& label);

// The monitor whose id in decimal is `id`, or the primary one for "primary".
// A monitor list that cannot be read is logged and finds nothing.
std::optional<fw::Monitor> find_monitor(fw::App& app, const std::string& id);
// The window of the label; a missing one is logged and is the failure
// "未找到<label>窗口".
fw::Result<std::shared_ptr<fw::Window>> find_window(fw::App& app, const std::string& label);
// The registered panel of the label; a missing one is logged with `missing`
// and is that failure.
fw::Result<ostrel_nspanel::RawNSPanel> find_panel(fw::App& app, const std::string& label, const std::string& missing);

// Panel pages that have said they are loaded, by label, with the number of the
// page that said so. `is_panel` names the kind of panel counted.
using LoadedPages = std::map<std::string, std::uint64_t>;
using PanelKind = bool (*)(std::string_view label);
// Notes that the page `label` holds now has loaded; false (nothing noted) when
// `label` is no live window of the kind.
bool note_page_loaded(fw::App& app, LoadedPages& loaded, PanelKind is_panel, const std::string& label);
// Every live window of the kind has loaded the page it holds now (none at all
// is not loaded). Reads the window list only, never waits on the main thread.
bool every_page_loaded(fw::App& app, const LoadedPages& loaded, PanelKind is_panel);

}  // namespace vr_screenshot_lib::window::control
