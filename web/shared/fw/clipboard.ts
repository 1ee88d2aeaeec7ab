// Putting a PNG picture on the clipboard ("plugin:clipboard-manager|write_image").
// The bytes travel as one Base64 text; the core checks that they decode and
// offers them unchanged as "image/png".
import { invoke } from "../bridge";

function toBase64(bytes: Uint8Array): string {
  let text = "";
  const CHUNK = 0x8000;
  for (let i = 0; i < bytes.length; i += CHUNK) text += String.fromCharCode(...bytes.subarray(i, i + CHUNK));
  return btoa(text);
}

// `png`: the file's bytes, or already their Base64 text.
export async function writeImage(png: Uint8Array | ArrayBuffer | string): Promise<void> {
  const image = typeof png === "string" ? png : toBase64(png instanceof ArrayBuffer ? new Uint8Array(png) : png);
  await invoke<null>("plugin:clipboard-manager|write_image", { image });
}
