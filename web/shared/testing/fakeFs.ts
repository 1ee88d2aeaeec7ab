// An in-memory local data folder behind the fake core's file commands.
import { fail, ok, type Call } from "./fakeCore";

export function fakeFsPlugin(initial: Record<string, "dir" | "file"> = {}) {
  // Paths relative to the local data folder.
  const entries = new Map<string, "dir" | "file">(Object.entries(initial));
  const refuse = new Set<string>();
  const respond = ({ cmd, args }: Call): unknown => {
    const op = cmd.replace(/^plugin:fs\|/, "");
    const path = String(args.path);
    const options = (args.options ?? {}) as { baseDir?: string; recursive?: boolean };
    if (options.baseDir !== "AppLocalData") return fail(`unexpected base folder ${options.baseDir}`);
    if (refuse.has(`${op} ${path}`)) return fail(`cannot ${op} ${path}`);
    switch (op) {
      case "exists":
        return ok(entries.has(path));
      case "mkdir": {
        if (entries.has(path)) return fail(`cannot create the folder ${path}: File exists`);
        entries.set(path, "dir");
        return ok(null);
      }
      case "read_dir": {
        const prefix = `${path}/`;
        const children = [...entries]
          .filter(([p]) => p.startsWith(prefix) && !p.slice(prefix.length).includes("/"))
          .map(([p, kind]) => ({ name: p.slice(prefix.length), isDirectory: kind === "dir", isFile: kind === "file", isSymlink: false }));
        return ok(children);
      }
      case "remove": {
        if (!entries.has(path)) return fail(`cannot remove ${path}: no such file or folder`);
        const below = [...entries.keys()].filter((p) => p.startsWith(`${path}/`));
        if (below.length && !options.recursive) return fail(`cannot remove ${path}: Directory not empty`);
        for (const p of [path, ...below]) entries.delete(p);
        return ok(null);
      }
      default:
        return fail(`command ${cmd} not found`);
    }
  };
  return { respond, entries, refuse };
}
