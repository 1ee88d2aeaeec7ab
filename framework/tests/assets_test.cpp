/*
 * Builds small compressed asset tables in memory and runs the lookup code against them. A helper
 * places each key by a seeded hash and a per-bucket displacement, compresses the contents into one
 * blob and exposes both through a view of raw pointers. The tests then check the hash, the slot
 * arithmetic, exact round trips, damaged entries, path resolution and MIME types. Tables keep
 * pointers into the built object, so that object has to outlive them.
 */
#include "framework/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> compress(const std::string& s) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(s.size()) + 16);
  // Goes in as the buffer's capacity and comes back as the number of bytes written, which the
  // resize below trims to.
  std::size_t n = out.size();
  bool ok = BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                  s.size(), reinterpret_cast<const std::uint8_t*>(s.data()), &n,
                                  out.data());
  EXPECT_TRUE(ok);
  out.resize(n);
  return out;
}

// Builds a table the way the generator does: buckets by hash(key, seed); the biggest
// buckets first get a displacement d >= 0 that sends all their keys to free slots;
// buckets of one key take a free slot directly (d = -slot - 1).
struct BuiltTable {
  // Owns the text that the entries' key pointers refer to, so it must not change once those
  // pointers are taken.
  std::vector<std::string> key_store;
  std::vector<fw::AssetEntry> entries;
  std::vector<std::int32_t> displacements;
  std::vector<std::uint8_t> blob;
  // Points into the vectors above; changing their elements changes what a table reads, and growing
  // them could leave it dangling.
  fw::AssetTableData data{};
};

std::unique_ptr<BuiltTable> build(const std::map<std::string, std::string>& files,
                                  std::uint32_t seed = 0x9e3779b9u, std::size_t extra_slots = 1) {
  auto t = std::make_unique<BuiltTable>();
  std::size_t n = files.size();
  std::size_t slots = n + extra_slots;
  // At least one bucket keeps the modulo below defined for an empty file set. The 13 site files
  // give 7 buckets and, with one extra slot, 14 slots.
  std::size_t buckets = std::max<std::size_t>(1, (n + 1) / 2);
  t->key_store.reserve(n);
  for (auto& [k, v] : files) t->key_store.push_back(k);
  t->entries.assign(slots, fw::AssetEntry{nullptr, 0, 0});
  t->displacements.assign(buckets, 0);

  std::vector<std::vector<std::size_t>> bucket_keys(buckets);
  for (std::size_t i = 0; i < n; ++i) {
    bucket_keys[fw::asset_hash(t->key_store[i], seed) % buckets].push_back(i);
  }
  std::vector<std::size_t> order(buckets);
  for (std::size_t b = 0; b < buckets; ++b) order[b] = b;
  // Big buckets need several free slots under a single displacement, which is easiest while the
  // table is still empty. The stable sort keeps ties in bucket order, so the layout is repeatable.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return bucket_keys[a].size() > bucket_keys[b].size();
  });
  std::vector<bool> used(slots, false);
  std::vector<std::size_t> slot_of(n);
  for (std::size_t b : order) {
    auto& ks = bucket_keys[b];
    if (ks.empty()) continue;
    if (ks.size() == 1) {
      // A free slot is certain here, as there are at least as many slots as keys and each placed
      // key uses one.
      std::size_t free = std::find(used.begin(), used.end(), false) - used.begin();
      used[free] = true;
      slot_of[ks[0]] = free;
      // The extra -1 keeps slot 0 apart from displacement 0: slot 0 is stored as -1 and slot 3 as
      // -4. Reading it back, -(-4) - 1 = 3.
      t->displacements[b] = -static_cast<std::int32_t>(free) - 1;
      continue;
    }
    for (std::int32_t d = 0;; ++d) {
      // Catches two keys of the same bucket landing on one slot. The shared used flags are set
      // only after the whole bucket fits, so a failed try leaves no trace.
      std::set<std::size_t> taken;
      bool fits = true;
      for (std::size_t i : ks) {
        std::size_t s = fw::asset_hash(t->key_store[i], static_cast<std::uint32_t>(d)) % slots;
        if (used[s] || !taken.insert(s).second) {
          fits = false;
          break;
        }
      }
      if (!fits) continue;
      for (std::size_t i : ks) {
        std::size_t s = fw::asset_hash(t->key_store[i], static_cast<std::uint32_t>(d)) % slots;
        used[s] = true;
        slot_of[i] = s;
      }
      t->displacements[b] = d;
      break;
    }
  }
  std::size_t i = 0;
  for (auto& [k, v] : files) {
    auto c = compress(v);
    // The map iterates in the same order that filled key_store, so i names the same file in both.
    fw::AssetEntry& e = t->entries[slot_of[i]];
    e.key = t->key_store[i].c_str();
    // Taken before the append, so the blob's current size is where this stream starts.
    e.offset = static_cast<std::uint32_t>(t->blob.size());
    e.size = static_cast<std::uint32_t>(c.size());
    t->blob.insert(t->blob.end(), c.begin(), c.end());
    ++i;
  }
  // The pointers are taken last, because appending to the blob may move its storage.
  t->data = fw::AssetTableData{t->entries.data(), t->entries.size(), t->displacements.data(),
                               t->displacements.size(), seed, t->blob.data(), t->blob.size()};
  return t;
}

