// The page-embedding generator (config/gen-assets.mjs): its table must find
// every key under the lookup rule of the core, and it must refuse a build
// whose pages name files that are not in it.
import { createHash } from "node:crypto";
import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { brotliDecompressSync } from "node:zlib";
import { afterEach, describe, expect, it } from "vitest";
import { assetHash, buildPerfectHash, cppString, generate, slotOf } from "../../config/gen-assets.mjs";

const script = resolve(import.meta.dirname, "../../config/gen-assets.mjs");
const temps: string[] = [];

function tempDir(): string {
  const d = mkdtempSync(join(tmpdir(), "gen-assets-"));
  temps.push(d);
  return d;
}

function makeDist(files: Record<string, string | Buffer>): string {
  const dist = tempDir();
  for (const [key, content] of Object.entries(files)) {
    const full = join(dist, key);
    mkdirSync(dirname(full), { recursive: true });
    writeFileSync(full, content);
  }
  return dist;
}

afterEach(() => {
  while (temps.length) rmSync(temps.pop()!, { recursive: true, force: true });
});

describe("asset hash", () => {
  it.each([
    ["", 0, 2166136261],
    ["a", 0, 0xe40c292c],
    ["foobar", 0, 0xbf9cf968],
    // The key's UTF-8 bytes, not its UTF-16 code units.
    ["截", 0, assetHash(new Uint8Array([0xe6, 0x88, 0xaa]), 0)],
    ["", 0xffffffff, (2166136261 ^ 0xffffffff) >>> 0],
  ])("hash(%j, %d)", (key, seed, expected) => {
    expect(assetHash(key, seed)).toBe(expected);
  });
});

describe("perfect hash table", () => {
  const names = (n: number) =>
    Array.from({ length: n }, (_, i) => (i === 0 ? "/index.html" : `/assets/chunk${i}-${(i * 2654435761) % 99991}.js`));

  it.each([1, 2, 3, 4, 7, 51, 400])("places each of %d keys in its own slot", (n) => {
    const keys = names(n);
    const table = buildPerfectHash(keys);
    expect(table.displacements).toHaveLength(n);
    expect(table.slots.length).toBeGreaterThanOrEqual(n);
    const used = table.slots.filter((s: number) => s !== -1);
    expect(used.sort((a: number, b: number) => a - b)).toEqual(keys.map((_, i) => i));
    keys.forEach((key, i) => expect(table.slots[slotOf(table, key)]).toBe(i));
    for (const d of table.displacements) {
      expect(Number.isInteger(d)).toBe(true);
      expect(d).toBeGreaterThanOrEqual(-(2 ** 31));
      expect(d).toBeLessThan(2 ** 31);
    }
  });

  it("uses exactly one slot per key for a usual build", () => {
    expect(buildPerfectHash(names(51)).slots).toHaveLength(51);
    expect(buildPerfectHash(names(18)).slots).toHaveLength(18);
  });

  it("adds an empty slot where no displacement can separate two keys", () => {
    // Same parity of the bytes' low bits: FNV-1a's lowest bit then never
    // differs between them, whatever the seed, so two slots cannot hold both.
    const table = buildPerfectHash(["/a", "/c"]);
    expect(table.slots).toHaveLength(3);
    expect(table.slots).toContain(-1);
    expect(table.slots[slotOf(table, "/a")]).toBe(0);
    expect(table.slots[slotOf(table, "/c")]).toBe(1);
  });

  it("refuses duplicate or no keys", () => {
    expect(() => buildPerfectHash(["/a", "/a"])).toThrow(/duplicate/);
    expect(() => buildPerfectHash([])).toThrow(/no keys/);
  });
});

