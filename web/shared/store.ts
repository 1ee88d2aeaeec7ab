// Settings files kept by the core's store plugin. Every handle on the same
// file reaches the same object inside the core; nothing is cached here.
import { invoke, type UnlistenFn } from "./bridge";
import { EVENTS, onEvent } from "./events";

export interface StoreOptions {
  // true: save 100 ms after the last change; a number: after that many ms.
  autoSave?: boolean | number;
}

export interface StoreChange {
  path: string;
  resourceId: number;
  key: string;
  value: unknown;
  exists: boolean;
}

export class Store {
  constructor(
    readonly path: string,
    readonly rid: number,
  ) {}

  private call<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    return invoke<T>(`plugin:store|${command}`, { rid: this.rid, ...args });
  }

  // The stored value, or undefined when the key is absent (a stored null is null).
  async get<T = unknown>(key: string): Promise<T | undefined> {
    const [value, exists] = await this.call<[T, boolean]>("get", { key });
    return exists ? value : undefined;
  }

  async set(key: string, value: unknown): Promise<void> {
    await this.call<null>("set", { key, value: value === undefined ? null : value });
  }

  has(key: string): Promise<boolean> {
    return this.call<boolean>("has", { key });
  }

  // Whether the key existed.
  delete(key: string): Promise<boolean> {
    return this.call<boolean>("delete", { key });
  }

  keys(): Promise<string[]> {
    return this.call<string[]>("keys");
  }

  values<T = unknown>(): Promise<T[]> {
    return this.call<T[]>("values");
  }

  entries<T = unknown>(): Promise<Array<[string, T]>> {
    return this.call<Array<[string, T]>>("entries");
  }

  length(): Promise<number> {
    return this.call<number>("length");
  }

  async clear(): Promise<void> {
    await this.call<null>("clear");
  }

  async reset(): Promise<void> {
    await this.call<null>("reset");
  }

  async reload(): Promise<void> {
    await this.call<null>("reload");
  }

  async save(): Promise<void> {
    await this.call<null>("save");
  }

  // Calls cb with the new value (undefined once deleted) whenever `key` of
  // this file changes, through any handle, the core's own included.
  onKeyChange<T = unknown>(key: string, cb: (value: T | undefined) => void): Promise<UnlistenFn> {
    return this.onChange((k, value) => {
      if (k === key) cb(value as T | undefined);
    });
  }

  // Calls cb(key, value) on every change of this file.
  onChange(cb: (key: string, value: unknown) => void): Promise<UnlistenFn> {
    return onEvent<StoreChange>(EVENTS.storeChange, ({ payload }) => {
      if (!payload || payload.resourceId !== this.rid) return;
      cb(payload.key, payload.exists ? payload.value : undefined);
    });
  }
}

// Opens a settings file (relative to the application data folder).
export async function load(path: string, options: StoreOptions = {}): Promise<Store> {
  const rid = await invoke<number>("plugin:store|load", { path, options });
  return new Store(path, rid);
}

// The handle of a file already open in the core, or null.
export async function getStore(path: string): Promise<Store | null> {
  const rid = await invoke<number | null>("plugin:store|get_store", { path });
  return rid === null ? null : new Store(path, rid);
}
