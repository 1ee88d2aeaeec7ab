// The signed client of the AI service. Every request carries the device
// identifier, the application name, a timestamp, a nonce and an MD5 sign
// over timestamp + payload + nonce; only a 200 answer reaches the caller.
import MD5 from "crypto-js/md5";
import { API_BASE_URL } from "./config";
import { createClient, type OutgoingRequest } from "./http";
import { store } from "./settings";
import { texts } from "./texts";

export const APP_NAME = "tovik-screenshot";

const NONCE_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";

// 21 characters of the URL-safe alphabet, one per random byte (its low 6 bits).
export function makeNonce(random: (bytes: Uint8Array) => Uint8Array = (b) => crypto.getRandomValues(b)): string {
  const bytes = random(new Uint8Array(21));
  let out = "";
  for (const b of bytes) out += NONCE_ALPHABET[b & 63];
  return out;
}

// What the sign covers of a request: for GET the text after the URL's
// first "?", for POST the body text, else nothing.
export function signedPayload(method: string, url: string, body: string | undefined): string {
  switch (method.toUpperCase()) {
    case "GET": {
      const q = url.indexOf("?");
      return q < 0 ? "" : url.slice(q + 1);
    }
    case "POST":
      return body ?? "";
    default:
      return "";
  }
}

// MD5 of the UTF-8 bytes of timestamp + payload + nonce, upper-case hex.
export function computeSign(timestamp: string, payload: string, nonce: string): string {
  return MD5(timestamp + payload + nonce)
    .toString()
    .toUpperCase();
}

export interface SigningDeps {
  readDeviceId: () => Promise<unknown>;
  now: () => number;
  nonce: () => string;
}

// The request step. The device identifier is read from the settings until a
// non-empty one has been found, then kept for the page's life.
export function signingStep(deps: SigningDeps) {
  let deviceId = "";
  return async (req: OutgoingRequest): Promise<void> => {
    if (!deviceId) {
      const stored = await deps.readDeviceId();
      if (typeof stored === "string" && stored) deviceId = stored;
    }
    const timestamp = String(Math.floor(deps.now() / 1000));
    const nonce = deps.nonce();
    const sign = computeSign(timestamp, signedPayload(req.method, req.url, req.body), nonce);
    req.headers.set("deviceId", deviceId);
    req.headers.set("appName", APP_NAME);
    req.headers.set("timestamp", timestamp);
    req.headers.set("nonce", nonce);
    req.headers.set("sign", sign);
  };
}

// The response step: anything but exactly 200 is reported, shown to the user
// and fails the request with "error"; its body is left unread.
export function statusStep(showError: (text: string) => void) {
  return (response: Response, request: Request): void => {
    if (response.status === 200) return;
    const path = new URL(request.url).pathname;
    console.error(`请求异常: ${response.status} ${request.method} ${path}`, response);
    showError(texts.requestFailed);
    throw "error";
  };
}

export const client = createClient();

export interface ClientSetup {
  baseUrl?: string;
  // The transient message at the top of the page.
  showError?: (text: string) => void;
  readDeviceId?: () => Promise<unknown>;
  now?: () => number;
  nonce?: () => string;
}

let configured = false;

// Installs the base URL and the two steps, once per page.
export function configureClient(setup: ClientSetup = {}): void {
  if (configured) return;
  configured = true;
  client.setConfig({ baseUrl: setup.baseUrl ?? API_BASE_URL });
  client.interceptors.request.use(
    signingStep({
      readDeviceId: setup.readDeviceId ?? (() => store.get("deviceId")),
      now: setup.now ?? (() => Date.now()),
      nonce: setup.nonce ?? (() => makeNonce()),
    }),
  );
  client.interceptors.response.use(statusStep(setup.showError ?? (() => {})));
}

// For tests: forget the configuration.
export function resetClient(): void {
  configured = false;
  client.clearSteps();
}