// Gives well over 200 KB of varied text. The product stays within int, and the modulo makes the
// numbers wrap: 127 * 7919 = 1005713 becomes 5710.
std::string big_text() {
  std::string s;
  for (int i = 0; i < 20000; ++i) s += "line " + std::to_string(i * 7919 % 1000003) + "\n";
  return s;
}

// The explicit length 16 on the PNG row keeps its embedded zero bytes, where a plain literal would
// stop at the first. The empty file must be found with no bytes, which differs from not being
// found.
const std::map<std::string, std::string>& site() {
  static const std::map<std::string, std::string> files = {
      {"/index.html", "<!doctype html><html lang=\"zh-CN\"><div id=\"root\"></div></html>"},
      {"/screenshot.html", "<!doctype html><title>screenshot</title>"},
      {"/preview.html", "<!doctype html><title>preview</title>"},
      {"/dialog.html", "<!doctype html><title>dialog</title>"},
      {"/screenRecording.html", "<!doctype html>"},
      {"/videoCrop.html", "<!doctype html>"},
      {"/scrollScreenshot.html", "<!doctype html>"},
      {"/assets/init-C7MjS_WV.js", "export const x = 1;\n"},
      {"/assets/index-AbCd1234.css", "body{background:transparent}"},
      {"/assets/big-12345678.js", big_text()},
      {"/assets/empty-00000000.txt", ""},
      {"/docs/index.html", "<p>docs</p>"},
      {"/assets/banner_info-aaaaaaaa.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
  };
  return files;
}

}  // namespace

TEST(AssetHash, Fnv1aVectors) {
  // FNV-1a 32-bit reference values (seed 0 is the plain algorithm).
  EXPECT_EQ(fw::asset_hash("", 0), 2166136261u);
  EXPECT_EQ(fw::asset_hash("a", 0), 0xe40c292cu);
  EXPECT_EQ(fw::asset_hash("foobar", 0), 0xbf9cf968u);
  // The seed is mixed into the offset basis.
  EXPECT_EQ(fw::asset_hash("", 5), 2166136261u ^ 5u);
  EXPECT_NE(fw::asset_hash("/index.html", 1), fw::asset_hash("/index.html", 2));
  // Bytes are taken unsigned.
  std::uint32_t h = 2166136261u ^ 7u;
  // Bytes of 0x80 and above tell the two readings apart: as a signed char, 0xe6 would widen to
  // 0xffffffe6 and disturb the upper bits of the hash.
  for (unsigned char b : std::string("\xe6\x88\xaa")) {
    h ^= b;
    h *= 16777619u;
  }
  EXPECT_EQ(fw::asset_hash("\xe6\x88\xaa", 7), h);
}

