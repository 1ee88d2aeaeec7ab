#pragma once
// The compiled-in application context: identity, the configured windows,
// security scopes and grants, plugin settings, package information and the
// embedded pages. Built once before the event loop and never changed.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/assets.h"

namespace fw {

struct WindowDesc {
  std::string label;
  std::string url = "index.html";  // a page path of the embedded assets
  std::string title;
  double width = 800, height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<double> x, y;  // logical points in desktop space
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool transparent = false;
  bool decorations = true;
  bool always_on_top = false;
  bool visible = true;
  bool focus = true;
  bool skip_taskbar = false;
  bool shadow = true;
  bool fullscreen = false;
  bool maximized = false;
  bool hidden_title = false;
  std::string title_bar_style = "Visible";  // "Visible" | "Transparent" | "Overlay"
  bool accept_first_mouse = false;
  // The page is not loaded with the window: it loads at the window's first
  // load_page() or show(), and a show before it is ready maps the window once
  // it is (with the events sent meanwhile delivered first).
  bool page_on_demand = false;
  // A show of the hidden window brings it on the screen only once its page
  // has painted a frame since (the events sent before the show in): it never
  // shows what it held when it was last hidden, nor a page not drawn yet.
  // Meanwhile the window is mapped (and reported visible) but shows nothing;
  // a page that paints nothing within Window::kPaintedShowWaitMs is shown as it is.
  bool show_once_painted = false;
  // Put on a monitor of a desk scale (Monitor::desk_scale), the window is
  // drawn at it: its points that many pixels each, its page as much larger.
  // For the windows whose places are worked out in that monitor's points.
  bool follows_desk_scale = false;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;
};

struct PackageInfo {
  std::string name;
  std::string version;
  std::string authors;
  std::string description;
  std::string crate_name;
};

// Grants: which windows may call which framework commands ("plugin:<name>|<cmd>").
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;      // glob patterns over window labels
  std::vector<std::string> permissions;  // command names granted
  std::vector<std::string> denied;       // command names refused
};

struct Scopes {
  std::vector<std::string> fs_allow;         // path patterns with $APPDATA, $APPLOCALDATA, $TEMP
  std::vector<std::string> fs_deny;
  std::vector<std::string> asset_allow;      // asset-protocol scope
  std::vector<std::string> opener_urls;      // "https://*", "mailto:*", ...
  std::vector<std::string> open_path_allow;  // command scope of open_path
};

struct Icon {
  std::uint32_t width = 0, height = 0;
  const std::uint8_t* rgba = nullptr;
};

struct Context {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowDesc> windows;
  std::optional<UpdaterConfig> updater;
  PackageInfo package;
  std::vector<Capability> capabilities;
  Scopes scopes;
  Icon default_icon;
  const AssetTableData* assets = nullptr;
  std::vector<std::string> script_hashes;
  // Remote hosts the pages and core talk to (deployment settings).
  std::vector<std::pair<std::string, std::string>> remote_hosts;
  // The certificates every HTTPS client of the core trusts: a CA file, or the
  // system's store when empty (a build setting).
  std::string https_ca_file;
};

}  // namespace fw
