#pragma once
// The embedded page assets: every file of the page build, each stored as one
// brotli stream, found through a static perfect-hash table.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

// Where the windows load the embedded pages from, and the origin their calls
// must come from.
inline constexpr std::string_view kPageOrigin = "tovik://localhost";
// Its parts: the URI scheme the backend serves the pages on ("tovik") and the host.
inline constexpr std::string_view kPageScheme = kPageOrigin.substr(0, kPageOrigin.find(':'));
inline constexpr std::string_view kPageHost = kPageOrigin.substr(kPageOrigin.find("://") + 3);

struct AssetEntry {
  const char* key;        // "/index.html", "/assets/init-AbCd1234.js"
  std::uint32_t offset;   // into the blob
  std::uint32_t size;     // compressed bytes
};

// What the build generates; the framework only reads it.
struct AssetTableData {
  const AssetEntry* entries;   // slot order; an empty slot has key == nullptr
  std::size_t entry_count;     // number of slots (a power of two is not required)
  const std::int32_t* displacements;  // one per bucket
  std::size_t bucket_count;
  std::uint32_t seed;
  const std::uint8_t* blob;
  std::size_t blob_size;
};

class AssetTable {
 public:
  explicit AssetTable(const AssetTableData* data) : d_(data) {}
  // One hash, one key comparison; the decompressed bytes, or nothing.
  std::optional<std::vector<std::uint8_t>> lookup(std::string_view key) const;
  bool contains(std::string_view key) const;
  std::vector<std::string> keys() const;
  // Page-request resolution: "" -> "/index.html"; the path; path + ".html";
  // path + "/index.html"; else "/index.html". Returns the key served.
  std::string resolve(std::string_view path) const;

 private:
  const AssetEntry* find(std::string_view key) const;
  const AssetTableData* d_;
};

// The hash shared by the generator and the lookup: 32-bit FNV-1a over the key's bytes,
// starting from `seed` mixed into the offset basis.
std::uint32_t asset_hash(std::string_view key, std::uint32_t seed);
// Slot for a key: bucket = hash(key, seed) % buckets; d = displacements[bucket];
// d < 0 -> slot -d-1; else slot = hash(key, d) % entries.
std::size_t asset_slot(const AssetTableData& d, std::string_view key);

// MIME type from a key's extension ("text/html; charset=utf-8", "text/javascript", ...).
std::string mime_type_for(std::string_view key);

}  // namespace fw
