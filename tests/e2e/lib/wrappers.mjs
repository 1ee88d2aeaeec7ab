// The device-frame pictures for the end-to-end tests: drawn here at the
// table's point sizes, with a transparent screen area, and served over HTTPS
// on the loopback interface under a certificate authority made here. The
// loopback build of the program trusts the CA file in its build folder and
// fetches the pictures from the port of tests/remote/ports.json.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import { ROOT } from './desktop.mjs';

export const BUILD = path.join(ROOT, 'build');
export const LOOPBACK_EXE = process.env.TOVIK_LOOPBACK_EXE ?? path.join(BUILD, 'tovik-screenshot-loopback');
export const CA_FILE = path.join(BUILD, 'e2e-loopback', 'ca.pem');
export const WRAPPERS = '/va-dorozirodi/static/wrappers/';
const PORT = JSON.parse(fs.readFileSync(path.join(ROOT, 'tests', 'remote', 'ports.json'), 'utf8')).wrappers;

function makeCertificates(dir) {
  const run = (args) => execFileSync('openssl', args, { cwd: dir, stdio: 'pipe' });
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes'];
  run(['req', '-x509', ...ec, '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '2', '-subj', '/CN=tovik e2e CA',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign']);
  run(['req', ...ec, '-keyout', 'server.key', '-out', 'server.csr', '-subj', '/CN=127.0.0.1']);
  fs.writeFileSync(path.join(dir, 'server.ext'), 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n');
  run(['x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-out', 'server.pem',
    '-days', '2', '-extfile', 'server.ext']);
  return { ca: path.join(dir, 'ca.pem'), key: path.join(dir, 'server.key'), cert: path.join(dir, 'server.pem') };
}

// A frame picture: a gradient bezel (so every border pixel is its own), a
// transparent rectangle where the screen goes.
export function drawFrame(file, w, h, [x0, y0, x1, y1]) {
  execFileSync('convert', ['-size', `${w}x${h}`, 'gradient:#d04010-#1040d0',
    '(', '-size', `${w}x${h}`, 'xc:white', '-fill', 'black', '-draw', `rectangle ${x0},${y0} ${x1 - 1},${y1 - 1}`, ')',
    '-alpha', 'off', '-compose', 'CopyOpacity', '-composite', `PNG32:${file}`], { stdio: 'pipe' });
  return file;
}

// The two frames the tests choose, for a monitor of 1512 × 982 points.
export function drawFrames(dir) {
  return {
    'MacBookPro14.png': drawFrame(path.join(dir, 'MacBookPro14.png'), 1900, 1200, [193, 57, 193 + 1512, 57 + 982]),
    // 393.75 × 803.57 points: the phone road stretches it to 394 × 804.
    'iPhone16ProMax.png': drawFrame(path.join(dir, 'iPhone16ProMax.png'), 394, 804, [19, 17, 19 + 354, 17 + 769]),
  };
}

// Serves `frames` (name → file) with a CA made in `dir`, which is written to
// the loopback build's CA file (readable by every user). Resolves with the
// server, whose `requests` lists the paths asked for.
export async function serveFrames(dir, frames) {
  const certs = makeCertificates(dir);
  fs.mkdirSync(path.dirname(CA_FILE), { recursive: true });
  fs.copyFileSync(certs.ca, CA_FILE);
  fs.chmodSync(CA_FILE, 0o644);
  const requests = [];
  const server = https.createServer({ key: fs.readFileSync(certs.key), cert: fs.readFileSync(certs.cert) }, (req, res) => {
    requests.push(req.url);
    const name = req.url.startsWith(WRAPPERS) ? decodeURIComponent(req.url.slice(WRAPPERS.length)) : '';
    if (!frames[name]) return res.writeHead(404).end('no such picture');
    res.writeHead(200, { 'Content-Type': 'image/png' }).end(fs.readFileSync(frames[name]));
  });
  await new Promise((resolve, reject) => server.once('error', reject).listen(PORT, '127.0.0.1', resolve));
  server.requests = requests;
  return server;
}
