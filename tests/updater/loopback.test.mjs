// The update task against an HTTPS server on 127.0.0.1 with a certificate made
// here, and signatures made with minisign: each run replaces (or must leave
// alone) a scratch copy of the task's own executable while it runs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';

const RUNNER = process.env.UPDATE_RUNNER;
const MiB = 1 << 20;

let dir, server, base, pubkey;
const packages = {};  // name -> { bytes, sig }
let route = () => ({ status: 404 });

function sign(file, comment) {
  const out = `${file}.minisig`;
  execFileSync('minisign', ['-S', '-s', path.join(dir, 'key'), '-m', file, '-x', out, '-t', comment], { stdio: 'ignore' });
  return fs.readFileSync(out);
}

before(async () => {
  assert.ok(RUNNER, 'UPDATE_RUNNER names the update_runner program');
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tovik-update-'));
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', path.join(dir, 'tls.key'), '-out', path.join(dir, 'tls.crt'), '-days', '1', '-subj', '/CN=127.0.0.1',
    '-addext', 'subjectAltName=IP:127.0.0.1'], { stdio: 'ignore' });
  execFileSync('minisign', ['-G', '-W', '-p', path.join(dir, 'key.pub'), '-s', path.join(dir, 'key')], { stdio: 'ignore' });
  pubkey = fs.readFileSync(path.join(dir, 'key.pub')).toString('base64');

  const bytes = crypto.randomBytes(3 * MiB + 123);
  fs.writeFileSync(path.join(dir, 'pkg'), bytes);
  packages.good = { bytes, sig: sign(path.join(dir, 'pkg'), 'timestamp:1\tversion:1.2.0') };
  const tampered = Buffer.from(bytes);
  tampered[1000] ^= 1;
  packages.tampered = { bytes: tampered, sig: packages.good.sig };

  server = https.createServer({ key: fs.readFileSync(path.join(dir, 'tls.key')), cert: fs.readFileSync(path.join(dir, 'tls.crt')) },
    (req, res) => {
      const r = route(req.url);
      if (r.status !== 200) {
        res.writeHead(r.status, r.headers ?? {});
        res.end(r.body ?? '');
        return;
      }
      if (r.stream) return r.stream(res);
      res.writeHead(200, { 'Content-Type': r.type ?? 'application/octet-stream', 'Content-Length': r.body.length });
      res.end(r.body);
    });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `https://127.0.0.1:${server.address().port}`;
});

