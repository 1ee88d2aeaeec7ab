// The region picture goes to the object-storage bucket with temporary
// credentials from the AI service; the AI service then reads it from the
// static file server, which serves the bucket under its own host.
//
// Neither the credentials nor a storage error are ever logged: the error
// carries the signed request.
import OSS from "ali-oss/dist/aliyun-oss-sdk.min.js";
import type { Client } from "../shared/http";
import { texts } from "../shared/texts";
import { LOGS } from "./logs";

// How often the storage client fetches fresh credentials for a later request.
export const STS_REFRESH_INTERVAL_MS = 60 * 950;

interface StsAnswer {
  success?: unknown;
  data?: Record<string, unknown> | null;
}

export interface StsCredentials {
  accessKeyId: string;
  accessKeySecret: string;
  stsToken: string;
  bucket: string;
  region: string;
  uploadPath: string;
  secure: true;
  refreshSTSToken: () => Promise<{ accessKeyId: string; accessKeySecret: string; stsToken: string }>;
  refreshSTSTokenInterval: number;
}

const STS_FIELDS = ["accessKeyId", "accessKeySecret", "securityToken", "bucket", "regionId", "uploadPath"] as const;

// The credentials of one upload, or false when the service gave none (no
// `success` true, no `data`, or a field missing).
export async function getSts(client: Client): Promise<StsCredentials | false> {
  const { data: answer } = await client.get<StsAnswer>("/fileApi/v1/sts");
  const d = answer?.success === true ? answer.data : undefined;
  if (!d || typeof d !== "object" || !STS_FIELDS.every((k) => typeof d[k] === "string" && d[k] !== "")) return false;
  const s = (k: (typeof STS_FIELDS)[number]) => d[k] as string;
  return {
    accessKeyId: s("accessKeyId"),
    accessKeySecret: s("accessKeySecret"),
    stsToken: s("securityToken"),
    bucket: s("bucket"),
    region: s("regionId"),
    uploadPath: s("uploadPath"),
    secure: true,
    refreshSTSToken: async () => {
      const fresh = await getSts(client);
      if (!fresh) throw new Error(texts.uploadFailed);
      return { accessKeyId: fresh.accessKeyId, accessKeySecret: fresh.accessKeySecret, stsToken: fresh.stsToken };
    },
    refreshSTSTokenInterval: STS_REFRESH_INTERVAL_MS,
  };
}

// A data URL as bytes of its MIME type.
export function base64ToBlob(dataUrl: string): { blob: Blob; mime: string } {
  const comma = dataUrl.indexOf(",");
  const head = comma < 0 ? "" : dataUrl.slice(0, comma);
  if (!head.startsWith("data:")) throw new Error("not a data URL");
  const semicolon = head.indexOf(";");
  const mime = head.slice("data:".length, semicolon < 0 ? undefined : semicolon);
  const binary = atob(dataUrl.slice(comma + 1));
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return { blob: new Blob([bytes], { type: mime }), mime };
}

export const objectKey = (uploadPath: string, mime: string) => `${uploadPath}.${mime.slice(mime.indexOf("/") + 1)}`;

// The object's address with the bucket's host replaced by the static file
// server's, the path kept.
export function publicUrl(objectUrl: string, bucketHost: string, staticHost: string): string {
  if (!bucketHost || !objectUrl.includes(bucketHost)) return objectUrl;
  return objectUrl.replace(bucketHost, () => staticHost);
}

export interface StorageSettings {
  // Host (and port) in the object URLs the storage client gives.
  bucketHost: string;
  // Host (and port) of the static file server.
  staticHost: string;
  // An explicit storage address in place of the region's (test builds).
  endpoint?: string;
}

export interface StorageClient {
  put(name: string, file: Blob, options: { mime: string }): Promise<{ url: string }>;
}

export interface UploadDeps {
  client: Client;
  storage: StorageSettings;
  showError: (text: string) => void;
  createStorage?: (options: StsCredentials & { endpoint?: string }) => StorageClient;
}

export class UploadError extends Error {
  constructor() {
    super(texts.uploadFailed);
  }
}

// What may be said of a storage failure: its status and code, nothing of
// the request.
function describeStorageError(e: unknown): string {
  if (e === null || typeof e !== "object") return typeof e === "string" ? "" : String(e);
  const { status, code, name } = e as { status?: unknown; code?: unknown; name?: unknown };
  return [status, code ?? name].filter((v) => typeof v === "string" || typeof v === "number").join(" ");
}

// Uploads a data URL and gives its public address. Fails after showing
// "图片上传失败" when no credentials came or the storage refused the bytes;
// a refused credential request fails as the signed client says.
export async function uploadImage(dataUrl: string, deps: UploadDeps): Promise<string> {
  const credentials = await getSts(deps.client);
  if (!credentials) {
    deps.showError(texts.uploadFailed);
    throw new UploadError();
  }
  const create = deps.createStorage ?? ((o) => new OSS(o) as unknown as StorageClient);
  try {
    const { blob, mime } = base64ToBlob(dataUrl);
    const { endpoint } = deps.storage;
    // One client per upload.
    const storage = create(endpoint ? { ...credentials, endpoint } : credentials);
    const { url } = await storage.put(objectKey(credentials.uploadPath, mime), blob, { mime });
    return publicUrl(url, deps.storage.bucketHost, deps.storage.staticHost);
  } catch (e) {
    console.error(LOGS.upload, describeStorageError(e));
    deps.showError(texts.uploadFailed);
    throw new UploadError();
  }
}
