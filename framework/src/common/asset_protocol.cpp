// The asset address form and the media environment of the web process.
#include "framework/asset_protocol.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "framework/json.h"

namespace fw {

namespace {

// The bytes are taken as unsigned char because std::tolower is undefined for a negative char.
bool iequals(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Scheme and host match in either case. The query and fragment are cut off before decoding, so an
// escaped "?" (%3F) stays part of the path. After the host, both "/home/a%20b" and
// "/%2Fhome/a%20b" give "/home/a b".
Result<std::string> asset_address_path(const std::string& uri) {
  const std::string prefix = std::string(kAssetScheme) + "://";
  if (uri.size() < prefix.size() || !iequals(uri.substr(0, prefix.size()), prefix)) {
    return fail("not an asset address: " + uri);
  }
  std::string rest = uri.substr(prefix.size());
  rest = rest.substr(0, rest.find_first_of("?#"));
  const std::size_t slash = rest.find('/');
  const std::string host = rest.substr(0, slash);
  if (!iequals(host, "localhost")) return fail("unknown host in " + uri);
  std::string raw = slash == std::string::npos ? "" : rest.substr(slash + 1);
  std::string path;
  path.reserve(raw.size() + 1);
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      path += raw[i];
      continue;
    }
    // Both digits must lie inside the text: a path ending in "%4" fails here instead of being read
    // past its end.
    if (i + 2 >= raw.size() || hex(raw[i + 1]) < 0 || hex(raw[i + 2]) < 0) {
      return fail("bad escape in the path of " + uri);
    }
    const char c = static_cast<char>(hex(raw[i + 1]) * 16 + hex(raw[i + 2]));
    // A zero byte would end the path early wherever it is used as a C string.
    if (c == '\0') return fail("bad escape in the path of " + uri);
    path += c;
    i += 2;
  }
  // An address with nothing after the host gives "/".
  if (path.empty() || path[0] != '/') path.insert(0, "/");
  return path;
}

// plugin_dir goes ahead of the folders already set. An unset or empty variable gives plugin_dir
// alone, with no stray colon.
std::vector<std::pair<std::string, std::string>> asset_media_environment(
    const char* (*current)(const char*), const std::string& plugin_dir,
    const std::vector<std::string>& expanded_scope) {
  std::vector<std::pair<std::string, std::string>> out;
  const char* plugins = current("GST_PLUGIN_PATH");
  out.emplace_back("GST_PLUGIN_PATH", plugins && *plugins ? plugin_dir + ":" + plugins : plugin_dir);
  const char* protocols = current("WEBKIT_GST_ALLOWED_URI_PROTOCOLS");
  std::string allowed = protocols ? protocols : "";
  bool listed = false;
  std::stringstream list(allowed);
  // Whole items are compared, so a longer name that merely contains the scheme does not count as
  // listed.
  for (std::string item; std::getline(list, item, ',');) listed = listed || item == kAssetScheme;
  if (!listed) allowed = allowed.empty() ? kAssetScheme : allowed + "," + kAssetScheme;
  out.emplace_back("WEBKIT_GST_ALLOWED_URI_PROTOCOLS", allowed);
  out.emplace_back(kAssetScopeEnv, Json(expanded_scope).dump());
  return out;
}

// Reads back the JSON array that asset_media_environment writes. Parsing does not throw: null,
// malformed text or another JSON type gives an empty scope, and items that are not strings are
// skipped.
std::vector<std::string> parse_asset_scope(const char* value) {
  if (!value) return {};
  Json j = Json::parse(value, nullptr, false);
  if (!j.is_array()) return {};
  std::vector<std::string> out;
  for (const auto& p : j) {
    if (p.is_string()) out.push_back(p.get<std::string>());
  }
  return out;
}

}  // namespace fw
