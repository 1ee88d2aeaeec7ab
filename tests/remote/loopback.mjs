// The remote parties of the AI dialog on the loopback interface, for the page
// tests and the end-to-end test alike:
// - the AI service: checks every request's sign over the raw bytes (401 when
//   it differs), issues temporary storage credentials, streams chat answers
//   cut on purpose at awkward places (inside a record, inside a character,
//   between the two line feeds of a separator), notes aborted streams, and
//   creates shares;
// - object storage: takes a PUT only with an issued token, a content type
//   and the storage signature (HMAC-SHA1 with the issued secret over verb,
//   Content-MD5, Content-Type, x-oss-date, the sorted x-oss-* headers and
//   /<bucket>/<key>), and keeps the bytes;
// - the static file server: serves the stored bytes.
// Pages run on their own scheme, so every party answers preflights and
// allows the page's origin.
import { createHash, createHmac, randomBytes } from 'node:crypto';
import { createServer } from 'node:http';

export const API_BASE_PATH = '/ai-brisko-screenshot';
export const BUCKET = 'tovik-loopback';
export const REGION = 'oss-cn-loopback';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

function cors(req, res, { methods, expose = '' }) {
  res.setHeader('Access-Control-Allow-Origin', req.headers.origin || '*');
  res.setHeader('Vary', 'Origin');
  if (expose) res.setHeader('Access-Control-Expose-Headers', expose);
  if (req.method !== 'OPTIONS') return false;
  res.setHeader('Access-Control-Allow-Methods', methods);
  const asked = req.headers['access-control-request-headers'];
  if (asked) res.setHeader('Access-Control-Allow-Headers', asked);
  res.setHeader('Access-Control-Max-Age', '0');
  res.writeHead(204).end();
  return true;
}

// One record of the answer stream as the service writes it.
export const streamRecord = (event, data) => `event:${event}\ndata:${JSON.stringify(data)}\n\n`;

// A complete answer: the text in pieces, the follow-up questions, the end.
export function answerRecords({ pieces, followUps = [], conversationId, failed = null }) {
  const out = pieces.map((content) => streamRecord('conversation.message.delta', { type: 'answer', content }));
  if (followUps.length) out.push(streamRecord('conversation.followup.loading', {}));
  for (const q of followUps) out.push(streamRecord('conversation.message.completed', { type: 'follow_up', content: q }));
  if (failed !== null) out.push(streamRecord('conversation.chat.failed', { conversation_id: conversationId, content: failed }));
  else out.push(streamRecord('conversation.chat.completed', { conversation_id: conversationId }));
  return out;
}

// Cuts a stream's bytes into chunks so that a reader meets every awkward
// boundary: inside the first record, inside a multi-byte character, and
// between the two line feeds of a separator. Then one chunk per record.
export function awkwardChunks(text) {
  const bytes = Buffer.from(text, 'utf8');
  const cuts = new Set();
  const firstSeparator = bytes.indexOf('\n\n');
  if (firstSeparator > 4) cuts.add(Math.floor(firstSeparator / 2));
  for (let i = 0; i < bytes.length; i++) {
    // The second byte of the first character of three or more bytes.
    if (bytes[i] >= 0xe0 && bytes[i] < 0xf8) {
      cuts.add(i + 1);
      break;
    }
  }
  let at = bytes.indexOf('\n\n');
  let first = true;
  while (at >= 0) {
    cuts.add(first ? at + 1 : at + 2);
    first = false;
    at = bytes.indexOf('\n\n', at + 2);
  }
  const sorted = [...cuts].filter((c) => c > 0 && c < bytes.length).sort((a, b) => a - b);
  const chunks = [];
  let from = 0;
  for (const c of sorted) {
    chunks.push(bytes.subarray(from, c));
    from = c;
  }
  if (from < bytes.length) chunks.push(bytes.subarray(from));
  return chunks;
}

// The answer the service gives unless a test says otherwise.
function defaultAnswer(body, n) {
  const asked = typeof body.question === 'string' ? body.question : '';
  const pieces = asked ? ['这是', `${asked}的`, '结果：你好，世界'] : ['图片', '里是一段', '文字'];
  return {
    records: answerRecords({ pieces, followUps: ['这段话出自哪里？', 'A&B#C'], conversationId: `c${n}` }),
  };
}

function listen(server, port, host) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => {
      server.off('error', reject);
      resolve(server.address().port);
    });
  });
}