TEST(AssetSlot, DirectAndDisplaced) {
  // Null keys and a null blob are enough, since the slot follows from the hash, the displacements
  // and the two counts alone.
  fw::AssetEntry entries[5] = {};
  std::int32_t disp[2] = {-4, 3};  // bucket 0: slot 3; bucket 1: hash with seed 3
  fw::AssetTableData d{entries, 5, disp, 2, 11u, nullptr, 0};
  for (std::string k : {"/a", "/b", "/c", "/index.html", "/x/y.js"}) {
    std::size_t bucket = fw::asset_hash(k, 11u) % 2;
    std::size_t want = bucket == 0 ? 3 : fw::asset_hash(k, 3u) % 5;
    EXPECT_EQ(fw::asset_slot(d, k), want) << k;
  }
}

TEST(AssetTable, LookupGivesExactBytes) {
  auto t = build(site());
  fw::AssetTable table(&t->data);
  for (auto& [k, v] : site()) {
    auto got = table.lookup(k);
    ASSERT_TRUE(got.has_value()) << k;
    EXPECT_EQ(std::string(got->begin(), got->end()), v) << k;
    EXPECT_TRUE(table.contains(k));
  }
  EXPECT_FALSE(table.lookup("/nope.html").has_value());
  EXPECT_FALSE(table.lookup("").has_value());
  // Lookup wants the exact key; adding the leading slash is left to resolve.
  EXPECT_FALSE(table.lookup("index.html").has_value());
  EXPECT_FALSE(table.contains("/assets/nope.js"));
  auto keys = table.keys();
  // Keys are sorted to match the map's order, as their place in the table depends on the hash.
  // Equality also shows that the spare slot adds no key.
  std::sort(keys.begin(), keys.end());
  std::vector<std::string> want;
  for (auto& [k, v] : site()) want.push_back(k);
  EXPECT_EQ(keys, want);
}

TEST(AssetTable, ManySeedsAndSizes) {
  for (std::uint32_t seed : {0u, 1u, 0xdeadbeefu}) {
    std::map<std::string, std::string> files;
    for (int i = 0; i < 51; ++i) files["/assets/f" + std::to_string(i) + ".js"] = "c" + std::to_string(i);
    // With no extra slots, 51 files fill all 51 slots through 26 buckets, so the last keys placed
    // have no spare room.
    auto t = build(files, seed, 0);
    fw::AssetTable table(&t->data);
    for (auto& [k, v] : files) {
      auto got = table.lookup(k);
      ASSERT_TRUE(got.has_value()) << k << " seed " << seed;
      EXPECT_EQ(std::string(got->begin(), got->end()), v);
    }
  }
}

TEST(AssetTable, CorruptStreamGivesNothing) {
  auto t = build(site());
  fw::AssetTable table(&t->data);
  // Damage the big script's stream in the middle.
  const fw::AssetEntry* big = nullptr;
  for (auto& e : t->entries) {
    // The spare slot has a null key, which must be skipped before a std::string is made from it.
    if (e.key && std::string(e.key) == "/assets/big-12345678.js") big = &e;
  }
  ASSERT_NE(big, nullptr);
  // Alters every third byte in place; the table sees it because its data points at this blob.
  for (std::uint32_t i = 0; i < big->size; i += 3) t->blob[big->offset + i] ^= 0xA5;
  EXPECT_FALSE(table.lookup("/assets/big-12345678.js").has_value());
  // A truncated stream gives nothing too.
  auto t2 = build(site());
  for (auto& e : t2->entries) {
    if (e.key && std::string(e.key) == "/index.html") e.size /= 2;
  }
  fw::AssetTable table2(&t2->data);
  EXPECT_FALSE(table2.lookup("/index.html").has_value());
  // An entry that points past the blob gives nothing.
  auto t3 = build(site());
  for (auto& e : t3->entries) {
    // The offset equals the blob's size while the entry's size stays above zero, so the very first
    // byte would already lie outside.
    if (e.key && std::string(e.key) == "/index.html") e.offset = static_cast<std::uint32_t>(t3->blob.size());
  }
  fw::AssetTable table3(&t3->data);
  EXPECT_FALSE(table3.lookup("/index.html").has_value());
}

