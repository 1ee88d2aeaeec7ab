// An in-memory store plugin behind the fake core, with change events.
import { deliver, fail, ok, type Call } from "./fakeCore";

export function fakeStorePlugin() {
  const files = new Map<string, { rid: number; data: Map<string, unknown> }>();
  let nextRid = 1;
  const byRid = (rid: unknown) => [...files.entries()].find(([, f]) => f.rid === rid);
  const changed = (path: string, rid: number, key: string, value: unknown, exists: boolean) =>
    queueMicrotask(() => deliver("store://change", { path, resourceId: rid, key, value, exists }));

  const respond = ({ cmd, args }: Call): unknown => {
    if (cmd === "plugin:event|listen") return ok(1);
    if (cmd === "plugin:event|unlisten") return ok(null);
    const op = cmd.replace(/^plugin:store\|/, "");
    if (op === "load") {
      const path = String(args.path);
      if (!files.has(path)) files.set(path, { rid: nextRid++, data: new Map() });
      return ok(files.get(path)!.rid);
    }
    const found = byRid(args.rid);
    if (!found) return fail("store not found");
    const [path, { rid, data }] = found;
    const key = String(args.key);
    switch (op) {
      case "get":
        return ok([data.has(key) ? data.get(key) : null, data.has(key)]);
      case "set":
        data.set(key, args.value);
        changed(path, rid, key, args.value, true);
        return ok(null);
      case "has":
        return ok(data.has(key));
      case "delete": {
        const existed = data.delete(key);
        if (existed) changed(path, rid, key, null, false);
        return ok(existed);
      }
      case "keys":
        return ok([...data.keys()]);
      case "entries":
        return ok([...data.entries()]);
      case "length":
        return ok(data.size);
      case "clear":
        data.clear();
        return ok(null);
      default:
        return fail(`command ${cmd} not found`);
    }
  };
  return { respond, files };
}
