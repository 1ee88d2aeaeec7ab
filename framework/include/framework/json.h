#pragma once
// JSON values as they cross the bridge, the store and event payloads.
// Objects keep their members in insertion order so payload fields go out in
// the order the code writes them.
#include <nlohmann/json.hpp>

namespace fw {
using Json = nlohmann::ordered_json;
}
