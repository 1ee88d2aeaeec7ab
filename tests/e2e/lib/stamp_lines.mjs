// Runs a command and prints each line of its output as "<ms> <line>", with
// the wall-clock time at which the line began to arrive. It runs as a process
// of its own so that the stamps stay true while the test that reads them is
// busy in a blocking call.   node stamp_lines.mjs <command> [args...]
import { spawn } from 'node:child_process';

const [cmd, ...args] = process.argv.slice(2);
const child = spawn(cmd, args, { stdio: ['ignore', 'pipe', 'inherit'] });
let rest = '';
let restAt = 0;
child.stdout.on('data', (chunk) => {
  const now = Date.now();
  const lines = (rest + chunk).split('\n');
  rest = lines.pop();
  let out = '';
  lines.forEach((line, i) => { out += `${i === 0 && restAt ? restAt : now} ${line}\n`; });
  process.stdout.write(out);
  restAt = rest ? (lines.length ? now : restAt || now) : 0;
});
child.on('error', (e) => { console.error(`${cmd}: ${e.message}`); process.exit(127); });
child.on('exit', (code, signal) => process.exit(code ?? (signal ? 128 : 1)));
// Ends with whoever reads it.
process.stdout.on('error', () => { child.kill(); process.exit(0); });
for (const s of ['SIGTERM', 'SIGINT', 'SIGHUP']) process.on(s, () => { child.kill(); process.exit(0); });
