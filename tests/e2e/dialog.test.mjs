// The AI and QR dialog with the real program under Xvfb, built against the
// loopback AI service, object storage and static file server, with the
// browser replaced by a desktop entry for web addresses that notes every
// address it is given. Driven only through xdotool:
// - capture, drag a region on the second monitor, "翻译": the dialog opens on
//   that monitor and streams the answer; the service saw the credential
//   request, a signed PUT of the region's PNG and a chat whose picture is on
//   the static host; "复制" puts the answer on the clipboard, "去网页问VorrelAI"
//   hands the share link to the browser; unpinned, a click elsewhere hides it;
// - a URL and a text QR code on screen with `open_qrcode_url` off: 二维码
//   opens the QR list; pinned, it survives a click elsewhere and a restart of
//   the program; unpinned again, the URL button reaches the browser and hides
//   the dialog.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { Desktop, ROOT, waitFor, sleep, parseGeometry } from './lib/desktop.mjs';
import { answerRecords, startLoopbackParties } from '../remote/loopback.mjs';

const EXE = process.env.TOVIK_LOOPBACK_EXE ?? path.join(ROOT, 'build', 'tovik-screenshot-loopback');
const PORTS = JSON.parse(fs.readFileSync(path.join(ROOT, 'tests', 'remote', 'ports.json'), 'utf8'));
const MONITORS = [{ width: 1280, height: 800 }, { width: 1280, height: 800 }];
const SHORTCUT = 'super+shift+z';
const REGION = { x: 200, y: 150, width: 640, height: 360 };
const SITE = 'https://www.tovik.invalid';
const QR_URL = 'https://example.com/tovik?from=qr&n=1';
const QR_TEXT = 'hello-tovik-qr';
const ANSWER_LINES = Array.from({ length: 9 }, (_, i) => `第${i + 1}行：你好，世界 hello world`);
const ANSWER = ANSWER_LINES.join('\n\n');

let d;
let parties;
let ids;
let urlsFile;
let other;

const onMonitor2 = (x, y) => ({ x: MONITORS[0].width + x, y });

async function click(p) {
  d.x('xdotool', ['mousemove', String(p.x), String(p.y)]);
  await sleep(120);
  d.x('xdotool', ['click', '1']);
  await sleep(200);
}

const drag = (from, to) => d.drag(from, to);

// label -> { id, X, Y, WIDTH, HEIGHT, visible }, from the role every window carries.
function windowByLabel(label) {
  for (const id of d.xTry('xdotool', ['search', '--pid', String(d.app.pid)]).split('\n').filter(Boolean)) {
    const m = /"(.*)"/.exec(d.xTry('xprop', ['-id', id, 'WM_WINDOW_ROLE']));
    if (m && m[1] === label) {
      const state = d.xTry('xwininfo', ['-id', id]);
      return { id, ...parseGeometry(d.xTry('xdotool', ['getwindowgeometry', '--shell', id])), visible: /IsViewable/.test(state) };
    }
  }
  return null;
}

const dialogLabel = () => `dialog_panel_${ids[1]}`;
const dialog = () => windowByLabel(dialogLabel());
const capturePanelsShown = () => ids.filter((id) => windowByLabel(`screenshot_panel_${id}`)?.visible).length;
const recordedUrls = () => (fs.existsSync(urlsFile) ? fs.readFileSync(urlsFile, 'utf8').split('\n').filter(Boolean) : []);
const clipboardText = () => d.xTry('sh', ['-c', 'timeout 5 xclip -selection clipboard -t UTF8_STRING -o']);

function diagnose(label) {
  const shot = d.screenshot(path.join(d.home, `${label}.png`));
  return `screen kept in ${shot}; dialog ${JSON.stringify(dialog())}`;
}

async function launch() {
  await d.launch({ exe: EXE });
  const main = await waitFor('main window', () => windowByLabel('main')?.visible && windowByLabel('main'));
  d.x('wmctrl', ['-i', '-c', main.id]);
  await waitFor('main hidden', () => !windowByLabel('main')?.visible);
}

