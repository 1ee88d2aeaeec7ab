// What the framework puts into every page before its scripts run.

interface FwOsMeta {
  platform: string;
  os_type: string;
  family: string;
  version: string;
  arch: string;
  exe_extension: string;
  locale: string | null;
}

interface FwMeta {
  label: string;
  os: FwOsMeta;
  app: { name: string; version: string };
}

interface FwEventMessage {
  event: string;
  payload: unknown;
}

type FwEventCallback = (message: FwEventMessage) => void;

interface FwMessageHandler {
  // Registered with a reply: resolves to the JSON text of the core's answer.
  postMessage(message: string): Promise<unknown>;
}

interface FwReadyHandler {
  // One-way: no answer.
  postMessage(message: string): void;
}

interface Window {
  webkit?: { messageHandlers?: { fw?: FwMessageHandler; fw_ready?: FwReadyHandler } };
  __FW_META__?: FwMeta;
  __FW_LISTENERS__?: Map<string, Set<FwEventCallback>>;
  __FW_EVENT__?: (name: string, payloadText: string) => void;
}
