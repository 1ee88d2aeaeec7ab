// Putting a PNG picture on the clipboard ("plugin:clipboard-manager|write_image").
import { invoke } from "../bridge";

export async function writeImage(png: Uint8Array | ArrayBuffer | ArrayLike<number>): Promise<void> {
  const bytes = png instanceof ArrayBuffer ? new Uint8Array(png) : png;
  await invoke<null>("plugin:clipboard-manager|write_image", { image: Array.from(bytes) });
}
