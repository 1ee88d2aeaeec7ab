// File commands of the core ("plugin:fs|..."). A relative path is taken
// inside the folder named by `baseDir`; every path must lie within the
// application's file scope.
import { invoke } from "../bridge";

export const BaseDirectory = {
  AppData: "AppData",
  AppLocalData: "AppLocalData",
  AppLog: "AppLog",
  Temp: "Temp",
  Resource: "Resource",
  Home: "Home",
  Desktop: "Desktop",
  Picture: "Picture",
  Video: "Video",
  Download: "Download",
  Document: "Document",
} as const;
export type BaseDirectory = (typeof BaseDirectory)[keyof typeof BaseDirectory];

export interface BaseOptions {
  baseDir?: BaseDirectory;
}

export interface DirEntry {
  name: string;
  isDirectory: boolean;
  isFile: boolean;
  isSymlink: boolean;
}

export interface FileInfo {
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
  size: number;
  // Milliseconds since the epoch, null where the system keeps none.
  mtime: number | null;
  atime: number | null;
  birthtime: number | null;
  readonly: boolean;
  mode: number;
}

const fsCall = <T>(command: string, args: Record<string, unknown>) => invoke<T>(`plugin:fs|${command}`, args);

export const exists = (path: string, options: BaseOptions = {}) => fsCall<boolean>("exists", { path, options });

export const mkdir = async (path: string, options: BaseOptions & { recursive?: boolean } = {}) => {
  await fsCall<null>("mkdir", { path, options });
};

export const readDir = (path: string, options: BaseOptions = {}) => fsCall<DirEntry[]>("read_dir", { path, options });

// The core sends a file's bytes as Base64 text ({base64}); a plain list of
// numbers is taken too.
export function bytesFromCore(value: { base64: string } | number[]): Uint8Array<ArrayBuffer> {
  if (Array.isArray(value)) return Uint8Array.from(value);
  const text = atob(value.base64);
  const out = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) out[i] = text.charCodeAt(i);
  return out;
}

export const readFile = async (path: string, options: BaseOptions = {}): Promise<Uint8Array> =>
  bytesFromCore(await fsCall<{ base64: string } | number[]>("read_file", { path, options }));

// The file's bytes as the Base64 text the core sends, for handing on unchanged.
export async function readFileBase64(path: string, options: BaseOptions = {}): Promise<string> {
  const value = await fsCall<{ base64: string } | number[]>("read_file", { path, options });
  if (Array.isArray(value)) return btoa(String.fromCharCode(...value));
  return value.base64;
}

export const readTextFile = (path: string, options: BaseOptions = {}) => fsCall<string>("read_text_file", { path, options });

export interface WriteOptions extends BaseOptions {
  append?: boolean;
  create?: boolean;
}

export const writeFile = async (path: string, data: Uint8Array | ArrayLike<number>, options: WriteOptions = {}) => {
  await fsCall<null>("write_file", { path, data: Array.from(data), options });
};

export const writeTextFile = async (path: string, data: string, options: WriteOptions = {}) => {
  await fsCall<null>("write_text_file", { path, data, options });
};

export const remove = async (path: string, options: BaseOptions & { recursive?: boolean } = {}) => {
  await fsCall<null>("remove", { path, options });
};

export const rename = async (
  oldPath: string,
  newPath: string,
  options: { oldPathBaseDir?: BaseDirectory; newPathBaseDir?: BaseDirectory } = {},
) => {
  await fsCall<null>("rename", { oldPath, newPath, options });
};

export const copyFile = async (
  fromPath: string,
  toPath: string,
  options: { fromPathBaseDir?: BaseDirectory; toPathBaseDir?: BaseDirectory } = {},
) => {
  await fsCall<null>("copy_file", { fromPath, toPath, options });
};

export const stat = (path: string, options: BaseOptions = {}) => fsCall<FileInfo>("stat", { path, options });
export const lstat = (path: string, options: BaseOptions = {}) => fsCall<FileInfo>("lstat", { path, options });
// A file's size, or the total below a folder.
export const size = (path: string, options: BaseOptions = {}) => fsCall<number>("size", { path, options });
