// The program's processes, read from /proc.
import fs from 'node:fs';

// The process `pid` and every process below it.
export function processTree(pid) {
  const parent = new Map();
  for (const p of fs.readdirSync('/proc').filter((x) => /^\d+$/.test(x))) {
    try {
      const stat = fs.readFileSync(`/proc/${p}/stat`, 'utf8');
      parent.set(Number(p), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {}
  }
  const out = [pid];
  for (let i = 0; i < out.length; i++) for (const [c, pp] of parent) if (pp === out[i]) out.push(c);
  return out;
}

export const commOf = (pid) => {
  try { return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim(); } catch { return '?'; }
};

// The web processes under the program.
export const webProcesses = (pid) => processTree(pid).filter((p) => commOf(p).startsWith('WebKitWebProces'));