async function startCapture(label) {
  const files = d.captureFiles();
  const mtimes = Object.fromEntries(Object.entries(files).map(([id, f]) => [id, fs.statSync(f).mtimeMs]));
  await waitFor(`${label}: a capture of both monitors`, async () => {
    d.x('xdotool', ['key', SHORTCUT]);
    await sleep(1000);
    const now = d.captureFiles();
    return ids.every((id) => now[id] && fs.statSync(now[id]).mtimeMs !== mtimes[id]);
  }, { timeout: 40000, interval: 200 });
  await waitFor(`${label}: both capture panels shown`, () => capturePanelsShown() === 2, { timeout: 10000 });
  // The capture page paints its picture a moment after the panel shows.
  await sleep(1500);
  return d.captureFiles();
}

// The toolbar stands right-aligned under the region: its buttons are 36 px
// wide, 8 px apart after an 8-px padding, with a 9-px divider after the eight
// drawing tools. Its left edge is found on the screen along the buttons' row.
async function clickToolbarAction(label, index) {
  const rowY = REGION.y + REGION.height + 10 + 22;
  const light = /#F7F7F7|#2C2C2C/i;
  const xs = await waitFor(`${label}: the toolbar under the region`, () => {
    const shot = d.screenshot(path.join(d.home, `${label}-toolbar.png`));
    const txt = d.x('convert', [shot, '-crop', `${MONITORS[1].width}x1+${MONITORS[0].width}+${rowY}`, '+repage', 'txt:-']);
    const found = txt.split('\n').filter((l) => light.test(l)).map((l) => Number(l.split(',')[0]));
    return found.length > 0 && found;
  }, { timeout: 8000, interval: 300 });
  const left = MONITORS[0].width + Math.min(...xs);
  // index 0: 提取文字, 1: 翻译, 2: 解释, 3: 二维码 (only with codes)
  const x = left + 8 + 8 * 36 + 7 * 8 + 8 + 9 + 8 + index * 44 + 18;
  await click({ x, y: rowY });
}

// Where the dialog's controls stand, from its edges: the pin 16 px from the
// top and right, everything else counted up from the 16-px bottom spacer.
const pinButton = (g) => ({ x: g.X + 420 - 16 - 12, y: g.Y + 16 + 12 });