describe("generate", () => {
  const good = {
    "index.html":
      '<!doctype html><script type="module" crossorigin src="/assets/index-AbCd1234.js"></script>' +
      '<link rel="modulepreload" href="/assets/init-AbCd1234.js"><link rel="stylesheet" href="./assets/init-AbCd1234.css">' +
      '<link rel="icon" href="/missing.ico"><script src="https://cdn.example/x.js"></script>',
    "assets/index-AbCd1234.js":
      'import"./init-AbCd1234.js";import{a}from"./init-AbCd1234.js";const l=()=>import("./lazy-AbCd1234.js");',
    "assets/init-AbCd1234.js": 'export const a=1;const deps=["/assets/lazy-AbCd1234.js"];',
    "assets/lazy-AbCd1234.js": "export default 2;",
    "assets/init-AbCd1234.css": "body{background:url(/assets/bg-AbCd1234.png)}",
    "assets/bg-AbCd1234.png": Buffer.from([0x89, 0x50, 0x4e, 0x47, 0, 1, 2, 255]),
    "名字.txt": "非 ASCII 的文件名",
  };

  it("stores every file as a brotli stream found under its key", () => {
    const dist = makeDist(good);
    const out = tempDir();
    const r = generate(dist, out);
    const blob = readFileSync(join(out, "assets.bin"));
    expect(blob.length).toBe(r.blobSize);
    expect(r.entries.map((e: { key: string }) => e.key).sort()).toEqual(Object.keys(good).map((k) => "/" + k).sort());
    for (const e of r.entries) {
      const raw = brotliDecompressSync(blob.subarray(e.offset, e.offset + e.size));
      expect(raw.equals(readFileSync(join(dist, e.key)))).toBe(true);
      expect(r.table.slots[slotOf(r.table, e.key)]).toBe(r.entries.indexOf(e));
    }

    const cpp = readFileSync(join(out, "assets_table.cpp"), "utf8");
    expect(cpp).toContain('#include "tovik/generated.h"');
    expect(cpp).toContain(`.incbin \\"${join(out, "assets.bin")}\\"`);
    expect(cpp).toContain(cppString("/名字.txt"));
    const jsHashes = Object.entries(good)
      .filter(([k]) => k.endsWith(".js"))
      .map(([, v]) => `'sha256-${createHash("sha256").update(v).digest("base64")}'`);
    expect([...r.scriptHashes].sort()).toEqual(jsHashes.sort());
    for (const h of jsHashes) expect(cpp).toContain(`"${h}"`);
  });

  it.each([
    ["a missing page script", { "index.html": '<script type="module" src="/assets/gone-AbCd1234.js"></script>' }, "/assets/gone-AbCd1234.js"],
    ["a missing style sheet", { "index.html": "<link rel=stylesheet href=/assets/gone.css>" }, "/assets/gone.css"],
    ["a missing preload", { "index.html": "<link rel='modulepreload' href='/assets/gone.js'>" }, "/assets/gone.js"],
    ["a missing relative script", { "index.html": "", "sub/page.html": '<script src="../assets/gone.js?v=1"></script>' }, "/assets/gone.js"],
    ["a missing static import", { "index.html": "", "assets/a.js": 'import{x}from"./gone.js";' }, "/assets/gone.js"],
    ["a missing side-effect import", { "index.html": "", "assets/a.js": 'import "./gone.js";' }, "/assets/gone.js"],
    ["a missing dynamic import", { "index.html": "", "assets/a.js": 'const m=import( "./gone.js" );' }, "/assets/gone.js"],
    ["a missing preload list entry", { "index.html": "", "assets/a.js": 'const d=["/assets/gone.js"];' }, "/assets/gone.js"],
    ["a missing re-export", { "index.html": "", "assets/a.js": 'export*from"../gone.js";' }, "/gone.js"],
    ["a missing font", { "index.html": "", "assets/a.css": "@font-face{src:url(./gone.ttf)}" }, "/assets/gone.ttf"],
  ])("refuses a build with %s", (_, files, missing) => {
    const dist = makeDist(files);
    const out = tempDir();
    expect(() => generate(dist, out)).toThrow(new RegExp(`refers to .*\\(${missing.replace(/[.?]/g, "\\$&")}\\)`));
    expect(() => readFileSync(join(out, "assets.bin"))).toThrow();
  });

  it("exits 1 with a clear message for a bad build, 0 for a good one", () => {
    const bad = spawnSync(process.execPath, [script, makeDist({ "index.html": '<script src="/assets/x.js"></script>' }), tempDir()], {
      encoding: "utf8",
    });
    expect(bad.status).toBe(1);
    expect(bad.stderr).toMatch(/gen-assets: the page build refers to files it does not contain:\n {2}\/index\.html refers to \/assets\/x\.js/);

    const missing = spawnSync(process.execPath, [script, join(tempDir(), "none"), tempDir()], { encoding: "utf8" });
    expect(missing.status).toBe(1);
    expect(missing.stderr).toMatch(/does not exist/);

    const usage = spawnSync(process.execPath, [script], { encoding: "utf8" });
    expect(usage.status).toBe(2);

    const ok = spawnSync(process.execPath, [script, makeDist(good), tempDir()], { encoding: "utf8" });
    expect(ok.stderr).toBe("");
    expect(ok.status).toBe(0);
  });
});

describe("cppString", () => {
  it.each([
    ["/index.html", '"/index.html"'],
    ['a"b\\c', '"a\\"b\\\\c"'],
    ["??=", '"\\?\\?="'],
    ["é1", '"\\303\\2511"'],
    ["x\n", '"x\\n"'],
  ])("%j", (input, expected) => {
    expect(cppString(input)).toBe(expected);
  });
});
