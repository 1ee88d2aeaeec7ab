// Page side of the core bridge: commands go out through the "fw" message
// handler, whose reply is the JSON text {"ok":true,"value":...} or
// {"ok":false,"error":...}; events come in through window.__FW_EVENT__.

export interface Event<T> {
  event: string;
  payload: T;
}

export type EventCallback<T> = (event: Event<T>) => void;
export type UnlistenFn = () => void;

type Reply = { ok: true; value: unknown } | { ok: false; error: unknown };

function parseReply(cmd: string, reply: unknown): Reply {
  if (typeof reply !== "string") {
    throw `${cmd}: malformed reply from the core (expected JSON text, got ${typeof reply})`;
  }
  let parsed: unknown;
  try {
    parsed = JSON.parse(reply);
  } catch {
    throw `${cmd}: malformed reply from the core (not JSON: ${reply.slice(0, 80)})`;
  }
  if (parsed === null || typeof parsed !== "object" || typeof (parsed as { ok?: unknown }).ok !== "boolean") {
    throw `${cmd}: malformed reply from the core (no "ok" field)`;
  }
  const r = parsed as Record<string, unknown>;
  if (r.ok === true) {
    if (!("value" in r)) throw `${cmd}: malformed reply from the core (no "value" field)`;
    return { ok: true, value: r.value };
  }
  if (!("error" in r)) throw `${cmd}: malformed reply from the core (no "error" field)`;
  return { ok: false, error: r.error };
}

// Calls a core command. Resolves with the answer's value; rejects with the
// core's error value (usually a string), or with a string describing why the
// call could not be made or its reply could not be read.
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const handler = window.webkit?.messageHandlers?.fw;
  if (!handler) throw `${cmd}: the core bridge is not available in this page`;
  let reply: unknown;
  try {
    reply = await handler.postMessage(JSON.stringify({ cmd, args }));
  } catch (e) {
    throw `${cmd}: the message could not be delivered (${String(e)})`;
  }
  const r = parseReply(cmd, reply);
  if (!r.ok) throw r.error;
  return r.value as T;
}

// A command whose answer nobody waits for; a failure is only logged.
export function notify(cmd: string, args: Record<string, unknown> = {}): void {
  invoke(cmd, args).catch((e) => console.warn(`${cmd} failed:`, e));
}

function listeners(): Map<string, Set<FwEventCallback>> {
  if (!window.__FW_LISTENERS__) window.__FW_LISTENERS__ = new Map();
  if (!window.__FW_EVENT__) {
    // The framework defines the same dispatcher at document start; this one
    // only stands in where it is missing.
    window.__FW_EVENT__ = (name: string, payloadText: string) => {
      const set = window.__FW_LISTENERS__?.get(name);
      if (!set) return;
      const payload: unknown = JSON.parse(payloadText);
      for (const cb of [...set]) cb({ event: name, payload });
    };
  }
  return window.__FW_LISTENERS__;
}

// Subscribes to a core or page event. The callback is registered locally at
// once, so nothing sent after this call is missed; it is removed again when
// the core refuses the subscription.
export async function listen<T>(event: string, cb: EventCallback<T>): Promise<UnlistenFn> {
  const map = listeners();
  let set = map.get(event);
  if (!set) {
    set = new Set();
    map.set(event, set);
  }
  const wrapped: FwEventCallback = (m) => cb(m as Event<T>);
  set.add(wrapped);
  const remove = () => {
    const s = map.get(event);
    if (!s) return;
    s.delete(wrapped);
    if (s.size === 0) map.delete(event);
  };
  let eventId: number;
  try {
    eventId = await invoke<number>("plugin:event|listen", { event });
  } catch (e) {
    remove();
    throw e;
  }
  let done = false;
  return () => {
    if (done) return;
    done = true;
    remove();
    notify("plugin:event|unlisten", { event, eventId });
  };
}

// Sends an event to every page.
export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke<null>("plugin:event|emit", { event, payload: payload ?? null }).then(() => undefined);
}

// Sends an event to the page of the window with that label.
export function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  return invoke<null>("plugin:event|emit_to", { target: label, event, payload: payload ?? null }).then(
    () => undefined,
  );
}

// Tells the core that the page listens now: the events it held for this
// window go out. One-way; outside the application it does nothing.
export function signalPageReady(): void {
  try {
    window.webkit?.messageHandlers?.fw_ready?.postMessage("ready");
  } catch (e) {
    console.warn("the ready signal could not be sent:", e);
  }
}

// The label of the window this page is shown in.
export function currentLabel(): string {
  return window.__FW_META__?.label ?? "";
}
