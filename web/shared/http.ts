// A small REST client over fetch with request and response steps.
import qs from "qs";

export type ParseAs = "auto" | "stream" | "json" | "text" | "blob";

export interface RequestOptions {
  query?: Record<string, unknown>;
  body?: unknown;
  headers?: Record<string, string>;
  parseAs?: ParseAs;
  signal?: AbortSignal;
}

// A request as the client has built it, before it is sent. Request steps may
// change the headers; URL, method and body text are final.
export interface OutgoingRequest {
  readonly method: string;
  readonly url: string;
  readonly body: string | undefined;
  readonly headers: Headers;
}

export interface ClientResult<T> {
  data: T;
  request: Request;
  response: Response;
}

export type RequestStep = (request: OutgoingRequest) => void | Promise<void>;
// Runs on every answer before it is parsed; throwing fails the request.
export type ResponseStep = (response: Response, request: Request) => void | Promise<void>;

export interface ClientConfig {
  baseUrl: string;
  headers: Record<string, string>;
  fetch: typeof fetch;
}

// Compact JSON; big integers become decimal text in quotes.
export function bodyText(body: unknown): string {
  return JSON.stringify(body, (_key, value: unknown) => (typeof value === "bigint" ? value.toString() : value));
}

// name=value pairs, each value encoded as a URI component; a list gives one
// pair per element, a nested object name[key]=value, a missing value none.
export function queryText(query: Record<string, unknown>): string {
  return qs.stringify(query, {
    arrayFormat: "repeat",
    encodeValuesOnly: true,
    skipNulls: true,
    encoder: (value, _defaultEncoder, _charset, type) =>
      type === "key" ? String(value) : encodeURIComponent(String(value)),
  });
}

export function requestUrl(baseUrl: string, path: string, query?: Record<string, unknown>): string {
  const base = baseUrl.replace(/\/+$/, "");
  const p = path.startsWith("/") ? path : `/${path}`;
  const q = query ? queryText(query) : "";
  return q ? `${base}${p}?${q}` : `${base}${p}`;
}

async function parse(response: Response, parseAs: ParseAs): Promise<unknown> {
  if (parseAs === "stream") return response.body;
  if (response.status === 204 || response.headers.get("Content-Length") === "0") return {};
  let mode = parseAs;
  if (mode === "auto") {
    const type = (response.headers.get("Content-Type") ?? "").split(";")[0].trim().toLowerCase();
    if (type === "application/json" || type.endsWith("+json")) mode = "json";
    else if (type.startsWith("text/")) mode = "text";
    else if (/^(application|audio|image|video)\//.test(type)) mode = "blob";
    else mode = "text";
  }
  if (mode === "json") return response.json();
  if (mode === "blob") return response.blob();
  return response.text();
}

export function createClient(initial: Partial<ClientConfig> = {}) {
  const config: ClientConfig = {
    baseUrl: "",
    headers: { "Content-Type": "application/json" },
    fetch: (...args) => globalThis.fetch(...args),
    ...initial,
  };
  const requestSteps: RequestStep[] = [];
  const responseSteps: ResponseStep[] = [];

  async function send<T>(method: string, path: string, options: RequestOptions = {}): Promise<ClientResult<T>> {
    const url = requestUrl(config.baseUrl, path, options.query);
    const body = options.body === undefined ? undefined : bodyText(options.body);
    const headers = new Headers();
    for (const [k, v] of Object.entries({ ...config.headers, ...options.headers })) headers.set(k, v);
    if (body === undefined) headers.delete("Content-Type");
    const outgoing: OutgoingRequest = { method, url, body, headers };
    for (const step of requestSteps) await step(outgoing);
    const request = new Request(url, {
      method,
      headers,
      body,
      signal: options.signal,
      redirect: "follow",
    });
    const response = await config.fetch(request);
    for (const step of responseSteps) await step(response, request);
    const data = (await parse(response, options.parseAs ?? "auto")) as T;
    return { data, request, response };
  }

  return {
    setConfig(next: Partial<ClientConfig>) {
      Object.assign(config, next);
    },
    getConfig: (): Readonly<ClientConfig> => config,
    interceptors: {
      request: { use: (step: RequestStep) => void requestSteps.push(step) },
      response: { use: (step: ResponseStep) => void responseSteps.push(step) },
    },
    // For tests: drop every installed step.
    clearSteps() {
      requestSteps.length = 0;
      responseSteps.length = 0;
    },
    request: send,
    get: <T = unknown>(path: string, o?: RequestOptions) => send<T>("GET", path, o),
    post: <T = unknown>(path: string, o?: RequestOptions) => send<T>("POST", path, o),
    put: <T = unknown>(path: string, o?: RequestOptions) => send<T>("PUT", path, o),
    patch: <T = unknown>(path: string, o?: RequestOptions) => send<T>("PATCH", path, o),
    delete: <T = unknown>(path: string, o?: RequestOptions) => send<T>("DELETE", path, o),
  };
}

export type Client = ReturnType<typeof createClient>;
