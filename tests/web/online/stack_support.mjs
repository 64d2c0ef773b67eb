// What the online page tests share: the whole online road of scripts/online-stack (devsite on the
// build's website address, a room server, the TLS proxy) with devsite serving the page built for
// the proxy, Chromium trusting this run's proxy certificate only, and the real native game under
// automation.
import { spawn } from 'node:child_process';
import dgram from 'node:dgram';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import puppeteer from 'puppeteer-core';

import { tempDir, until } from '../page_support.mjs';

export const ONLINE_PAGE = process.env.RAVELMOOR_WEB_ONLINE_PAGE || '';
export const BUILD_DIR = process.env.RAVELMOOR_BUILD_DIR || '';
export const SOURCE_DIR = process.env.RAVELMOOR_SOURCE_DIR || '';
export const OUTPUT_DIR = process.env.RAVELMOOR_WEB_OUTPUT || os.tmpdir();
// The page was built for this proxy address; the native game's site is the build's own.
export const PROXY_PORT = Number(process.env.RAVELMOOR_PROXY_PORT || 8443);
export const PROXY_ORIGIN = `https://127.0.0.1:${PROXY_PORT}`;
export const SITE_ORIGIN = process.env.RAVELMOOR_WEBSITE_BASE_URL || 'http://127.0.0.1:8787';

function freePort(kind) {
  return new Promise((resolve, reject) => {
    if (kind === 'udp') {
      const s = dgram.createSocket('udp4');
      s.on('error', reject);
      s.bind(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => resolve(p)); });
    } else {
      const s = net.createServer();
      s.on('error', reject);
      s.listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => resolve(p)); });
    }
  });
}

async function siteAnswers() {
  try {
    await fetch(SITE_ORIGIN + '/api/games/realtime/servers', { signal: AbortSignal.timeout(1000) });
    return true;
  } catch {
    return false;
  }
}

// scripts/online-stack as it is (no build), its state in a folder of its own.
export async function startStack() {
  // Another checkout's site may hold the build's website port a while; two would split calls.
  await until(async () => !(await siteAnswers()), 'the website port to be free', 120000);
  const state = tempDir('ravelmoor-online-');
  const roomPort = await freePort('udp');
  const roomWebPort = await freePort('tcp');
  // setpriv: the stack stops with this test's process, however that ends.
  const child = spawn('setpriv', ['--pdeathsig', 'TERM', path.join(SOURCE_DIR,
    'scripts/online-stack'), '--no-build',
    '--build', BUILD_DIR, '--proxy-port', String(PROXY_PORT), '--room-port', String(roomPort),
    '--room-web-port', String(roomWebPort), '--state', state, '--open', '/play/ravelmoor/',
    '--', '--web-root', ONLINE_PAGE], {
    cwd: SOURCE_DIR, stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, RAVELMOOR_MEMORY_CREDENTIALS: '1' },
  });
  let log = '';
  child.stdout.on('data', (d) => { log += d; });
  child.stderr.on('data', (d) => { log += d; });
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      await until(() => child.exitCode !== null || child.signalCode !== null,
        'online-stack to stop', 30000);
    }
    fs.rmSync(state, { recursive: true, force: true });
  };
  try {
    await until(() => {
      if (child.exitCode !== null) throw new Error('online-stack ended: ' + log);
      return log.includes('online-stack: open ');
    }, 'the online stack', 60000);
    // Allocations go to the room server once its first heartbeat is in.
    await until(async () => {
      const r = await fetch(SITE_ORIGIN + '/api/games/realtime/servers?game_key=ravelmoor');
      const body = await r.json();
      return (body.servers || []).some((s) => s.healthy &&
        s.endpoint === `enet://127.0.0.1:${roomPort}`);
    }, 'the room server to register', 30000);
  } catch (e) {
    await stop();
    throw new Error(e.message + '\n' + log);
  }
  return {
    state,
    log: () => log,
    spki: fs.readFileSync(path.join(state, 'proxy/tls/server.spki'), 'utf8').trim(),
    stop,
  };
}

