import { describe, expect, it, vi } from "vitest";
import { readRecords, type ReadEnd, type StreamRecord } from "./stream";

const bytes = (s: string) => new TextEncoder().encode(s);

function streamOf(chunks: Uint8Array[]) {
  let i = 0;
  const cancel = vi.fn();
  const body = new ReadableStream<Uint8Array>({
    pull(c) {
      if (i < chunks.length) c.enqueue(chunks[i++]);
      else c.close();
    },
    cancel,
  });
  return { body, cancel };
}

// Every byte its own chunk.
const oneByteChunks = (s: string) => [...bytes(s)].map((b) => Uint8Array.of(b));

async function read(chunks: Uint8Array[], live?: () => boolean) {
  const records: StreamRecord[] = [];
  const { body, cancel } = streamOf(chunks);
  const end: ReadEnd = await readRecords(body, (r) => records.push(r), live);
  return { records, end, cancel };
}

const TWO = "event:a\ndata:{\"n\":1}\n\nevent:b\ndata:{\"n\":2}\n\n";

describe("answer stream reader", () => {
  it.each<[string, Uint8Array[], StreamRecord[], ReadEnd]>([
    ["whole", [bytes(TWO)], [{ event: "a", data: '{"n":1}' }, { event: "b", data: '{"n":2}' }], "end"],
    ["one byte per chunk", oneByteChunks(TWO), [{ event: "a", data: '{"n":1}' }, { event: "b", data: '{"n":2}' }], "end"],
    ["你 split over two chunks", [bytes("data:你好\n\n").subarray(0, 6), bytes("data:你好\n\n").subarray(6)], [{ data: "你好" }], "end"],
    ["a last record without the blank line", [bytes("event:a\ndata:1\n\nevent:b\ndata:2")], [{ event: "a", data: "1" }, { event: "b", data: "2" }], "end"],
    ["a comment line, and a record of comments only", [bytes(": ping\n\n:x\nevent:a\ndata:1\n\n")], [{ event: "a", data: "1" }], "end"],
    ["a key twice: the later counts", [bytes("data:1\ndata:2\n\n")], [{ data: "2" }], "end"],
    ["values untrimmed, CR kept", [bytes("event: x\n\nevent:x\r\ndata:1\r\n\n")], [{ event: " x" }, { event: "x\r", data: "1\r" }], "end"],
    ["a value holding colons", [bytes('data:{"a":"b:c"}\n\n')], [{ data: '{"a":"b:c"}' }], "end"],
    ["a line without ':' stops the reading", [bytes("event:a\ndata:1\n\nbroken\n\nevent:b\ndata:2\n\n")], [{ event: "a", data: "1" }], "formatError"],
    ["exactly three line feeds stop it", [bytes("event:a\ndata:1\n\n\nevent:b\ndata:2\n\n")], [{ event: "a", data: "1" }], "formatError"],
    ["four line feeds leave a blank record, skipped", [bytes("event:a\ndata:1\n\n\n\nevent:b\ndata:2\n\n")], [{ event: "a", data: "1" }, { event: "b", data: "2" }], "end"],
    ["a separator split between its two line feeds", [bytes("event:a\ndata:1\n"), bytes("\nevent:b\ndata:2\n\n")], [{ event: "a", data: "1" }, { event: "b", data: "2" }], "end"],
    ["trailing blank text at the end", [bytes("data:1\n\n \n")], [{ data: "1" }], "end"],
    ["nothing at all", [], [], "empty"],
  ])("%s", async (_name, chunks, records, end) => {
    const got = await read(chunks);
    expect(got.records).toEqual(records);
    expect(got.end).toBe(end);
  });

  it("cancels the stream at a format error", async () => {
    const got = await read([bytes("data:1\n\nbroken\n\n"), bytes("data:2\n\n")]);
    expect(got.end).toBe("formatError");
    expect(got.cancel).toHaveBeenCalled();
  });

  it("hands on nothing once its caller is no longer live, and cancels the stream", async () => {
    let live = true;
    const records: StreamRecord[] = [];
    const { body, cancel } = streamOf([bytes("data:1\n\n"), bytes("data:2\n\n"), bytes("data:3\n\n")]);
    const end = await readRecords(body, (r) => {
      records.push(r);
      live = false;
    }, () => live);
    expect(records).toEqual([{ data: "1" }]);
    expect(end).toBe("stopped");
    expect(cancel).toHaveBeenCalled();
  });
});
