// Reader of the AI service's answer stream. The service writes records of
// "key:value" lines separated by a blank line; the rules here are this
// system's own, stricter than a general event-stream reader:
// - a value is everything after the first ":" of its line, untrimmed, and a
//   carriage return before a line feed stays part of it;
// - a line whose key is empty or blank (a ":" comment) is skipped, a later
//   value of a key replaces an earlier one, a record without keys is skipped;
// - a line without ":" is a format error that ends the reading; an empty
//   first line, as three line feeds in a row leave, is one;
// - text after the last separator waits for more, and at the end of the
//   stream a remainder that is not blank is a last record.

export type StreamRecord = Record<string, string>;

export const RECORD_SEPARATOR = "\n\n";

// Splits text as it arrives into record texts. Each piece of text is
// searched once: only a separator that straddles two pieces makes the search
// look one character back.
export class RecordSplitter {
  private held = "";

  push(text: string): string[] {
    const from = Math.max(0, this.held.length - 1);
    const buffer = this.held + text;
    const out: string[] = [];
    let start = 0;
    let at = buffer.indexOf(RECORD_SEPARATOR, from);
    while (at >= 0) {
      out.push(buffer.slice(start, at));
      start = at + RECORD_SEPARATOR.length;
      at = buffer.indexOf(RECORD_SEPARATOR, start);
    }
    this.held = buffer.slice(start);
    return out;
  }

  // What is left at the end of the stream, when it is not blank.
  end(): string | undefined {
    const rest = this.held;
    this.held = "";
    return isBlank(rest) ? undefined : rest;
  }
}

const isBlank = (text: string) => text.trim() === "";

export type ParsedRecord = { kind: "record"; record: StreamRecord } | { kind: "skip" } | { kind: "formatError"; line: string };

export function parseRecord(text: string): ParsedRecord {
  if (isBlank(text)) return { kind: "skip" };
  const record: StreamRecord = {};
  let keys = 0;
  for (const line of text.split("\n")) {
    const colon = line.indexOf(":");
    if (colon < 0) return { kind: "formatError", line };
    const key = line.slice(0, colon);
    if (isBlank(key)) continue;
    if (!(key in record)) keys++;
    record[key] = line.slice(colon + 1);
  }
  return keys === 0 ? { kind: "skip" } : { kind: "record", record };
}

// How a reading ended: the stream's end, the end of a stream that never
// held a byte, a format error, or the caller stopping it (its `live` turned
// false, or the stream failed).
export type ReadEnd = "end" | "empty" | "formatError" | "stopped";

// Reads a byte stream record by record. `live` is asked before each record
// is handed on; once it says false the reading is cancelled and nothing more
// is handed on.
export async function readRecords(
  body: ReadableStream<Uint8Array>,
  onRecord: (record: StreamRecord) => void,
  live: () => boolean = () => true,
): Promise<ReadEnd> {
  const reader = body.getReader();
  const decoder = new TextDecoder("utf-8");
  const splitter = new RecordSplitter();
  const stop = (end: ReadEnd): ReadEnd => {
    reader.cancel().catch(() => {});
    return end;
  };
  // Hands on the records of one piece; answers how the reading ended when it must end.
  const deliver = (texts: string[]): ReadEnd | undefined => {
    for (const text of texts) {
      if (!live()) return "stopped";
      const parsed = parseRecord(text);
      if (parsed.kind === "formatError") return "formatError";
      if (parsed.kind === "record") onRecord(parsed.record);
    }
    return undefined;
  };
  let received = 0;
  for (;;) {
    let chunk: ReadableStreamReadResult<Uint8Array>;
    try {
      chunk = await reader.read();
    } catch {
      return stop("stopped");
    }
    if (!live()) return stop("stopped");
    if (chunk.done) {
      if (received === 0) return "empty";
      const rest = splitter.push(decoder.decode());
      const last = splitter.end();
      const ended = deliver(last === undefined ? rest : [...rest, last]);
      return ended ?? "end";
    }
    received += chunk.value.byteLength;
    const ended = deliver(splitter.push(decoder.decode(chunk.value, { stream: true })));
    if (ended) return stop(ended);
  }
}
