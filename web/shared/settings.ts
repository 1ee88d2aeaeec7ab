// The settings helper `store` over "store.json", the file the core and every
// page share. No key or default is added here: an absent key reads as
// undefined and each caller applies its own default. Every call is one
// request to the core.
import { load, type Store } from "./store";

const SETTINGS_FILE = "store.json";

let handle: Store | undefined;

function open(): Promise<Store> {
  return load(SETTINGS_FILE, { autoSave: true }).then((s) => {
    handle = s;
    return s;
  });
}

async function ready(): Promise<Store> {
  return handle ?? open();
}

// Starts opening the file; a failure here is not reported, the next
// operation opens it again.
export function openSettings(): void {
  open().catch(() => {});
}

export const store = {
  async get<T = unknown>(key: string): Promise<T | undefined> {
    return (await ready()).get<T>(key);
  },
  async set(key: string, value: unknown): Promise<void> {
    return (await ready()).set(key, value);
  },
  async has(key: string): Promise<boolean> {
    return (await ready()).has(key);
  },
  async delete(key: string): Promise<boolean> {
    return (await ready()).delete(key);
  },
};

// For tests: forget the handle.
export function resetSettingsHandle(): void {
  handle = undefined;
}
