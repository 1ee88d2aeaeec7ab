// Remote parties. Hosts are configured at build time (tests point them at
// 127.0.0.1); the paths are fixed.
const env = import.meta.env;

const trimSlash = (s: string | undefined, fallback: string) => (s || fallback).replace(/\/+$/, "");

const hostOf = (url: string) => {
  try {
    return new URL(url).host;
  } catch {
    return "";
  }
};

const STATIC_ROOT = trimSlash(env.VITE_STATIC_HOST, "https://static.tovik.invalid");
// Device-frame previews; the core fetches the frame pictures from the same
// base (one build setting for both).
export const WRAPPER_BASE_URL = trimSlash(env.VITE_WRAPPER_BASE_URL, `${STATIC_ROOT}/va-dorozirodi/static`);
export const API_BASE_URL = `${trimSlash(env.VITE_AI_HOST, "https://ai.tovik.invalid")}/ai-brisko-screenshot`;
export const ANALYTICS_BASE_URL = `${trimSlash(env.VITE_ANALYTICS_HOST, "https://collect.tovik.invalid")}/`;
export const WEBSITE_URL = trimSlash(env.VITE_AI_SITE, "https://www.tovik.invalid");
export const OTHER_AI_WEBSITE_URL = trimSlash(env.VITE_OTHER_AI_SITE, "https://agent.tovik.invalid");
export const PRODUCT_WEBSITE_URL = trimSlash(env.VITE_PRODUCT_SITE, "https://screenshot.tovik.invalid");

// Object storage: the host of the bucket's own object addresses, which the
// static file server's host replaces in an upload's public address; and, in
// test builds only, an explicit storage address in place of the region's.
export const OSS_BUCKET_HOST: string = env.VITE_OSS_BUCKET_HOST || "bucket.oss.tovik.invalid";
export const STATIC_HOST = hostOf(STATIC_ROOT);
export const OSS_ENDPOINT: string = env.VITE_OSS_ENDPOINT ?? "";

// Key of the analytics field cipher, shared with the collector. Empty: no
// record is sent.
export const ANALYTICS_KEY: string = env.VITE_ANALYTICS_KEY ?? "";
