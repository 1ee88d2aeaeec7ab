// Types of loopback.mjs for the page tests.
import type { IncomingHttpHeaders } from "node:http";

export const API_BASE_PATH: string;
export const BUCKET: string;
export const REGION: string;

export interface SeenRequest {
  method: string | undefined;
  path: string;
  headers: IncomingHttpHeaders;
  body: string;
}
export interface SeenChat extends SeenRequest {
  json: Record<string, any>;
  aborted: boolean;
  held?: boolean;
  sent: number;
}
export interface SeenPut {
  method: string | undefined;
  key: string;
  headers: IncomingHttpHeaders;
  bytes: Buffer;
  accepted: boolean;
  reason: string;
}

export interface ChatAnswer {
  records: string[];
  empty?: boolean;
}

export interface Behaviour {
  sts: "ok" | "fail" | number;
  put: "ok" | "refuse";
  putDelay: number;
  chatStatus: number;
  chat: (body: Record<string, any>, n: number) => ChatAnswer;
  pace: number;
  holdAfter: number | null;
  share: (body: Record<string, any>) => unknown;
}

export interface LoopbackParties {
  urls: { api: string; oss: string; static: string };
  hosts: { oss: string; static: string };
  apiBase: string;
  seen: {
    requests: SeenRequest[];
    sts: SeenRequest[];
    puts: SeenPut[];
    chats: SeenChat[];
    shares: Array<SeenRequest & { json: Record<string, any> }>;
    statics: Array<{ key: string; found: boolean }>;
    refused: SeenRequest[];
  };
  objects: Map<string, { bytes: Buffer; type: string }>;
  behaviour: Behaviour;
  release(): void;
  reset(): void;
  close(): Promise<void[]>;
}

export function streamRecord(event: string, data: unknown): string;
export function answerRecords(o: { pieces: string[]; followUps?: string[]; conversationId: string; failed?: string | null }): string[];
export function awkwardChunks(text: string): Buffer[];
export function startLoopbackParties(o?: { ports?: { api?: number; oss?: number; static?: number }; host?: string }): Promise<LoopbackParties>;
