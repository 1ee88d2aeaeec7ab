#pragma once
// The "asset" address form of local files, asset://localhost/<percent-encoded
// absolute path>, and what the media source element of the web process needs
// to serve the same files under the same scope as the scheme handler.
#include <string>
#include <utility>
#include <vector>

#include "framework/result.h"

namespace fw {

inline constexpr const char* kAssetScheme = "asset";
// The expanded asset-scope patterns, as a JSON list, for the web process.
inline constexpr const char* kAssetScopeEnv = "FW_ASSET_SCOPE";

// The absolute path an asset address names. The host must be "localhost"; a
// query ("?v=<ms>", which pages add to see a rewritten file) and a fragment
// are dropped; the path may be encoded as one component ("/%2Ftmp%2Fa.png")
// or as it stands ("/tmp/a.png"). A bad escape or an escaped NUL is refused.
Result<std::string> asset_address_path(const std::string& uri);

// The environment the web process's media stack needs for asset addresses:
// our plugin folder ahead of any GST_PLUGIN_PATH, "asset" among the protocols
// WebKit hands to GStreamer, and the scope. `current` reads a variable as it
// stands (nullptr when unset).
std::vector<std::pair<std::string, std::string>> asset_media_environment(
    const char* (*current)(const char*), const std::string& plugin_dir,
    const std::vector<std::string>& expanded_scope);

// The scope patterns back from kAssetScopeEnv; none for a missing or bad value.
std::vector<std::string> parse_asset_scope(const char* value);

}  // namespace fw