after(() => {
  server?.close();
  server?.closeAllConnections?.();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

const manifest = (version, sig = packages.good.sig, url = `${base}/pkg`) => JSON.stringify({
  version, notes: 'n', pub_date: '2025-01-01T00:00:00Z',
  platforms: { 'linux-x86_64': { url, signature: sig.toString('base64') } },
});

// A scratch copy of the runner, run until its task ends; then checked while it
// still runs, and closed.
async function runUpdate() {
  const work = fs.mkdtempSync(path.join(dir, 'run-'));
  const exe = path.join(work, 'tovik-screenshot');
  fs.copyFileSync(RUNNER, exe);
  fs.chmodSync(exe, 0o755);
  const before = fs.readFileSync(exe);
  const child = spawn(exe, [`${base}/latest.json`, pubkey, path.join(dir, 'tls.crt')], { stdio: ['pipe', 'pipe', 'pipe'] });
  let out = '', err = '';
  child.stdout.on('data', (d) => { out += d; });
  child.stderr.on('data', (d) => { err += d; });
  const exited = new Promise((r) => child.on('exit', (code) => r(code)));
  const end = Date.now() + 60000;
  while (!out.includes('update task ended') && Date.now() < end && child.exitCode === null) await new Promise((r) => setTimeout(r, 50));
  const alive = child.exitCode === null;
  const result = {
    alive, out, err, before, exe,
    after: fs.readFileSync(exe),
    mode: fs.statSync(exe).mode & 0o777,
    leftovers: fs.readdirSync(work).filter((f) => f !== 'tovik-screenshot'),
    updateLines: out.split('\n').filter((l) => /Update download/.test(l)),
  };
  child.stdin.end();
  result.code = await exited;
  return result;
}

function assertUnchanged(r, why, name) {
  assert.ok(r.alive, `${name}: still running`);
  assert.ok(r.before.equals(r.after), `${name}: the executable is unchanged`);
  assert.deepEqual(r.leftovers, [], `${name}: no .new left behind`);
  const lines = r.err.trim().split('\n').filter(Boolean);
  assert.equal(lines.length, 1, `${name}: one line on standard error, got ${JSON.stringify(r.err)}`);
  assert.match(lines[0], why);
  assert.equal(r.code, 0);
}

test('no update: HTTP 204 or the running version logs nothing and changes nothing', async () => {
  for (const answer of [{ status: 204 }, { status: 200, body: Buffer.from(manifest('1.1.1')) }, { status: 200, body: Buffer.from(manifest('1.1.1-rc.1')) }]) {
    route = (url) => (url === '/latest.json' ? answer : { status: 404 });
    const r = await runUpdate();
    assert.ok(r.alive);
    assert.deepEqual(r.updateLines, []);
    assert.equal(r.err, '');
    assert.ok(r.before.equals(r.after));
  }
});

test('a newer version is downloaded, checked and put in place of the running executable', async () => {
  route = (url) => (url === '/latest.json' ? { status: 200, body: Buffer.from(manifest('1.2.0')) }
    : url === '/pkg' ? { status: 200, body: packages.good.bytes } : { status: 404 });
  const r = await runUpdate();
  assert.equal(r.err, '');
  assert.ok(r.alive, 'the program runs on');
  assert.ok(r.after.equals(packages.good.bytes), 'replaced byte for byte');
  assert.equal(r.mode, 0o755);
  assert.deepEqual(r.leftovers, []);
  const progress = r.updateLines.filter((l) => /Update downloaded/.test(l));
  assert.ok(progress.length > 1, 'one line per chunk');
  const total = packages.good.bytes.length;
  assert.match(progress.at(-1), new RegExp(`Update downloaded ${total} from Some\\(${total}\\)$`));
  for (const l of progress) assert.match(l, /^\[.*\]\[vr_screenshot_lib::utils::system\]\[INFO\] Update downloaded \d+ from Some\(\d+\)$/);
  assert.match(r.updateLines.at(-1), /Update download finished$/);
});

test('a download without a length says None', async () => {
  route = (url) => (url === '/latest.json' ? { status: 200, body: Buffer.from(manifest('1.2.0')) }
    : url === '/pkg' ? { status: 200, stream: (res) => { res.writeHead(200); res.write(packages.good.bytes.subarray(0, MiB)); res.end(packages.good.bytes.subarray(MiB)); } }
      : { status: 404 });
  const r = await runUpdate();
  assert.equal(r.err, '');
  assert.ok(r.after.equals(packages.good.bytes));
  const progress = r.updateLines.filter((l) => /Update downloaded/.test(l));
  assert.ok(progress.length > 0);
  for (const l of progress) assert.match(l, /from None$/);
});

test('what must not be installed is not', async () => {
  const cases = [
    ['a tampered package', /signature/, (url) => (url === '/latest.json' ? { status: 200, body: Buffer.from(manifest('1.2.0', packages.tampered.sig)) }
      : url === '/pkg' ? { status: 200, body: packages.tampered.bytes } : { status: 404 })],
    ['an older package offered as newer', /version/, (url) => (url === '/latest.json' ? { status: 200, body: Buffer.from(manifest('1.3.0')) }
      : url === '/pkg' ? { status: 200, body: packages.good.bytes } : { status: 404 })],
    ['a redirect to http://', /http/, (url) => (url === '/latest.json' ? { status: 200, body: Buffer.from(manifest('1.2.0')) }
      : url === '/pkg' ? { status: 302, headers: { Location: `http://127.0.0.1:9/pkg` } } : { status: 404 })],
    ['300 MiB announced', /larger than/, (url) => (url === '/latest.json' ? { status: 200, body: Buffer.from(manifest('1.2.0')) }
      : url === '/pkg' ? { status: 200, stream: (res) => { res.writeHead(200, { 'Content-Length': 300 * MiB }); res.end(); } } : { status: 404 })],
    ['300 MiB sent without a length', /larger than/, (url) => (url === '/latest.json' ? { status: 200, body: Buffer.from(manifest('1.2.0')) }
      : url === '/pkg' ? { status: 200, stream: (res) => {
        res.writeHead(200);
        const chunk = Buffer.alloc(MiB);
        let sent = 0;
        const pump = () => { while (sent < 300 && res.write(chunk)) sent++; if (sent < 300) res.once('drain', () => { sent++; pump(); }); else res.end(); };
        res.on('error', () => {});
        pump();
      } } : { status: 404 })],
    ['HTTP 500 for the manifest', /HTTP 500/, () => ({ status: 500, body: 'down' })],
  ];
  for (const [name, why, handler] of cases) {
    route = handler;
    const r = await runUpdate();
    assertUnchanged(r, why, name);
  }
});
