#!/usr/bin/env node
// Embeds the page build into the executable.
//
//   node config/gen-assets.mjs <distDir> <outDir>
//
// Every file under <distDir> becomes one entry keyed "/" + its relative path,
// stored as one brotli stream. Writes <outDir>/assets.bin (the streams, back to
// back) and <outDir>/assets_table.cpp (a static perfect-hash table over the keys
// plus the list of script hashes), which pulls assets.bin in with .incbin.
//
// The table rule must match fw::asset_hash / fw::asset_slot exactly:
//   hash(key, seed): 32-bit FNV-1a over the key's UTF-8 bytes, the offset basis
//                    xor-ed with seed;
//   bucket = hash(key, seed) % buckets; d = displacements[bucket];
//   slot = d < 0 ? -d - 1 : hash(key, d) % entries.
//
// Before writing anything it checks that every script, style sheet and module
// preload that an HTML page names, and every chunk that a script imports, is in
// the table, so a page can never ask for a file the build did not produce.
import { createHash } from "node:crypto";
import { mkdirSync, readdirSync, readFileSync, renameSync, statSync, writeFileSync } from "node:fs";
import { extname, join, posix, relative, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { brotliCompressSync, constants as zc } from "node:zlib";

const TEXT_TYPES = new Set([".html", ".htm", ".js", ".mjs", ".css", ".svg", ".json", ".map", ".txt"]);
// Search limits. A table that cannot be built within them for one slot count is
// tried with one slot more (and an empty slot); in practice the first seeds
// succeed. FNV-1a's lowest bit ignores the seed, so with two keys of the same
// bit parity and two slots no displacement can ever separate them.
const MAX_TRIES_PER_BUCKET = 1 << 14;
const MAX_SEEDS = 64;

export class GenError extends Error {}

// ---- hashing ---------------------------------------------------------------

const encoder = new TextEncoder();

export function assetHash(key, seed) {
  const bytes = typeof key === "string" ? encoder.encode(key) : key;
  let h = (2166136261 ^ seed) >>> 0;
  for (const b of bytes) {
    h ^= b;
    h = Math.imul(h, 16777619) >>> 0;
  }
  return h;
}

// Builds the table for distinct keys: { seed, displacements, slots } with one
// displacement per bucket (buckets = keys.length) and slots[i] the index into
// `keys` of the key in slot i, or -1 for an empty slot. There are as many slots
// as keys unless that table cannot be found, then as few more as needed.
export function buildPerfectHash(keys) {
  const n = keys.length;
  if (n === 0) throw new GenError("no keys to build a table from");
  if (new Set(keys).size !== n) throw new GenError("duplicate keys");
  const bytes = keys.map((k) => encoder.encode(k));
  for (let slotCount = n; slotCount <= 2 * n + 1; slotCount++) {
    for (let seed = 0; seed < MAX_SEEDS; seed++) {
      const table = tryBuild(bytes, seed, slotCount);
      if (table) return { seed, ...table };
    }
  }
  throw new GenError(`no perfect hash found for ${n} keys`);
}

function tryBuild(bytes, seed, slotCount) {
  const n = bytes.length;
  const buckets = Array.from({ length: n }, () => []);
  bytes.forEach((b, i) => buckets[assetHash(b, seed) % n].push(i));
  const order = buckets
    .map((members, index) => ({ index, members }))
    .filter((b) => b.members.length > 0)
    .sort((a, b) => b.members.length - a.members.length || a.index - b.index);

  const displacements = new Array(n).fill(0);
  const slots = new Array(slotCount).fill(-1);
  let nextFree = 0;
  const freeSlot = () => {
    while (nextFree < slotCount && slots[nextFree] !== -1) nextFree++;
    return nextFree;
  };

  for (const { index, members } of order) {
    if (members.length === 1) {
      const slot = freeSlot();
      slots[slot] = members[0];
      displacements[index] = -(slot + 1);
      continue;
    }
    let placed = false;
    for (let d = 0; d < MAX_TRIES_PER_BUCKET && !placed; d++) {
      const chosen = [];
      for (const m of members) {
        const s = assetHash(bytes[m], d) % slotCount;
        if (slots[s] !== -1 || chosen.includes(s)) break;
        chosen.push(s);
      }
      if (chosen.length !== members.length) continue;
      chosen.forEach((s, j) => (slots[s] = members[j]));
      displacements[index] = d;
      placed = true;
    }
    if (!placed) return null;
  }
  return { displacements, slots };
}

// The slot of a key, as the C++ lookup computes it.
export function slotOf(table, key) {
  const d = table.displacements[assetHash(key, table.seed) % table.displacements.length];
  return d < 0 ? -d - 1 : assetHash(key, d >>> 0) % table.slots.length;
}

// ---- files -----------------------------------------------------------------

export function collectFiles(distDir) {
  const out = [];
  const walk = (dir) => {
    for (const name of readdirSync(dir).sort()) {
      const full = join(dir, name);
      const st = statSync(full);
      if (st.isDirectory()) walk(full);
      else if (st.isFile()) out.push({ key: "/" + relative(distDir, full).split(sep).join("/"), path: full });
    }
  };
  walk(distDir);
  return out;
}

// ---- reference check -------------------------------------------------------

function stripQuery(ref) {
  return ref.replace(/[?#].*$/, "");
}

// The key a reference from `fromKey` points at, or null when it leaves the
// page origin (another scheme, "//host", data:).
export function resolveRef(fromKey, ref) {
  const r = stripQuery(ref.trim());
  if (r === "" || /^[a-z][a-z0-9+.-]*:/i.test(r) || r.startsWith("//")) return null;
  if (r.startsWith("/")) return posix.normalize(r);
  return posix.normalize(posix.join(posix.dirname(fromKey), r));
}

function attr(tag, name) {
  const m = new RegExp(`\\s${name}\\s*=\\s*(?:"([^"]*)"|'([^']*)'|([^\\s>]+))`, "i").exec(tag);
  return m ? (m[1] ?? m[2] ?? m[3]) : undefined;
}

export function htmlReferences(text) {
  const refs = [];
  for (const [tag] of text.matchAll(/<script\b[^>]*>/gi)) {
    const src = attr(tag, "src");
    if (src !== undefined) refs.push(src);
  }
  for (const [tag] of text.matchAll(/<link\b[^>]*>/gi)) {
    const rel = (attr(tag, "rel") ?? "").toLowerCase().split(/\s+/);
    const href = attr(tag, "href");
    if (href !== undefined && (rel.includes("stylesheet") || rel.includes("modulepreload"))) refs.push(href);
  }
  return refs;
}

export function jsReferences(text) {
  const refs = new Set();
  const q = `(?:"([^"\\n]*)"|'([^'\\n]*)'|\`([^\`$\\n]*)\`)`;
  const patterns = [
    new RegExp(`\\bfrom\\s*${q}`, "g"), // import … from"./x.js", export … from"./x.js"
    new RegExp(`\\bimport\\s*\\(\\s*${q}\\s*\\)`, "g"), // import("./x.js")
    new RegExp(`\\bimport\\s*${q}`, "g"), // import"./x.js"
  ];
  for (const re of patterns) {
    for (const m of text.matchAll(re)) {
      const specifier = m[1] ?? m[2] ?? m[3];
      if (specifier.startsWith("./") || specifier.startsWith("../") || specifier.startsWith("/")) refs.add(specifier);
    }
  }
  // Absolute asset addresses anywhere, as the preload helper lists them.
  for (const m of text.matchAll(/["'`](\/assets\/[^"'`\s]+\.(?:js|mjs|css))["'`]/g)) refs.add(m[1]);
  return [...refs];
}

export function cssReferences(text) {
  const refs = [];
  for (const m of text.matchAll(/url\(\s*(?:"([^"]*)"|'([^']*)'|([^)'"\s]*))\s*\)/g)) {
    const ref = m[1] ?? m[2] ?? m[3];
    if (ref && !ref.startsWith("#")) refs.push(ref);
  }
  for (const m of text.matchAll(/@import\s+(?:"([^"]*)"|'([^']*)')/g)) refs.push(m[1] ?? m[2]);
  return refs;
}

// Lists every reference that names a key not in the table.
export function checkReferences(files) {
  const keys = new Set(files.map((f) => f.key));
  const problems = [];
  for (const f of files) {
    const ext = extname(f.key).toLowerCase();
    let refs;
    if (ext === ".html" || ext === ".htm") refs = htmlReferences(f.data.toString("utf8"));
    else if (ext === ".js" || ext === ".mjs") refs = jsReferences(f.data.toString("utf8"));
    else if (ext === ".css") refs = cssReferences(f.data.toString("utf8"));
    else continue;
    for (const ref of refs) {
      const target = resolveRef(f.key, ref);
      if (target !== null && !keys.has(target)) problems.push(`${f.key} refers to ${ref} (${target}), which is not in the build`);
    }
  }
  return problems;
}

// ---- output ----------------------------------------------------------------

// A C++ string literal; anything outside printable ASCII as an octal escape
// (always three digits, so a following digit can never extend it).
export function cppString(s) {
  let out = '"';
  for (const b of typeof s === "string" ? encoder.encode(s) : s) {
    if (b === 0x22) out += '\\"';
    else if (b === 0x5c) out += "\\\\";
    else if (b === 0x3f) out += "\\?"; // no trigraphs
    else if (b === 0x0a) out += "\\n";
    else if (b >= 0x20 && b < 0x7f) out += String.fromCharCode(b);
    else out += "\\" + b.toString(8).padStart(3, "0");
  }
  return out + '"';
}

// The path as an assembler string for .incbin.
function asmString(path) {
  if (/[\n\r\0]/.test(path)) throw new GenError(`unusable path for .incbin: ${JSON.stringify(path)}`);
  return '"' + path.replace(/\\/g, "\\\\").replace(/"/g, '\\"') + '"';
}

export function compress(key, data) {
  const mode = TEXT_TYPES.has(extname(key).toLowerCase()) ? zc.BROTLI_MODE_TEXT : zc.BROTLI_MODE_GENERIC;
  return brotliCompressSync(data, {
    params: {
      [zc.BROTLI_PARAM_QUALITY]: 11,
      [zc.BROTLI_PARAM_MODE]: mode,
      [zc.BROTLI_PARAM_SIZE_HINT]: data.length,
    },
  });
}

export function scriptHash(data) {
  return `'sha256-${createHash("sha256").update(data).digest("base64")}'`;
}

export function renderTable({ entries, table, blobPath, blobSize, scriptHashes }) {
  const slotCount = table.slots.length;
  const bucketCount = table.displacements.length;
  const lines = [];
  lines.push("// Generated by config/gen-assets.mjs from the page build. Do not edit.");
  lines.push('#include "tovik/generated.h"');
  lines.push("");
  lines.push("#include <cstddef>");
  lines.push("#include <cstdint>");
  lines.push("");
  const asm = [
    ".section .rodata",
    ".global tovik_assets_blob",
    ".balign 16",
    "tovik_assets_blob:",
    `.incbin ${asmString(blobPath)}`,
    ".global tovik_assets_blob_end",
    "tovik_assets_blob_end:",
    ".previous",
  ]
    .map((l) => `    ${cppString(l + "\n")}`)
    .join("\n");
  lines.push(`__asm__(\n${asm});`);
  lines.push("");
  lines.push('extern "C" const unsigned char tovik_assets_blob[], tovik_assets_blob_end[];');
  lines.push("");
  lines.push("namespace tovik::generated {");
  lines.push("namespace {");
  lines.push("");
  lines.push(`constexpr std::size_t kEntryCount = ${slotCount};`);
  lines.push(`constexpr std::size_t kBucketCount = ${bucketCount};`);
  lines.push(`constexpr std::size_t kBlobSize = ${blobSize};`);
  lines.push("");
  lines.push("const fw::AssetEntry kEntries[kEntryCount] = {");
  for (let slot = 0; slot < slotCount; slot++) {
    const e = entries[table.slots[slot]];
    if (e) lines.push(`    {${cppString(e.key)}, ${e.offset}u, ${e.size}u},  // slot ${slot}`);
    else lines.push(`    {nullptr, 0u, 0u},  // slot ${slot}, empty`);
  }
  lines.push("};");
  lines.push("");
  lines.push("const std::int32_t kDisplacements[kBucketCount] = {");
  for (let i = 0; i < bucketCount; i += 8) {
    lines.push("    " + table.displacements.slice(i, i + 8).join(", ") + ",");
  }
  lines.push("};");
  lines.push("");
  lines.push("const fw::AssetTableData kData = {");
  lines.push("    kEntries, kEntryCount, kDisplacements, kBucketCount,");
  lines.push(`    ${table.seed}u,`);
  lines.push("    tovik_assets_blob, kBlobSize,");
  lines.push("};");
  lines.push("");
  lines.push("}  // namespace");
  lines.push("");
  lines.push("const fw::AssetTableData& embedded_asset_data() { return kData; }");
  lines.push("");
  lines.push("const std::vector<std::string>& embedded_script_hashes() {");
  lines.push("  static const std::vector<std::string> hashes = {");
  for (const h of scriptHashes) lines.push(`      ${cppString(h)},`);
  lines.push("  };");
  lines.push("  return hashes;");
  lines.push("}");
  lines.push("");
  lines.push("}  // namespace tovik::generated");
  lines.push("");
  return lines.join("\n");
}

function writeAtomically(path, data) {
  const tmp = `${path}.tmp-${process.pid}`;
  writeFileSync(tmp, data);
  renameSync(tmp, path);
}

export function generate(distDir, outDir) {
  distDir = resolve(distDir);
  outDir = resolve(outDir);
  let st;
  try {
    st = statSync(distDir);
  } catch {
    throw new GenError(`page build folder ${distDir} does not exist`);
  }
  if (!st.isDirectory()) throw new GenError(`${distDir} is not a folder`);

  const files = collectFiles(distDir).map((f) => ({ ...f, data: readFileSync(f.path) }));
  if (files.length === 0) throw new GenError(`page build folder ${distDir} is empty`);
  if (!files.some((f) => f.key === "/index.html")) throw new GenError(`page build folder ${distDir} has no index.html`);

  const problems = checkReferences(files);
  if (problems.length > 0) {
    throw new GenError(`the page build refers to files it does not contain:\n  ${problems.join("\n  ")}`);
  }

  const blobs = [];
  let offset = 0;
  const entries = files.map((f) => {
    const c = compress(f.key, f.data);
    const entry = { key: f.key, offset, size: c.length, rawSize: f.data.length };
    blobs.push(c);
    offset += c.length;
    if (offset > 0xffffffff) throw new GenError("the compressed pages exceed 4 GiB");
    return entry;
  });
  const table = buildPerfectHash(entries.map((e) => e.key));
  const scriptHashes = files.filter((f) => /\.(m?js)$/i.test(f.key)).map((f) => scriptHash(f.data));

  mkdirSync(outDir, { recursive: true });
  const blobPath = join(outDir, "assets.bin");
  writeAtomically(blobPath, Buffer.concat(blobs));
  writeAtomically(
    join(outDir, "assets_table.cpp"),
    renderTable({ entries, table, blobPath, blobSize: offset, scriptHashes }),
  );
  return { entries, table, blobSize: offset, rawSize: files.reduce((s, f) => s + f.data.length, 0), scriptHashes };
}

function main(argv) {
  if (argv.length !== 2) {
    console.error("usage: node config/gen-assets.mjs <distDir> <outDir>");
    return 2;
  }
  try {
    const r = generate(argv[0], argv[1]);
    console.log(`embedded ${r.entries.length} page files: ${r.rawSize} bytes stored as ${r.blobSize} (seed ${r.table.seed})`);
    return 0;
  } catch (e) {
    console.error(`gen-assets: ${e instanceof GenError ? e.message : e?.stack ?? e}`);
    return 1;
  }
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  process.exitCode = main(process.argv.slice(2));
}
