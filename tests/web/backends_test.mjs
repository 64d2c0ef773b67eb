// The page's own backends, called one at a time through window.ravelmoor.probe: hashing from the
// page's hashing package, the page's secure random bytes, and HTTP through the page's fetch
// against devsite.
import assert from 'node:assert/strict';
import { createHash, createHmac } from 'node:crypto';
import fs from 'node:fs';
import { after, before, test } from 'node:test';

import { launchBrowser, openGame, startDevsite, until } from './page_support.mjs';

let site, chromium, page;
before(async () => {
  site = await startDevsite();
  chromium = await launchBrowser();
  ({ page } = await openGame(chromium.browser, site.pageUrl));
});
after(async () => {
  await chromium.close();
  await site.stop();
});

const probe = (request) => page.evaluate((r) => window.ravelmoor.probe(r), request);

test('SHA-256 and HMAC-SHA256 give what Node.js gives', async () => {
  const texts = ['', 'abc', 'Mara Bell \u2022 Briar Lane', 'x'.repeat(1000)];
  for (const data of texts) {
    const sha = await probe({ op: 'sha256', data });
    assert.equal(sha.hex, createHash('sha256').update(data, 'utf8').digest('hex'));
    for (const key of ['', 'key', 'k'.repeat(200)]) {
      const mac = await probe({ op: 'hmac', key, data });
      assert.equal(mac.hex, createHmac('sha256', key).update(data, 'utf8').digest('hex'));
    }
  }
});

test('random bytes come in the count asked for and differ each time', async () => {
  const a = await probe({ op: 'random', count: 32 });
  const b = await probe({ op: 'random', count: 32 });
  assert.equal(a.hex.length, 64);
  assert.notEqual(a.hex, b.hex);
  assert.equal((await probe({ op: 'random', count: 0 })).hex, '');
});

async function fetched(request) {
  const started = await probe({ op: 'fetch', ...request });
  assert.equal(started.ok, true, JSON.stringify(started));
  return until(async () => {
    const r = await probe({ op: 'reply', id: started.id });
    return !r.pending && r;
  }, 'the fetch to finish');
}

test('HTTP goes through the page\'s fetch and brings back status, headers and body', async () => {
  const session = await fetched({
    url: site.origin + '/api/games/account/session', method: 'POST',
    headers: ['Content-Type: application/json', 'X-VANTREL-Kestro-Web: 1', 'Content-Length: 2'],
    body: '{}',
  });
  assert.equal(session.result, 'ok');
  assert.equal(session.status, 401);
  assert.equal(JSON.parse(session.body).ok, false);
  assert.ok(session.headers.some((h) => h.toLowerCase().startsWith('content-type: application/json')));

  const missing = await fetched({ url: site.origin + '/play/ravelmoor/no-such-file.js' });
  assert.equal(missing.status, 404);

  const limited = await fetched({ url: site.origin + '/play/ravelmoor/index.html', limit: 16 });
  assert.equal(limited.result, 'body size limit exceeded');
  assert.equal(limited.body, '');

  const refused = await fetched({ url: 'http://127.0.0.1:1/' });
  assert.equal(refused.result, 'can\'t connect');
  assert.equal(refused.status, 0);

  const bad = await probe({ op: 'fetch', url: 'file:///etc/passwd' });
  assert.equal(bad.ok, false);
});