before(async () => {
  parties = await startLoopbackParties({ ports: PORTS });
  d = await new Desktop({ monitors: MONITORS }).start();
  // The browser: a desktop entry for web addresses that notes each one.
  urlsFile = path.join(d.home, 'opened-urls.txt');
  const bin = path.join(d.home, 'record-url');
  fs.writeFileSync(bin, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${urlsFile}'\n`, { mode: 0o755 });
  const apps = path.join(d.env.XDG_DATA_HOME, 'applications');
  fs.mkdirSync(apps, { recursive: true });
  fs.writeFileSync(path.join(apps, 'url-recorder.desktop'),
    `[Desktop Entry]\nType=Application\nName=URL recorder\nExec=${bin} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n`);
  fs.mkdirSync(d.env.XDG_CONFIG_HOME, { recursive: true });
  fs.writeFileSync(path.join(d.env.XDG_CONFIG_HOME, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=url-recorder.desktop\nx-scheme-handler/https=url-recorder.desktop\n');
  // QR codes open in the dialog, not at once.
  fs.mkdirSync(d.dataDir, { recursive: true });
  fs.writeFileSync(d.storeFile, JSON.stringify({ open_qrcode_url: false }));
  // A picture with no two neighbouring pixels alike as the background, and
  // another application's window on the first monitor to click into.
  const bg = path.join(d.home, 'background.png');
  d.x('convert', ['-size', `${d.width}x${d.height}`, '-seed', '5', 'plasma:fractal', '-depth', '8', `PNG24:${bg}`]);
  d.xTry('display', ['-window', 'root', bg]);
  const small = path.join(d.home, 'other.png');
  d.x('convert', ['-size', '300x200', 'xc:#3366aa', small]);
  other = spawn('display', ['-geometry', '+40+40', '-title', 'other-app', small], { env: d.env, stdio: 'ignore' });
  d.procs.push(other);
  await waitFor('the other window', () => d.xTry('xdotool', ['search', '--name', 'other-app']).trim());
  if (!fs.existsSync(EXE)) throw new Error(`${EXE} is missing: build it with \`cmake --build build --target tovik-screenshot-loopback\` (make test-e2e does)`);
  await launch();
  ids = d.readStore().screen_ids;
  assert.equal(ids.length, 2, `screen_ids: ${JSON.stringify(ids)}`);
});

after(async () => {
  await d?.stop();
  await parties?.close();
});

const clickElsewhere = () => click({ x: 40 + 150, y: 40 + 100 });

test('翻译 streams the answer into the dialog on that monitor; copy, share, and a click elsewhere hides it', async () => {
  parties.behaviour.chat = () => ({ records: answerRecords({ pieces: ANSWER_LINES.map((l, i) => (i ? `\n\n${l}` : l)), conversationId: 'c1' }) });
  parties.behaviour.share = (body) => ({ success: true, data: { shareId: `s9-${body.conversationId}` } });
  const files = await startCapture('translate');
  await drag(onMonitor2(REGION.x, REGION.y), onMonitor2(REGION.x + REGION.width, REGION.y + REGION.height));
  await clickToolbarAction('translate', 1);
  await waitFor('the capture panels hidden', () => capturePanelsShown() === 0, { timeout: 10000 });
  const opened = await waitFor('the dialog shown', () => dialog()?.visible && dialog(), { timeout: 10000 });
  // Centred on monitor 2, 201 points above its middle.
  const m2 = MONITORS[1];
  assert.deepEqual([opened.X, opened.Y], [MONITORS[0].width + m2.width / 2 - 210, m2.height / 2 - 201]);

  // The service's view: credentials, a signed PUT of the region, a chat about it.
  await waitFor('the chat request', () => parties.seen.chats.length === 1, { timeout: 15000 }).catch((e) => { throw new Error(`${e.message}; ${diagnose('no-chat')}`); });
  assert.equal(parties.seen.sts.length, 1);
  assert.equal(parties.seen.puts.length, 1);
  const put = parties.seen.puts[0];
  assert.ok(put.accepted, `the storage refused the PUT: ${put.reason}`);
  assert.equal(put.headers['content-type'], 'image/png');
  assert.match(put.key, /^screenshot\/upload\d+\.png$/);
  const uploaded = path.join(d.home, 'uploaded.png');
  fs.writeFileSync(uploaded, put.bytes);
  assert.equal(d.x('identify', ['-format', '%w %h', uploaded]).trim(), `${REGION.width} ${REGION.height}`);
  const expected = path.join(d.home, 'region.png');
  d.x('convert', [files[ids[1]], '-crop', `${REGION.width}x${REGION.height}+${REGION.x}+${REGION.y}`, '+repage', `PNG24:${expected}`]);
  const flat = path.join(d.home, 'uploaded24.png');
  d.x('convert', [uploaded, '-alpha', 'off', `PNG24:${flat}`]);
  assert.equal(d.differingPixels(flat, expected), 0, 'the uploaded picture is the region');
  const chat = parties.seen.chats[0].json;
  assert.equal(chat.botCode, 'AI_IMG_TRANSLATE');
  assert.equal(chat.question, '翻译为中文（简体）');
  assert.equal(chat.files[0].fileUrl, `${parties.urls.static}/${put.key}`);
  assert.equal(d.readStore().translate_target, '中文（简体）');

  // The answer streams in and the window grows with it.
  const grown = await waitFor('the dialog grown with the answer', () => {
    const g = dialog();
    return g && g.HEIGHT > 240 && g;
  }, { timeout: 15000 }).catch((e) => { throw new Error(`${e.message}; ${diagnose('not-grown')}`); });
  await sleep(800);
  const g = dialog();
  assert.ok(g.HEIGHT >= grown.HEIGHT && g.HEIGHT <= 599, `height ${g.HEIGHT}`);
  d.screenshot(path.join(d.home, 'answer.png'));

  // Footer: 复制 stands 12 px above the share button, which ends the content.
  const share = { x: g.X + 210, y: g.Y + g.HEIGHT - 16 - 16 };
  const copy = { x: g.X + 16 + 30, y: g.Y + g.HEIGHT - 16 - 32 - 12 - 12 };
  await click(copy);
  await waitFor('the answer on the clipboard', () => clipboardText() === ANSWER, { timeout: 5000 }).catch((e) => {
    throw new Error(`${e.message}: clipboard ${JSON.stringify(clipboardText())}; ${diagnose('copy')}`);
  });

  await click(share);
  await waitFor('the share link in the browser', () => recordedUrls().length === 1, { timeout: 10000 });
  assert.deepEqual(recordedUrls(), [`${SITE}/chat/local_c1?shareId=s9-c1`]);
  assert.deepEqual(parties.seen.shares.map((s) => s.json), [{ conversationId: 'c1' }]);
  assert.ok(dialog().visible, 'the dialog stays while no other window took the focus');

  // Unpinned, a click into another window hides it.
  await clickElsewhere();
  await waitFor('the unpinned dialog hidden', () => !dialog().visible, { timeout: 5000 });
  assert.deepEqual(parties.seen.refused, []);
});

// A background with a URL code and a text code inside the region.
function showQrCodes() {
  const [url, text] = ['qr-url.png', 'qr-text.png'].map((f) => path.join(d.home, f));
  d.x('qrencode', ['-s', '6', '-m', '2', '-o', url, QR_URL]);
  d.x('qrencode', ['-s', '6', '-m', '2', '-o', text, QR_TEXT]);
  const bg = path.join(d.home, 'background-qr.png');
  d.x('convert', ['-size', `${d.width}x${d.height}`, 'xc:#d8d8d8',
    url, '-geometry', `+${MONITORS[0].width + REGION.x + 60}+${REGION.y + 60}`, '-composite',
    text, '-geometry', `+${MONITORS[0].width + REGION.x + 360}+${REGION.y + 60}`, '-composite', `PNG24:${bg}`]);
  d.xTry('display', ['-window', 'root', bg]);
}

async function openQrList(label) {
  await startCapture(label);
  await drag(onMonitor2(REGION.x, REGION.y), onMonitor2(REGION.x + REGION.width, REGION.y + REGION.height));
  // The QR button shows once the region's codes are read.
  await sleep(1500);
  await clickToolbarAction(label, 3);
  await waitFor(`${label}: the capture panels hidden`, () => capturePanelsShown() === 0, { timeout: 10000 });
  return waitFor(`${label}: the QR list shown`, () => dialog()?.visible && dialog(), { timeout: 10000 });
}

test('the QR list: pinned it survives a click elsewhere and a restart; unpinned, its URL reaches the browser and hides it', async () => {
  showQrCodes();
  const urlsBefore = recordedUrls().length;
  let g = await openQrList('qr');
  // Two codes: a caption line stands above them (its words are the page
  // tests' to check), on the 18-px line under the divider.
  const shot = d.screenshot(path.join(d.home, 'qr-list.png'));
  const caption = d.x('convert', [shot, '-crop', `${420 - 32}x18+${g.X + 16}+${g.Y + 65}`, '+repage', '-format', '%k', 'info:']).trim();
  assert.ok(Number(caption) > 8, `the caption strip holds text (${caption} colours)`);
  // The text code's copy button ends the list.
  await click({ x: g.X + 16 + 30, y: g.Y + g.HEIGHT - 16 - 12 });
  await waitFor('the text code on the clipboard', () => clipboardText() === QR_TEXT, { timeout: 5000 }).catch((e) => {
    throw new Error(`${e.message}: clipboard ${JSON.stringify(clipboardText())}; ${diagnose('qr-copy')}`);
  });

  await click(pinButton(g));
  await waitFor('the pin stored', () => d.readStore()[`${dialogLabel()}_isToped`] === true, { timeout: 5000 });
  await clickElsewhere();
  await sleep(1000);
  assert.ok(dialog().visible, 'a pinned dialog stays after a click elsewhere');

  // The pin state outlives the program.
  d.app.kill('SIGTERM');
  await d.app.exited;
  await launch();
  ids = d.readStore().screen_ids;
  g = await openQrList('qr-again');
  await clickElsewhere();
  await sleep(1000);
  assert.ok(dialog().visible, 'still pinned after a restart');

  // Unpinned, the URL button opens the address and hides the dialog.
  await click(pinButton(g));
  await waitFor('the pin cleared', () => d.readStore()[`${dialogLabel()}_isToped`] === false, { timeout: 5000 });
  // The URL button follows the caption line.
  await click({ x: g.X + 210, y: g.Y + 16 + 24 + 25 + 18 + 8 + 22 });
  await waitFor('the address in the browser', () => recordedUrls().length === urlsBefore + 1, { timeout: 10000 }).catch((e) => {
    throw new Error(`${e.message}; ${diagnose('qr-url')}`);
  });
  assert.equal(recordedUrls().at(-1), QR_URL);
  await waitFor('the dialog hidden', () => !dialog().visible, { timeout: 5000 });
});
