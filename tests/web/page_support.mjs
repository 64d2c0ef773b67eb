// What the page tests share: devsite serving the built page on a free port of 127.0.0.1, Debian's
// Chromium driven by puppeteer-core, and readers of the game's automation answers.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

export const PAGE_DIR = process.env.RAVELMOOR_WEB_PAGE || '';
export const DEVSITE = process.env.RAVELMOOR_DEVSITE || '';
export const NATIVE_GAME = process.env.RAVELMOOR_GAME || '';
export const OUTPUT_DIR = process.env.RAVELMOOR_WEB_OUTPUT || os.tmpdir();

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// Polls until the check answers a value that is not false/null/undefined, or throws.
export async function until(check, what, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    last = await check();
    if (last) return last;
    await sleep(50);
  }
  throw new Error('timed out waiting for ' + what);
}

export async function startDevsite() {
  const dir = tempDir('ravelmoor-devsite-');
  const portFile = path.join(dir, 'port');
  const child = spawn(DEVSITE, ['--port', '0', '--port-file', portFile, '--db', ':memory:',
    '--web-root', PAGE_DIR, '--exit-with-parent'], { stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  child.stdout.on('data', (d) => { log += d; });
  child.stderr.on('data', (d) => { log += d; });
  const port = await until(() => {
    if (child.exitCode !== null) throw new Error('devsite ended: ' + log);
    return fs.existsSync(portFile) && fs.readFileSync(portFile, 'utf8').trim();
  }, 'devsite to listen');
  const origin = `http://127.0.0.1:${port}`;
  return {
    origin,
    pageUrl: origin + '/play/ravelmoor/',
    log: () => log,
    async stop() {
      if (child.exitCode === null) {
        child.kill('SIGTERM');
        await until(() => child.exitCode !== null, 'devsite to stop', 5000);
      }
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(':')) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir, name);
      if (fs.existsSync(candidate)) return candidate;
    }
  }
  throw new Error('no chromium on PATH (scripts/setup installs it)');
}

// A browser with a profile of its own, so each test starts with an empty IndexedDB; `extraArgs`
// go on its command line after the usual ones.
export async function launchBrowser(extraArgs = []) {
  const profile = tempDir('ravelmoor-chromium-');
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-sync',
    '--disable-background-networking', '--disable-component-update',
    '--disable-features=Translate,MediaRouter', '--mute-audio', ...extraArgs];
  // Chromium refuses to start as root with its sandbox on.
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({
    executablePath: chromiumPath(), headless: true, userDataDir: profile, args,
    defaultViewport: { width: 1400, height: 800 },
  });
  return {
    browser,
    async close() {
      await browser.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Opens the game; records every request the page makes, every answer refused (as "PATH STATUS")
// and every error the page logs or throws. The browser's own line for a refused answer is left
// to the list of refusals.
export async function openGame(browser, url) {
  const page = await browser.newPage();
  const requests = [];
  const refusals = [];
  const errors = [];
  page.on('request', (r) => requests.push(r.url()));
  page.on('response', (r) => {
    if (r.status() >= 400) refusals.push(new URL(r.url()).pathname + ' ' + r.status());
  });
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => {
    if (m.type() === 'error' && !m.text().startsWith('Failed to load resource')) {
      errors.push(m.text());
    }
  });
  await page.goto(url);
  await waitForGame(page);
  return { page, requests, refusals, errors };
}

export async function waitForGame(page) {
  await page.waitForFunction(() => window.ravelmoor && window.ravelmoor.frameStats().frames >= 1,
    { timeout: 20000, polling: 50 });
}

export const command = (page, line) => page.evaluate((l) => window.ravelmoor.automation(l), line);
export const dump = (page) => command(page, 'dump');
export const texts = (answer) => answer.controls.map((c) => c.text);
export const shows = (answer, text) => texts(answer).includes(text);
export const showsContaining = (answer, part) => texts(answer).some((t) => t.includes(part));

// Waits for a control with exactly this text; its rectangle in canvas units.
export async function controlWithText(page, text, timeoutMs = 10000) {
  return until(async () => {
    const d = await dump(page);
    const c = d.controls.filter((x) => x.text === text).pop();
    return c && c.rect;
  }, `a control "${text}"`, timeoutMs);
}

// A canvas point in the page's own coordinates: the canvas is letterboxed in the window.
export async function pagePoint(page, x, y) {
  return page.evaluate((cx, cy) => {
    const r = document.getElementById('canvas').getBoundingClientRect();
    return [r.left + cx * r.width / 1280, r.top + cy * r.height / 720];
  }, x, y);
}

// Clicks the centre of the control that shows this text, with the real mouse.
export async function click(page, text) {
  const [x, y, w, h] = await controlWithText(page, text);
  const [px, py] = await pagePoint(page, x + w / 2, y + h / 2);
  await page.mouse.click(px, py);
}

export async function waitForScreen(page, screen, timeoutMs = 10000) {
  return until(async () => {
    const d = await dump(page);
    return d.scene && d.scene.screen === screen && d;
  }, `the ${screen} screen`, timeoutMs);
}

export async function waitForText(page, text, timeoutMs = 10000) {
  return until(async () => {
    const d = await dump(page);
    return shows(d, text) && d;
  }, `the text "${text}"`, timeoutMs);
}

// Every request stayed on the page's origin (data: addresses are the page's own).
export function foreignRequests(requests, origin) {
  return requests.filter((u) => !u.startsWith(origin + '/') && !u.startsWith('data:'));
}

// The canvas as RGBA bytes.
export async function canvasPixels(page) {
  const data = await page.evaluate(() => {
    const c = document.getElementById('canvas');
    const bytes = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let s = '';
    for (let i = 0; i < bytes.length; i += 32768) {
      s += String.fromCharCode.apply(null, bytes.subarray(i, i + 32768));
    }
    return btoa(s);
  });
  return Buffer.from(data, 'base64');
}

// A PNG file decoded by the browser, as RGBA bytes of its width and height.
export async function decodePng(page, file) {
  const b64 = fs.readFileSync(file).toString('base64');
  const data = await page.evaluate(async (src) => {
    const img = new Image();
    img.src = 'data:image/png;base64,' + src;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.naturalWidth;
    c.height = img.naturalHeight;
    const ctx = c.getContext('2d');
    ctx.drawImage(img, 0, 0);
    const bytes = ctx.getImageData(0, 0, c.width, c.height).data;
    let s = '';
    for (let i = 0; i < bytes.length; i += 32768) {
      s += String.fromCharCode.apply(null, bytes.subarray(i, i + 32768));
    }
    return { width: c.width, height: c.height, rgba: btoa(s) };
  }, b64);
  return { width: data.width, height: data.height, rgba: Buffer.from(data.rgba, 'base64') };
}

export async function screenshotCanvas(page, file) {
  const canvas = await page.$('#canvas');
  await canvas.screenshot({ path: file });
  return file;
}
