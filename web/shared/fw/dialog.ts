// Native dialogs ("plugin:dialog|...").
import { invoke } from "../bridge";

export type MessageKind = "info" | "warning" | "error";

export interface MessageOptions {
  title?: string;
  kind?: MessageKind;
  okLabel?: string;
  cancelLabel?: string;
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface SaveOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface OpenOptions extends SaveOptions {
  multiple?: boolean;
  directory?: boolean;
}

const withText = (message: string, options: MessageOptions | string | undefined) => {
  const o = typeof options === "string" ? { title: options } : (options ?? {});
  return { message, ...o };
};

// Shows a message with one button; true once it was closed with it.
export const message = (text: string, options?: MessageOptions | string) =>
  invoke<boolean>("plugin:dialog|message", withText(text, options));

// A yes/no question; true for yes.
export const ask = (text: string, options?: MessageOptions | string) =>
  invoke<boolean>("plugin:dialog|ask", withText(text, options));

// An ok/cancel question; true for ok.
export const confirm = (text: string, options?: MessageOptions | string) =>
  invoke<boolean>("plugin:dialog|confirm", withText(text, options));

// The chosen path, or null when the user cancelled.
export const save = (options: SaveOptions = {}) => invoke<string | null>("plugin:dialog|save", { options });

// The chosen path or paths (multiple), or null when the user cancelled.
export const open = (options: OpenOptions = {}) =>
  invoke<string | string[] | null>("plugin:dialog|open", { options });
