/*
 * Checks two things: which file path or refusal an asset address gives, and which environment
 * entries the media setup produces from the variables already present. Each address row runs as
 * its own parameterized test. The environment test passes in a lookup backed by a file-wide map in
 * place of the process environment, then reads the scope list back through its own parser.
 */
#include "framework/asset_protocol.h"

#include <gtest/gtest.h>

#include <map>

namespace {

struct AddressCase {
  const char* uri;
  const char* path;  // nullptr: refused
};

class AssetAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(AssetAddress, NamesItsPath) {
  const auto& c = GetParam();
  auto r = fw::asset_address_path(c.uri);
  if (!c.path) {
    EXPECT_FALSE(r) << c.uri << " gave " << (r ? *r : "");
    return;
  }
  ASSERT_TRUE(r) << c.uri << ": " << r.error();
  EXPECT_EQ(*r, c.path);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AssetAddress,
    ::testing::Values(AddressCase{"asset://localhost/%2Ftmp%2Fa.mp4", "/tmp/a.mp4"},
                      AddressCase{"asset://localhost/tmp/a%20b.mp4", "/tmp/a b.mp4"},
                      AddressCase{"asset://LOCALHOST/%2Fd%2Fcover_1.png?v=1700000000000", "/d/cover_1.png"},
                      AddressCase{"ASSET://localhost/%2Fd%2Fx.png#frag", "/d/x.png"},
                      AddressCase{"asset://localhost/%2Fd%2F%E5%BD%95.mp4", "/d/\xE5\xBD\x95.mp4"},
                      AddressCase{"asset://localhost/%2Fd%2F..%2Fe", "/d/../e"},  // the scope check resolves it
                      AddressCase{"asset://elsewhere/%2Ftmp%2Fa.mp4", nullptr},
                      AddressCase{"asset://localhost/%2Ftmp%00.mp4", nullptr},
                      AddressCase{"asset://localhost/%2Ftmp%zz", nullptr},
                      AddressCase{"asset://localhost/%2", nullptr},
                      AddressCase{"file:///tmp/a.mp4", nullptr}));

std::map<std::string, const char*> g_env;
// A name absent from the map gives nullptr, as getenv does for an unset variable, while a name
// mapped to "" gives an empty string. The third row relies on that: a path that is set but empty
// must not leave a trailing colon.
const char* env(const char* name) {
  auto it = g_env.find(name);
  return it == g_env.end() ? nullptr : it->second;
}

TEST(AssetMediaEnvironment, PutsOurPluginsFirstAndAllowsTheSchemeOnce) {
  struct Case {
    std::map<std::string, const char*> before;
    std::string plugins, protocols;
  } cases[] = {
      {{}, "/opt/app/gstreamer-1.0", "asset"},
      {{{"GST_PLUGIN_PATH", "/usr/lib/extra"}, {"WEBKIT_GST_ALLOWED_URI_PROTOCOLS", "rtsp"}},
       "/opt/app/gstreamer-1.0:/usr/lib/extra", "rtsp,asset"},
      {{{"GST_PLUGIN_PATH", ""}, {"WEBKIT_GST_ALLOWED_URI_PROTOCOLS", "rtsp,asset"}}, "/opt/app/gstreamer-1.0",
       "rtsp,asset"},
  };
  for (const auto& c : cases) {
    // Replaces the whole map, so no variable carries over from the row before.
    g_env = c.before;
    auto out = fw::asset_media_environment(env, "/opt/app/gstreamer-1.0", {"/tmp/u/**", "/home/u/.local/share/x/**"});
    std::map<std::string, std::string> got(out.begin(), out.end());
    EXPECT_EQ(got["GST_PLUGIN_PATH"], c.plugins);
    EXPECT_EQ(got["WEBKIT_GST_ALLOWED_URI_PROTOCOLS"], c.protocols);
    // Compares the parsed list rather than the raw text, which ties writer and parser together.
    EXPECT_EQ(fw::parse_asset_scope(got[fw::kAssetScopeEnv].c_str()),
              (std::vector<std::string>{"/tmp/u/**", "/home/u/.local/share/x/**"}));
  }
  // Null, text that is not JSON, and JSON that is not a list all give an empty scope.
  EXPECT_TRUE(fw::parse_asset_scope(nullptr).empty());
  EXPECT_TRUE(fw::parse_asset_scope("not json").empty());
  EXPECT_TRUE(fw::parse_asset_scope("{\"a\":1}").empty());
}

}  // namespace
