// Records in the core's log. The core files a page record under the target
// "webview:" + location, the location being the calling function as
// "name@file:line:column".
import { invoke } from "./bridge";

export const LogLevel = { Trace: 1, Debug: 2, Info: 3, Warn: 4, Error: 5 } as const;
export type LogLevel = (typeof LogLevel)[keyof typeof LogLevel];

// One stack frame as "name@file:line:column", from either stack format:
// WebKit's "name@url:line:col" or V8's "    at name (url:line:col)".
export function parseFrame(line: string): string | undefined {
  const v8 = /^\s*at (?:(.*?) \()?(.*?):(\d+):(\d+)\)?$/.exec(line);
  if (v8) return `${v8[1] ?? ""}@${v8[2]}:${v8[3]}:${v8[4]}`;
  const jsc = /^(.*?)@(.*):(\d+):(\d+)$/.exec(line);
  if (jsc) return `${jsc[1]}@${jsc[2]}:${jsc[3]}:${jsc[4]}`;
  return undefined;
}

// The location of the function `depth` calls above the caller of this one.
export function callerLocation(depth: number): string | undefined {
  const stack = new Error().stack;
  if (!stack) return undefined;
  const frames = stack
    .split("\n")
    .map(parseFrame)
    .filter((f): f is string => f !== undefined);
  // frames[0] is callerLocation itself, frames[1] its caller.
  return frames[1 + depth];
}

function record(level: LogLevel, message: string, location: string | undefined): Promise<void> {
  const args: Record<string, unknown> = { level, message };
  if (location) args.location = location;
  return invoke<null>("plugin:log|log", args).then(() => undefined);
}

// Each records the location of the function that called it.
export const trace = (message: string) => record(LogLevel.Trace, message, callerLocation(1));
export const debug = (message: string) => record(LogLevel.Debug, message, callerLocation(1));
export const info = (message: string) => record(LogLevel.Info, message, callerLocation(1));
export const warn = (message: string) => record(LogLevel.Warn, message, callerLocation(1));
export const error = (message: string) => record(LogLevel.Error, message, callerLocation(1));

// Info record that never fails its caller; the pages' `logInfo`.
export function logInfo(message: string): void {
  record(LogLevel.Info, message, callerLocation(1)).catch(() => {});
}

const installed = new WeakSet<Console>();

// Error-log bridge: every console.error report still reaches the console, and
// when its first argument is text (the caller's label) that text also goes to
// the core's log at the Error level. The answer is not awaited and a refused
// record is dropped silently (reporting it would loop back here).
export function installErrorLogBridge(target: Console = console): void {
  if (installed.has(target)) return;
  installed.add(target);
  const original = target.error.bind(target);
  target.error = (...args: unknown[]) => {
    original(...args);
    const [first] = args;
    if (typeof first !== "string") return;
    record(LogLevel.Error, first, callerLocation(1)).catch(() => {});
  };
}
