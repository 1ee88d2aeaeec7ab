// The home page against a fake core, for its tests.
import { cleanup } from "@testing-library/react";
import { installFakeCore, ok, removeFakeCore, type Call } from "../shared/testing/fakeCore";
import { fakeStorePlugin } from "../shared/testing/fakeStore";
import { resetSettingsHandle } from "../shared/settings";
import { resetHomeForTests } from "./Home";

// The gallery body's size in the main window as it first shows (jsdom lays
// nothing out, and the body's list renders what fits in it).
export const BODY_SIZE = { width: 400, height: 495 };
const isBody = (el: Element) => el.classList.contains("gallery-body");

// A core whose folders hold `thumbnails`, with a settings store of its own.
export function installHomeCore(thumbnails: string[]) {
  // jsdom decodes no pictures.
  HTMLImageElement.prototype.decode = () => Promise.resolve();
  for (const [key, size] of [["clientWidth", BODY_SIZE.width], ["clientHeight", BODY_SIZE.height]] as const) {
    Object.defineProperty(HTMLElement.prototype, key, {
      configurable: true,
      get(this: HTMLElement) {
        return isBody(this) ? size : 0;
      },
    });
  }
  const store = fakeStorePlugin();
  return installFakeCore((call: Call) => {
    if (call.cmd.startsWith("plugin:store|") || call.cmd.startsWith("plugin:event|")) return store.respond(call);
    if (call.cmd === "plugin:fs|read_dir") return ok(thumbnails.map((name) => ({ name, isFile: true, isDirectory: false, isSymlink: false })));
    if (call.cmd === "plugin:fs|exists") return ok(true);
    if (call.cmd === "plugin:path|resolve_directory") return ok("/d");
    return ok(null);
  });
}

// A fresh page for the next test.
export function resetHomePage(): void {
  cleanup();
  delete (HTMLElement.prototype as { clientWidth?: number }).clientWidth;
  delete (HTMLElement.prototype as { clientHeight?: number }).clientHeight;
  removeFakeCore();
  resetHomeForTests();
  resetSettingsHandle();
  document.body.innerHTML = "";
}
