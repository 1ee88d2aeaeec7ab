#pragma once
// Generated at build time from config/ and the page build.
#include <string>
#include <vector>

#include "framework/assets.h"
#include "framework/context.h"

namespace tovik::generated {

// The embedded page assets (assets_table.cpp, from config/gen-assets.mjs).
const fw::AssetTableData& embedded_asset_data();
// "'sha256-<base64>'" of every script, in no particular order.
const std::vector<std::string>& embedded_script_hashes();

// The application context (context.cpp, from config/gen-context.mjs). Allocations
// only: reads no file and no environment.
fw::Context create_generated_context();

}  // namespace tovik::generated
