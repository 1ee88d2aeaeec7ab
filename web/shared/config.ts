// Remote parties. Hosts are configured at build time; the paths are fixed.
const env = import.meta.env;

const trimSlash = (s: string | undefined, fallback: string) => (s || fallback).replace(/\/+$/, "");

export const WRAPPER_BASE_URL = `${trimSlash(env.VITE_STATIC_HOST, "https://static.tovik.invalid")}/va-dorozirodi/static`;
export const API_BASE_URL = `${trimSlash(env.VITE_AI_HOST, "https://ai.tovik.invalid")}/ai-brisko-screenshot`;
export const ANALYTICS_BASE_URL = `${trimSlash(env.VITE_ANALYTICS_HOST, "https://collect.tovik.invalid")}/`;
export const WEBSITE_URL = trimSlash(env.VITE_AI_SITE, "https://www.tovik.invalid");