// The echo server on a free port of 127.0.0.1; it ends with this process's end of its input.
async function startEcho(protocol) {
  const { spawn } = await import('node:child_process');
  // Debian's interpreter, which has python3-websockets.
  const python = exists('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';
  const child = spawn(python, [new URL('./ws_echo.py', import.meta.url).pathname, protocol],
    { stdio: ['pipe', 'pipe', 'inherit'] });
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  const port = await until(() => out.includes('\n') && out.trim(), 'the echo server');
  return { url: `ws://127.0.0.1:${port}/echo`, stop: () => child.stdin.end() };
}

function exists(file) {
  try {
    return fs.statSync(file).isFile();
  } catch {
    return false;
  }
}

test('WebSocket through the browser\'s own: open, echo, close by the peer, protocol refused',
  async () => {
    const echo = await startEcho('ravelmoor-test-v1');
    try {
      const opened = await probe({ op: 'ws_open', url: echo.url, protocol: 'ravelmoor-test-v1' });
      assert.equal(opened.ok, true, JSON.stringify(opened));
      const socket = opened.socket;
      const up = await until(async () => {
        const p = await probe({ op: 'ws_poll', socket });
        return p.status === 'connected' && p;
      }, 'the socket to open');
      assert.deepEqual(up.events, [{ connected: 1 }]);

      const big = 'b'.repeat(70000);
      for (const data of ['hello', '{"type":"hello"}', big]) {
        assert.equal((await probe({ op: 'ws_send', socket, data })).ok, true);
      }
      const received = [];
      await until(async () => {
        received.push(...(await probe({ op: 'ws_poll', socket })).packets);
        return received.length >= 3;
      }, 'the echoes');
      assert.deepEqual(received, ['hello', '{"type":"hello"}', big]);

      assert.equal((await probe({ op: 'ws_send', socket, data: 'close' })).ok, true);
      const closed = await until(async () => {
        const p = await probe({ op: 'ws_poll', socket });
        return p.status === 'disconnected' && p;
      }, 'the peer to close');
      assert.deepEqual(closed.events, [{ disconnected: 1, reason: 'closed_by_peer' }]);
      assert.equal((await probe({ op: 'ws_send', socket, data: 'late' })).ok, false);

      // A server that does not select the offered subprotocol: the connection never comes up.
      const other = await probe({ op: 'ws_open', url: echo.url, protocol: 'another-v1' });
      const failed = await until(async () => {
        const p = await probe({ op: 'ws_poll', socket: other.socket });
        return p.status === 'disconnected' && p;
      }, 'the refusal');
      assert.deepEqual(failed.events, [{ failed: 'refused' }]);

      assert.equal((await probe({ op: 'ws_open', url: 'http://127.0.0.1/' })).ok, false);
    } finally {
      echo.stop();
    }
  });

// Counts in the page the messages each WebSocket opened from now on has received, so a test
// knows a burst is all in the page before the game reads any of it; answers the undoing.
async function countPageMessages() {
  await page.evaluate(() => {
    const Native = window.WebSocket;
    window.pageSockets = [];
    window.WebSocket = class extends Native {
      constructor(...args) {
        super(...args);
        const seen = { socket: this, messages: 0 };
        window.pageSockets.push(seen);
        this.addEventListener('message', () => { seen.messages += 1; });
      }
    };
    window.nativeWebSocket = Native;
  });
  return () => page.evaluate(() => { window.WebSocket = window.nativeWebSocket; });
}

test('bursts the game has not read wait in the page, whole and in order, up to its bytes',
  async () => {
    const echo = await startEcho('ravelmoor-test-v1');
    const undo = await countPageMessages();
    try {
      // The room session's packets and bytes; the page holds four times the bytes. Each round is
      // one burst, all in the page before the game reads any of it.
      const cases = [
        { what: 'many more messages than packets are queued', count: 400, size: 300, rounds: 1,
          limits: { queued_packets: 64, queued_bytes: 1 << 20 }, whole: true },
        { what: 'bursts that fit one at a time, not all together', count: 8, size: 900,
          rounds: 3, limits: { queued_packets: 64, queued_bytes: 2000 }, whole: true },
        { what: 'more bytes than the page holds', count: 40, size: 1000, rounds: 1,
          limits: { queued_packets: 64, queued_bytes: 2000 }, whole: false },
      ];
      for (const c of cases) {
        const opened = await probe({ op: 'ws_open', url: echo.url, protocol: 'ravelmoor-test-v1',
          ...c.limits });
        const socket = opened.socket;
        await until(async () => (await probe({ op: 'ws_poll', socket })).status === 'connected',
          'the socket to open');
        const received = [], events = [];
        let last;
        for (let round = 1; round <= c.rounds; ++round) {
          const sent = await probe({ op: 'ws_send', socket, data: `burst ${c.count} ${c.size}` });
          assert.equal(sent.ok, true, c.what);
          // All of it reaches the page (or the page lets go of the socket) before any poll.
          await page.waitForFunction((url, count) => {
            const seen = window.pageSockets.filter((s) => s.socket.url === url).pop();
            return seen.messages >= count || seen.socket.readyState > 1;
          }, { polling: 50, timeout: 15000 }, echo.url, c.count * round);
          do {
            last = await probe({ op: 'ws_poll', socket });
            received.push(...last.packets);
            events.push(...last.events);
          } while (last.packets.length > 0);
        }
        if (c.whole) {
          const burst = Array.from({ length: c.count },
            (_, i) => (String(i).padStart(5, '0') + ' ').padEnd(c.size, 'x'));
          const all = Array.from({ length: c.rounds }, () => burst).flat();
          assert.equal(received.length, all.length, c.what);
          assert.deepEqual(received, all, c.what);
          assert.deepEqual(events, [], c.what);
          assert.equal(last.status, 'connected', c.what);
          // And the link still carries messages both ways.
          assert.equal((await probe({ op: 'ws_send', socket, data: 'after' })).ok, true);
          const echoed = await until(async () => {
            const p = await probe({ op: 'ws_poll', socket });
            return p.packets.length > 0 && p.packets;
          }, 'the echo after the burst');
          assert.deepEqual(echoed, ['after'], c.what);
        } else {
          assert.equal(last.status, 'disconnected', c.what);
          assert.deepEqual(events, [{ disconnected: 1, reason: 'over_limit' }], c.what);
          assert.ok(received.length < c.count, c.what);
        }
      }
    } finally {
      await undo();
      echo.stop();
    }
  });

test('regular expressions as on the desktop, in linear time', async () => {
  const constructor = String.raw`\b(Object|Resource|ExtResource|SubResource)\s*\(`;
  const cases = [
    [constructor, 'x = Object (1)', true],
    [constructor, 'x = MyObject(1)', false],
    [constructor, 'ExtResource\t\n(', true],
    [String.raw`^\d+$`, '12345', true],
    [String.raw`(a+)+$`, 'a'.repeat(5000) + 'b', false],
    ['é+', 'café', true],
  ];
  for (const [pattern, data, found] of cases) {
    const answer = await probe({ op: 'regex', pattern, data });
    assert.equal(answer.valid, true, pattern);
    assert.equal(answer.found, found, `${pattern} in ${data.slice(0, 20)}`);
  }
  // Back-references and look-around are not the library's; such a pattern matches nothing.
  for (const pattern of [String.raw`(a)\1`, '(?=a)', '(']) {
    const answer = await probe({ op: 'regex', pattern, data: 'aa' });
    assert.equal(answer.valid, false, pattern);
    assert.equal(answer.found, false, pattern);
  }
});