TEST(AssetTable, Resolve) {
  auto t = build(site());
  fw::AssetTable table(&t->data);
  struct Case {
    const char* in;
    const char* want;
  };
  // Queries and fragments are dropped and a missing leading slash is added. "/preview?x=1" becomes
  // "/preview", which matches once ".html" is added, and "/docs" finds its directory's index.
  // Anything unmatched gives "/index.html", even "/assets/nope.js", so a resolved key doesn't show
  // that the requested file exists.
  const Case cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"index.html", "/index.html"},
      {"/toast", "/index.html"},
      {"/shortcut", "/index.html"},
      {"/recorderBar", "/index.html"},
      {"/mobileWrap", "/index.html"},
      {"/screenshot", "/screenshot.html"},
      {"screenshot", "/screenshot.html"},
      {"/screenshot.html", "/screenshot.html"},
      {"/preview?x=1", "/preview.html"},
      {"/dialog#frag", "/dialog.html"},
      {"/assets/init-C7MjS_WV.js", "/assets/init-C7MjS_WV.js"},
      {"/assets/init-C7MjS_WV.js?v=2", "/assets/init-C7MjS_WV.js"},
      {"/assets/nope.js", "/index.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"?q", "/index.html"},
  };
  for (const Case& c : cases) EXPECT_EQ(table.resolve(c.in), c.want) << c.in;
}

TEST(AssetTable, EmptyTableIsSafe) {
  // Zero slots and zero buckets leave nothing to take a modulo by, so lookup has to stop before
  // hashing into them. Resolve still names "/index.html" although the table doesn't hold it.
  fw::AssetTableData d{nullptr, 0, nullptr, 0, 0, nullptr, 0};
  fw::AssetTable table(&d);
  EXPECT_FALSE(table.lookup("/index.html").has_value());
  EXPECT_EQ(table.resolve("/x"), "/index.html");
  EXPECT_TRUE(table.keys().empty());
}

TEST(AssetMime, Types) {
  struct Case {
    const char* key;
    const char* want;
  };
  // Only the last extension counts, in any letter case: "/a.js.map" is JSON and "/a.PNG" is a PNG.
  // A dot in a directory name is not an extension, so "/dir.d/noext" gets the generic binary type.
  const Case cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/init-C7MjS_WV.js", "text/javascript; charset=utf-8"},
      {"/a.mjs", "text/javascript; charset=utf-8"},
      {"/a.css", "text/css; charset=utf-8"},
      {"/a.json", "application/json"},
      {"/about_logo-1234abcd.svg", "image/svg+xml"},
      {"/a.png", "image/png"},
      {"/a.PNG", "image/png"},
      {"/a.jpg", "image/jpeg"},
      {"/a.jpeg", "image/jpeg"},
      {"/a.gif", "image/gif"},
      {"/a.webp", "image/webp"},
      {"/favicon.ico", "image/x-icon"},
      {"/AlimamaShuHeiTi-Bold-abcdef12.ttf", "font/ttf"},
      {"/a.woff", "font/woff"},
      {"/a.woff2", "font/woff2"},
      {"/a.otf", "font/otf"},
      {"/a.wasm", "application/wasm"},
      {"/a.txt", "text/plain; charset=utf-8"},
      {"/a.js.map", "application/json"},
      {"/noext", "application/octet-stream"},
      {"/dir.d/noext", "application/octet-stream"},
      {"/a.unknown", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(fw::mime_type_for(c.key), c.want) << c.key;
}
