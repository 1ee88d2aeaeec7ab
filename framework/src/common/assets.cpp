// The embedded page assets.
//
// THE TABLE RULE — config/gen-assets.mjs must compute exactly the same:
//
//   asset_hash(key, seed):                // 32-bit FNV-1a over the key's UTF-8 bytes
//     h = 2166136261u ^ seed              // (uint32)
//     for each byte b of key:
//       h ^= b
//       h *= 16777619u                    // modulo 2^32
//     return h
//
//   asset_slot(table, key):
//     bucket = asset_hash(key, table.seed) % table.bucket_count
//     disp   = table.displacements[bucket]          // int32
//     if disp < 0: slot = (-disp) - 1               // a bucket of one key: direct slot
//     else:        slot = asset_hash(key, (uint32)disp) % table.entry_count
//     return slot
//
// A key is present when entries[slot].key equals it exactly. An empty slot has
// key == nullptr. Every entry's content is one brotli stream (RFC 7932) at
// blob[offset .. offset + size).
#include "framework/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

namespace fw {

std::uint32_t asset_hash(std::string_view key, std::uint32_t seed) {
  std::uint32_t h = 2166136261u ^ seed;
  for (unsigned char b : key) {
    h ^= b;
    h *= 16777619u;
  }
  return h;
}

std::size_t asset_slot(const AssetTableData& d, std::string_view key) {
  std::size_t bucket = asset_hash(key, d.seed) % d.bucket_count;
  std::int64_t disp = d.displacements[bucket];
  if (disp < 0) return static_cast<std::size_t>(-disp - 1);
  return asset_hash(key, static_cast<std::uint32_t>(disp)) % d.entry_count;
}

const AssetEntry* AssetTable::find(std::string_view key) const {
  if (!d_ || !d_->entries || !d_->displacements || d_->entry_count == 0 ||
      d_->bucket_count == 0) {
    return nullptr;
  }
  std::size_t slot = asset_slot(*d_, key);
  if (slot >= d_->entry_count) return nullptr;
  const AssetEntry& e = d_->entries[slot];
  if (!e.key || std::string_view(e.key) != key) return nullptr;
  return &e;
}

bool AssetTable::contains(std::string_view key) const { return find(key) != nullptr; }

std::optional<std::vector<std::uint8_t>> AssetTable::lookup(std::string_view key) const {
  const AssetEntry* e = find(key);
  if (!e || !d_->blob) return std::nullopt;
  if (static_cast<std::uint64_t>(e->offset) + e->size > d_->blob_size) return std::nullopt;

  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::vector<std::uint8_t> out(std::max<std::size_t>(std::size_t{e->size} * 4, 1024));
  std::size_t avail_in = e->size;
  const std::uint8_t* next_in = d_->blob + e->offset;
  std::size_t total = 0;
  bool ok = false;
  while (true) {
    std::size_t avail_out = out.size() - total;
    std::uint8_t* next_out = out.data() + total;
    BrotliDecoderResult r =
        BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    total = static_cast<std::size_t>(next_out - out.data());
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      ok = avail_in == 0;  // trailing bytes after the stream: not ours
      break;
    }
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      out.resize(out.size() * 2);
      continue;
    }
    break;  // error, or the stream ends early (needs more input than there is)
  }
  BrotliDecoderDestroyInstance(st);
  if (!ok) return std::nullopt;
  out.resize(total);
  return out;
}

std::vector<std::string> AssetTable::keys() const {
  std::vector<std::string> out;
  if (!d_ || !d_->entries) return out;
  for (std::size_t i = 0; i < d_->entry_count; ++i) {
    if (d_->entries[i].key) out.emplace_back(d_->entries[i].key);
  }
  return out;
}

std::string AssetTable::resolve(std::string_view path) const {
  static const std::string kIndex = "/index.html";
  std::size_t cut = path.find_first_of("?#");
  if (cut != std::string_view::npos) path = path.substr(0, cut);
  if (path.empty()) return kIndex;
  std::string p;
  if (path.front() != '/') p.push_back('/');
  p.append(path);

  if (contains(p)) return p;
  if (p.back() != '/') {
    std::string html = p + ".html";
    if (contains(html)) return html;
  }
  std::string index = p.back() == '/' ? p + "index.html" : p + "/index.html";
  if (contains(index)) return index;
  return kIndex;
}

std::string mime_type_for(std::string_view key) {
  std::size_t cut = key.find_first_of("?#");
  if (cut != std::string_view::npos) key = key.substr(0, cut);
  std::size_t slash = key.rfind('/');
  std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  struct Pair {
    const char* ext;
    const char* mime;
  };
  static const Pair kTable[] = {
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"cjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"webmanifest", "application/manifest+json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"avif", "image/avif"},
      {"bmp", "image/bmp"},
      {"ico", "image/x-icon"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"wasm", "application/wasm"},
      {"txt", "text/plain; charset=utf-8"},
      {"xml", "application/xml"},
      {"mp4", "video/mp4"},
      {"webm", "video/webm"},
      {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},
  };
  for (const Pair& p : kTable) {
    if (ext == p.ext) return p.mime;
  }
  return "application/octet-stream";
}

}  // namespace fw
