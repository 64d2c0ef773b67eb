// The page's own backends, called one at a time through window.ravelmoor.probe: hashing from the
// page's hashing package, the page's secure random bytes, and HTTP through the page's fetch
// against devsite.
import assert from 'node:assert/strict';
import { createHash, createHmac } from 'node:crypto';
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