// ports: { api, oss, static }, 0 (the default) for any free port.
export async function startLoopbackParties({ ports = {}, host = '127.0.0.1' } = {}) {
  const seen = { requests: [], sts: [], puts: [], chats: [], shares: [], statics: [], refused: [] };
  const issued = new Map(); // accessKeyId -> { secret, token }
  const objects = new Map(); // key -> { bytes, type }
  let stsCount = 0;
  let chatCount = 0;
  let holds = [];

  const behaviour = {};
  const resetBehaviour = () =>
    Object.assign(behaviour, {
      // 'ok' | 'fail' (success:false) | a status number
      sts: 'ok',
      // 'ok' | 'refuse'
      put: 'ok',
      // ms the storage takes before it answers a PUT
      putDelay: 0,
      // status of the chat answer; 200 streams
      chatStatus: 200,
      // (body, n) -> { records: string[], empty?: boolean }
      chat: defaultAnswer,
      // ms between chunks
      pace: 15,
      // hold a stream after this many chunks until release() (or the client leaves)
      holdAfter: null,
      share: (body) => ({ success: true, data: { shareId: `s-${body.conversationId}` } }),
    });
  resetBehaviour();

  const apiSignOk = (req, raw) => {
    const url = req.url ?? '';
    const q = url.indexOf('?');
    const payload = req.method === 'GET' ? Buffer.from(q < 0 ? '' : url.slice(q + 1)) : raw;
    const h = (n) => String(req.headers[n] ?? '');
    const expected = createHash('md5')
      .update(Buffer.concat([Buffer.from(h('timestamp')), payload, Buffer.from(h('nonce'))]))
      .digest('hex')
      .toUpperCase();
    return h('sign') === expected && /^\d{10}$/.test(h('timestamp')) && /^[A-Za-z0-9_-]{21}$/.test(h('nonce')) && h('appname') === 'tovik-screenshot';
  };

  const json = (res, status, value) => res.writeHead(status, { 'Content-Type': 'application/json' }).end(JSON.stringify(value));

  async function streamChat(req, res, entry, answer) {
    res.writeHead(200, { 'Content-Type': 'text/event-stream; charset=utf-8', 'Cache-Control': 'no-cache' });
    if (answer.empty) {
      res.end();
      return;
    }
    let gone = false;
    res.on('close', () => {
      if (res.writableEnded) return;
      gone = true;
      entry.aborted = true;
    });
    const chunks = awkwardChunks(answer.records.join(''));
    for (let i = 0; i < chunks.length && !gone; i++) {
      if (behaviour.holdAfter !== null && i === behaviour.holdAfter) {
        entry.held = true;
        await new Promise((resolve) => {
          holds.push(resolve);
          res.on('close', resolve);
        });
        if (gone) break;
      }
      res.write(chunks[i]);
      entry.sent = i + 1;
      await sleep(behaviour.pace);
    }
    if (!gone) res.end();
  }

  const api = createServer(async (req, res) => {
    if (cors(req, res, { methods: 'GET, POST, OPTIONS' })) return;
    const raw = await readBody(req);
    const path = (req.url ?? '').split('?')[0];
    const record = { method: req.method, path, headers: req.headers, body: raw.toString('utf8') };
    seen.requests.push(record);
    if (!apiSignOk(req, raw)) {
      seen.refused.push(record);
      json(res, 401, { success: false, message: 'bad sign' });
      return;
    }
    if (req.method === 'GET' && path === `${API_BASE_PATH}/fileApi/v1/sts`) {
      seen.sts.push(record);
      if (typeof behaviour.sts === 'number') return json(res, behaviour.sts, { success: false });
      if (behaviour.sts === 'fail') return json(res, 200, { success: false, data: null });
      const n = ++stsCount;
      const accessKeyId = `STS.loopback${n}`;
      const secret = randomBytes(18).toString('base64');
      const token = randomBytes(24).toString('base64');
      issued.set(accessKeyId, { secret, token });
      return json(res, 200, {
        success: true,
        data: { accessKeyId, accessKeySecret: secret, securityToken: token, bucket: BUCKET, regionId: REGION, uploadPath: `screenshot/upload${n}` },
      });
    }
    if (req.method === 'POST' && path === `${API_BASE_PATH}/chatApi/v1/chat`) {
      let body = {};
      try {
        body = JSON.parse(record.body);
      } catch {}
      const n = ++chatCount;
      const entry = { ...record, json: body, aborted: false, sent: 0 };
      seen.chats.push(entry);
      if (behaviour.chatStatus !== 200) return json(res, behaviour.chatStatus, { success: true });
      return streamChat(req, res, entry, behaviour.chat(body, n));
    }
    if (req.method === 'POST' && path === `${API_BASE_PATH}/externalApi/v1/createShare`) {
      let body = {};
      try {
        body = JSON.parse(record.body);
      } catch {}
      seen.shares.push({ ...record, json: body });
      return json(res, 200, behaviour.share(body));
    }
    json(res, 404, { success: false });
  });

  const ossSignature = (req, key) => {
    const h = req.headers;
    const ossHeaders = Object.keys(h)
      .filter((k) => k.startsWith('x-oss-'))
      .sort()
      .map((k) => `${k}:${String(h[k]).trim()}`);
    const canonical = [req.method, h['content-md5'] ?? '', h['content-type'] ?? '', h['x-oss-date'] ?? '', ...ossHeaders, `/${BUCKET}/${key}`].join('\n');
    return canonical;
  };

  const oss = createServer(async (req, res) => {
    if (cors(req, res, { methods: 'GET, PUT, POST, DELETE, HEAD, OPTIONS', expose: 'ETag, x-oss-request-id' })) return;
    const raw = await readBody(req);
    const url = new URL(req.url ?? '/', 'http://storage');
    const key = decodeURIComponent(url.pathname.slice(1));
    const entry = { method: req.method, key, headers: req.headers, bytes: raw, accepted: false, reason: '' };
    seen.puts.push(entry);
    const refuse = (status, code) => {
      entry.reason = code;
      res.writeHead(status, { 'Content-Type': 'application/xml', 'x-oss-request-id': 'loopback' });
      res.end(`<?xml version="1.0" encoding="UTF-8"?><Error><Code>${code}</Code><Message>${code}</Message><RequestId>loopback</RequestId></Error>`);
    };
    if (req.method !== 'PUT') return refuse(405, 'MethodNotAllowed');
    const m = /^OSS ([^:]+):(.+)$/.exec(String(req.headers.authorization ?? ''));
    const credentials = m && issued.get(m[1]);
    if (!credentials) return refuse(403, 'InvalidAccessKeyId');
    if (req.headers['x-oss-security-token'] !== credentials.token) return refuse(403, 'InvalidSecurityToken');
    if (!req.headers['content-type']) return refuse(400, 'MissingContentType');
    const expected = createHmac('sha1', credentials.secret).update(Buffer.from(ossSignature(req, key), 'utf8')).digest('base64');
    if (m[2] !== expected) return refuse(403, 'SignatureDoesNotMatch');
    if (behaviour.putDelay) await sleep(behaviour.putDelay);
    if (behaviour.put === 'refuse') return refuse(403, 'AccessDenied');
    entry.accepted = true;
    objects.set(key, { bytes: raw, type: req.headers['content-type'] });
    const etag = `"${createHash('md5').update(raw).digest('hex').toUpperCase()}"`;
    res.writeHead(200, { ETag: etag, 'x-oss-request-id': 'loopback' }).end();
  });

  const files = createServer((req, res) => {
    if (cors(req, res, { methods: 'GET, OPTIONS' })) return;
    const key = decodeURIComponent(new URL(req.url ?? '/', 'http://static').pathname.slice(1));
    const object = objects.get(key);
    seen.statics.push({ key, found: !!object });
    if (!object) return res.writeHead(404).end();
    res.writeHead(200, { 'Content-Type': object.type, 'Content-Length': object.bytes.length }).end(object.bytes);
  });

  const servers = [api, oss, files];
  const [apiPort, ossPort, staticPort] = [
    await listen(api, ports.api ?? 0, host),
    await listen(oss, ports.oss ?? 0, host),
    await listen(files, ports.static ?? 0, host),
  ];
  const url = (port) => `http://${host}:${port}`;

  return {
    urls: { api: url(apiPort), oss: url(ossPort), static: url(staticPort) },
    hosts: { oss: `${host}:${ossPort}`, static: `${host}:${staticPort}` },
    apiBase: url(apiPort) + API_BASE_PATH,
    seen,
    objects,
    behaviour,
    // Lets every held stream go on.
    release() {
      const waiting = holds;
      holds = [];
      for (const resolve of waiting) resolve();
    },
    // Forgets what was seen and every changed behaviour.
    reset() {
      for (const list of Object.values(seen)) list.length = 0;
      objects.clear();
      this.release();
      resetBehaviour();
    },
    close: () =>
      Promise.all(
        servers.map((s) => new Promise((r) => {
          s.closeAllConnections?.();
          s.close(() => r());
        })),
      ),
  };
}