// Chromium with its own profile that trusts the proxy's key of this run and nothing else extra.
export async function launchTrustingBrowser(spki) {
  const profile = tempDir('ravelmoor-chromium-');
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-sync',
    '--disable-background-networking', '--disable-component-update', '--mute-audio',
    '--ignore-certificate-errors-spki-list=' + spki];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true,
    userDataDir: profile, args, defaultViewport: { width: 1400, height: 800 },
  });
  return {
    browser,
    async close() {
      await browser.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Signs in on the site's /login through the proxy and opens the page on its manual clock.
export async function signInAndOpen(browser, username) {
  const page = await browser.newPage();
  const errors = [];
  const requests = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('request', (r) => requests.push(r.url()));
  const next = '/play/ravelmoor/?automation';
  await page.goto(PROXY_ORIGIN + '/login?next=' + encodeURIComponent(next));
  await page.type('input[name=username]', username);
  await page.type('input[name=display_name]', username);
  await page.type('input[name=password]', 'lantern-and-beak');
  await Promise.all([page.waitForNavigation(), page.click('button[type=submit]')]);
  await page.waitForFunction(() => window.ravelmoor && window.ravelmoor.frameStats().frames >= 1,
    { timeout: 30000, polling: 50 });
  return { page, errors, requests };
}

// The page's automation words, with the same face as NativeGame.
export class PageGame {
  constructor(page) { this.page = page; }
  async send(line) { return this.page.evaluate((l) => window.ravelmoor.automation(l), line); }
  async ok(line) {
    const answer = await this.send(line);
    if (!answer || !answer.ok) throw new Error(`page: ${line} -> ${JSON.stringify(answer)}`);
    return answer;
  }
}

// The real game binary under --headless --automation, one JSON answer per line.
export class NativeGame {
  constructor(userDir) {
    fs.mkdirSync(userDir, { recursive: true });
    this.userDir = userDir;
    this.child = spawn(path.join(BUILD_DIR, 'app/ravelmoor'), ['--headless', '--automation'], {
      stdio: ['pipe', 'pipe', 'pipe'],
      env: { ...process.env, RAVELMOOR_USER_DIR: userDir, RAVELMOOR_MEMORY_CREDENTIALS: '1' },
    });
    this.err = '';
    this.child.stderr.on('data', (d) => { this.err += d; });
    this.answers = [];
    this.waiting = null;
    readline.createInterface({ input: this.child.stdout }).on('line', (line) => {
      if (!line.startsWith('{')) return;
      if (this.waiting) {
        const w = this.waiting;
        this.waiting = null;
        w(line);
      } else {
        this.answers.push(line);
      }
    });
  }
  async send(line) {
    this.child.stdin.write(line + '\n');
    const text = this.answers.length ? this.answers.shift() : await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`native: no answer to ${line}; ${this.err}`)),
        30000);
      this.waiting = (l) => { clearTimeout(timer); resolve(l); };
    });
    return JSON.parse(text);
  }
  async ok(line) {
    const answer = await this.send(line);
    if (!answer || !answer.ok) throw new Error(`native: ${line} -> ${JSON.stringify(answer)}`);
    return answer;
  }
  // Closing its input ends the automation loop; the game must end cleanly.
  async stop() {
    if (this.child.exitCode !== null) return this.child.exitCode;
    this.child.stdin.end();
    await until(() => this.child.exitCode !== null, 'the native game to end', 20000);
    return this.child.exitCode;
  }
}

// Automation helpers over either game.
export const dump = (g) => g.ok('dump');
export const scene = async (g) => (await dump(g)).scene || {};
export const texts = (d) => d.controls.map((c) => c.text);
export const shows = async (g, text) => texts(await dump(g)).includes(text);
export const textStarting = async (g, prefix) =>
  texts(await dump(g)).find((t) => t.startsWith(prefix)) || '';
export const room = async (g) => (await g.ok('state QuovaRoomSession')).state || {};
export async function hold(g, action, seconds) {
  await g.ok(`action ${action} down`);
  await g.ok(`seconds ${seconds}`);
  await g.ok(`action ${action} up`);
}
export function control(d, name) {
  return d.controls.find((c) => c.name === name) || null;
}
export const cloudStatus = (d) => (control(d, 'CloudSaveButton') || {}).tooltip || '';

// Every game takes a frame until the check holds; the wall-clock bound only stops a hang.
export async function pumpUntil(games, check, what, timeoutMs = 30000) {
  return until(async () => {
    const v = await check();
    if (v) return v;
    for (const g of games) await g.ok('frames 1');
    return false;
  }, what, timeoutMs);
}

// Approves a pairing code on the site for this user, as the player would on its page.
export async function approvePairing(code, username) {
  const r = await fetch(SITE_ORIGIN + '/dev/pair/approve', {
    method: 'POST', headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ pair_code: code, username, display_name: username }),
  });
  if (r.status !== 200) throw new Error(`approve ${code}: ${r.status} ${await r.text()}`);
}

export async function screenshot(page, name) {
  const file = path.join(OUTPUT_DIR, name);
  const canvas = await page.$('#canvas');
  await canvas.screenshot({ path: file });
  return file;
}
