// A stand-in for the core behind window.webkit.messageHandlers.fw, for tests.
import { vi } from "vitest";

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

// Answers a call with the raw reply the message handler resolves to (the
// core sends JSON text), or throws to make postMessage reject.
export type Responder = (call: Call) => unknown;

export const ok = (value: unknown) => JSON.stringify({ ok: true, value });
export const fail = (error: unknown) => JSON.stringify({ ok: false, error });

export function installFakeCore(respond: Responder) {
  const calls: Call[] = [];
  const postMessage = vi.fn(async (message: string) => {
    const call = JSON.parse(message) as Call;
    calls.push(call);
    return respond(call);
  });
  // The page's ready signals, each with the events listened to when it came.
  const readySignals: string[][] = [];
  const ready = vi.fn((_message: string) => {
    readySignals.push([...(window.__FW_LISTENERS__?.keys() ?? [])]);
  });
  window.webkit = { messageHandlers: { fw: { postMessage }, fw_ready: { postMessage: ready } } };
  return { calls, postMessage, readySignals };
}

// Delivers an event the way the framework does: name and JSON text.
export function deliver(name: string, payload: unknown): void {
  window.__FW_EVENT__?.(name, JSON.stringify(payload));
}

export function removeFakeCore(): void {
  delete window.webkit;
  delete window.__FW_LISTENERS__;
  delete window.__FW_EVENT__;
  delete window.__FW_META__;
}
