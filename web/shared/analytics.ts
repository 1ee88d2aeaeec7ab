// Usage records for the analytics collector. Each call builds one record,
// encrypts its fields and posts it in the background; callers never wait
// and never learn the outcome.
import CryptoJS from "crypto-js/core";
import Base64 from "crypto-js/enc-base64";
import Utf8 from "crypto-js/enc-utf8";
import Pkcs7 from "crypto-js/pad-pkcs7";
import TripleDES from "crypto-js/tripledes";
import qs from "qs";
import { getVersion } from "./app";
import { ANALYTICS_BASE_URL, ANALYTICS_KEY } from "./config";
import * as os from "./os";
import { store } from "./settings";

export { getVersion };

export interface AnalyticsEvent {
  event_name: "preview" | "screenshot" | "ai" | (string & {});
  content?: Record<string, unknown>;
}

export interface AnalyticsRecord {
  title: string;
  platform_code: string;
  insert_time: string;
  userid: string;
  deviceid: string;
  host: string;
  user_agent: string;
  browser_language: string | null;
  env: string;
  event_name: string;
  content: Record<string, unknown>;
}

// Triple DES (EDE, CBC, PKCS #7) with the 8-byte key as all three keys and
// as the IV; Base64 of the ciphertext alone.
export function encryptField(text: string, key: string): string {
  const k = Utf8.parse(key);
  return TripleDES.encrypt(Utf8.parse(text), k, { iv: k, mode: CryptoJS.mode.CBC, padding: Pkcs7 }).ciphertext.toString(Base64);
}

// The message object: every field but `content` encrypted, `content` as its
// JSON text encoded as a URI component. Field order is kept.
export function encodeMessage(record: AnalyticsRecord, key: string): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [name, value] of Object.entries(record)) {
    out[name] = name === "content" ? encodeURIComponent(JSON.stringify(value)) : encryptField(String(value), key);
  }
  return out;
}

// topic=...&message=..., every byte but the unreserved ones as %XX.
export function formBody(topic: string, message: Record<string, string>): string {
  return qs.stringify({ topic, message: JSON.stringify(message) }, { format: "RFC3986" });
}

export interface AnalyticsDeps {
  key: string;
  url: string;
  readDeviceId: () => Promise<unknown>;
  locale: () => Promise<string | null>;
  version: () => Promise<string>;
  userAgent: () => string;
  now: () => number;
  post: (url: string, init: RequestInit) => Promise<unknown>;
  // Console lines with the plain record; off in release builds.
  verbose: boolean;
}

export const defaultDeps = (): AnalyticsDeps => ({
  key: ANALYTICS_KEY,
  url: `${ANALYTICS_BASE_URL}util-servlet/clientservice`,
  readDeviceId: () => store.get("deviceId"),
  locale: os.locale,
  version: getVersion,
  userAgent: () => [os.platform(), os.version(), os.arch()].join("/"),
  now: () => Date.now(),
  post: (url, init) => fetch(url, init),
  verbose: import.meta.env.DEV,
});

// Builds and posts one record; resolves when the post has been started (or
// nothing is sent). Never rejects.
export async function sendEvent(event: AnalyticsEvent, deps: AnalyticsDeps): Promise<void> {
  if (!deps.key) return;
  let record: AnalyticsRecord;
  try {
    const stored = await deps.readDeviceId();
    const deviceid = typeof stored === "string" ? stored : "";
    if (import.meta.env.DEV && deps.verbose) console.log("deviceId", deviceid);
    const browser_language = await deps.locale();
    const base = {
      title: "VorrelAI_Tovik截图",
      platform_code: "ai_tovik",
      insert_time: String(deps.now()),
      userid: "",
      deviceid,
      host: "",
      user_agent: deps.userAgent(),
      browser_language,
      env: "prod",
    };
    const appVersion = await deps.version();
    record = {
      ...base,
      event_name: event.event_name,
      content: { model: "ai", appVersion, ...event.content },
    };
  } catch {
    // Settings, locale or version unavailable: no record, no report.
    return;
  }
  let body: string;
  try {
    body = formBody(String(record.content.model), encodeMessage(record, deps.key));
  } catch (e) {
    console.log("埋点失败", e);
    return;
  }
  if (import.meta.env.DEV && deps.verbose) console.log("数据埋点", record);
  try {
    deps
      .post(deps.url, {
        method: "POST",
        headers: { "Content-Type": "application/x-www-form-urlencoded" },
        body,
        keepalive: true,
      })
      .catch((e: unknown) => console.log("埋点失败", e));
  } catch (e) {
    console.log("埋点失败", e);
  }
}

// The pages' analytics sender. Not awaited by callers.
export function trackEvent(event: AnalyticsEvent): void {
  void sendEvent(event, defaultDeps());
}
