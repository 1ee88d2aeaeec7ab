// Operating-system facts. The framework puts them into the page before it
// loads, so everything but the locale is read without a request.
import { invoke } from "./bridge";

const unknown: FwOsMeta = {
  platform: "",
  os_type: "",
  family: "",
  version: "",
  arch: "",
  exe_extension: "",
  locale: null,
};

// Outside the application (a plain browser, tests) every field reads empty.
function meta(): FwOsMeta {
  return window.__FW_META__?.os ?? unknown;
}

export const platform = (): string => meta().platform;
export const type = (): string => meta().os_type;
export const family = (): string => meta().family;
export const version = (): string => meta().version;
export const arch = (): string => meta().arch;
export const exeExtension = (): string => meta().exe_extension;

// The user's locale as a language tag, or null when the system reports none.
export function locale(): Promise<string | null> {
  return invoke<string | null>("plugin:os|locale");
}

// The desktop's double-click time in milliseconds, as the framework reads it.
export function doubleClickTime(): Promise<number> {
  return invoke<number>("plugin:os|double_click_time");
}
