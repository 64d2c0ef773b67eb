// devsite's --web-root: the built page at /play/ravelmoor/ with the types a browser needs, and
// nothing of the file system outside that folder.
import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, test } from 'node:test';

import { startDevsite } from './page_support.mjs';

let site;
before(async () => { site = await startDevsite(); });
after(async () => { await site.stop(); });

// A request with its path sent exactly as written (fetch would tidy "..").
function get(rawPath) {
  const { hostname, port } = new URL(site.origin);
  return new Promise((resolve, reject) => {
    const req = http.request({ hostname, port, path: rawPath, method: 'GET' }, (res) => {
      let body = '';
      res.on('data', (d) => { body += d; });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body }));
    });
    req.on('error', reject);
    req.end();
  });
}

test('serves the page with the types a browser needs', async () => {
  const cases = [
    ['/play/ravelmoor/', 'text/html'],
    ['/play/ravelmoor/ravelmoor.wasm', 'application/wasm'],
    ['/play/ravelmoor/ravelmoor.js', 'javascript'],
    ['/play/ravelmoor/art/town.svg', 'image/svg+xml'],
    ['/play/ravelmoor/fonts/EBGaramond08-Regular.woff2', 'font/woff2'],
    ['/play/ravelmoor/fonts/Cantarell-Regular.woff2', 'font/woff2'],
  ];
  for (const [path, type] of cases) {
    const r = await get(path);
    assert.equal(r.status, 200, path);
    assert.ok(r.headers['content-type'].includes(type), `${path}: ${r.headers['content-type']}`);
  }
  const bare = await get('/play/ravelmoor');
  assert.ok(bare.status >= 300 && bare.status < 400);
  assert.ok(bare.headers.location.endsWith('/play/ravelmoor/'));
});

test('serves nothing outside the page\'s folder', async () => {
  for (const path of ['/play/ravelmoor/../../../../etc/passwd',
    '/play/ravelmoor/%2e%2e/%2e%2e/%2e%2e/%2e%2e/etc/passwd',
    '/play/ravelmoor/..%2f..%2f..%2f..%2fetc%2fpasswd', '/play/etc/passwd']) {
    const r = await get(path);
    assert.notEqual(r.status, 200, path);
    assert.ok(!r.body.includes('root:'), path);
  }
});
