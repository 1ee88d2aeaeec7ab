// Folder and path helpers of the core ("plugin:path|...").
import { invoke } from "../bridge";

// The folder names the core resolves.
export type Directory =
  | "AppData"
  | "AppLocalData"
  | "AppLog"
  | "AppConfig"
  | "AppCache"
  | "Temp"
  | "Resource"
  | "Home"
  | "Desktop"
  | "Picture"
  | "Video"
  | "Download"
  | "Document";

export const resolveDirectory = (directory: Directory) => invoke<string>("plugin:path|resolve_directory", { directory });

export const appDataDir = () => resolveDirectory("AppData");
export const appLocalDataDir = () => resolveDirectory("AppLocalData");
export const appLogDir = () => resolveDirectory("AppLog");
export const appConfigDir = () => resolveDirectory("AppConfig");
export const appCacheDir = () => resolveDirectory("AppCache");
export const tempDir = () => resolveDirectory("Temp");
export const resourceDir = () => resolveDirectory("Resource");
export const homeDir = () => resolveDirectory("Home");
export const desktopDir = () => resolveDirectory("Desktop");
export const pictureDir = () => resolveDirectory("Picture");
export const videoDir = () => resolveDirectory("Video");
export const downloadDir = () => resolveDirectory("Download");
export const documentDir = () => resolveDirectory("Document");

export const join = (...paths: string[]) => invoke<string>("plugin:path|join", { paths });
export const resolve = (...paths: string[]) => invoke<string>("plugin:path|resolve", { paths });
export const normalize = (path: string) => invoke<string>("plugin:path|normalize", { path });
export const dirname = (path: string) => invoke<string>("plugin:path|dirname", { path });
export const extname = (path: string) => invoke<string>("plugin:path|extname", { path });
export const basename = (path: string, ext?: string) =>
  invoke<string>("plugin:path|basename", ext === undefined ? { path } : { path, ext });
export const isAbsolute = (path: string) => invoke<boolean>("plugin:path|is_absolute", { path });

export const sep = "/";
