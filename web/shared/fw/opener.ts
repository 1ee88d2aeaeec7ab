// Opening addresses and files with the system's applications ("plugin:opener|...").
import { invoke } from "../bridge";

const done = (p: Promise<unknown>) => p.then(() => undefined);

export const openUrl = (url: string) => done(invoke("plugin:opener|open_url", { url }));
export const openPath = (path: string) => done(invoke("plugin:opener|open_path", { path }));
export const revealItemInDir = (path: string) => done(invoke("plugin:opener|reveal_item_in_dir", { path }));
