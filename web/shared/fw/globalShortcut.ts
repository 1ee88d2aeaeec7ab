// System-wide shortcuts ("plugin:global-shortcut|..."). A shortcut text is
// the modifier names and the key name joined by "+", "Ctrl+Shift+Z".
import { invoke } from "../bridge";

const done = (p: Promise<unknown>) => p.then(() => undefined);

export const register = (shortcut: string) => done(invoke("plugin:global-shortcut|register", { shortcut }));
export const unregister = (shortcut: string) => done(invoke("plugin:global-shortcut|unregister", { shortcut }));
export const unregisterAll = () => done(invoke("plugin:global-shortcut|unregister_all"));
export const isRegistered = (shortcut: string) => invoke<boolean>("plugin:global-shortcut|is_registered", { shortcut });
