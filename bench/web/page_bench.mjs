// Speed of the browser page in Debian's Chromium, measured in the page itself:
//   - a frame of the busy street (the doctor walking, so every frame draws the whole canvas):
//     the median and 95th percentile of 600 frames, each timed with performance.now() around
//     the frame's work (tree step and drawing);
//   - the first frame: milliseconds from navigation to the first drawn frame, against its floor,
//     the time to fetch and compile the page's wasm alone (WebAssembly.compileStreaming over
//     fetch, as the page does, from the same devsite with the same gzip copy) timed in a page of
//     the same site that does nothing else; each run of either in a browser context of its own,
//     so neither the HTTP cache nor the compiled-code cache carries over. Printed: the runs, their
//     medians, the ratio of the medians, and per run where the first frame's time went (the
//     page's own "ravelmoor:" marks and when each file it loaded had arrived);
//   - the page's size: every file of its folder, as stored and gzip-compressed, and the bytes the
//     start was sent against the same files each gzip'd;
//   - the frames of those 600 whose work took longer than a 60 Hz frame (16.7 ms), and the
//     sound's state (the street's music and footsteps play through Web Audio meanwhile).
// Run after scripts/build-web, from tests/web's packages (npm ci there):
//   RAVELMOOR_WEB_PAGE=build/web/page RAVELMOOR_DEVSITE=build/release/tools/devsite/devsite \
//     node bench/web/page_bench.mjs
// RAVELMOOR_BENCH_RUNS sets the first frame's and the floor's runs (default 9);
// RAVELMOOR_BENCH_START_ONLY=1 measures only those and the size, not the street's frames;
// RAVELMOOR_BENCH_NETWORK=RTT_MS,KBIT_S has Chromium hold every answer for the round trip and
// the line's speed, for the start and its floor alike (as over a real network, not loopback).
// Chromium compiles a wasm function only when it is first called, so the floor leaves out most
// of the code's compiling, which the first frame then pays; the floor is also taken in a
// browser that compiles it all at once (--no-wasm-lazy-compilation), where the first frame's
// own start is taken as well, and both ratios are printed.
import fs from 'node:fs';
import path from 'node:path';
import { gzipSync } from 'node:zlib';

const support = await import(new URL('../../tests/web/page_support.mjs', import.meta.url));
const { click, dump, launchBrowser, openGame, shows, startDevsite, until, waitForGame } = support;

const quantile = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
};

function pageSize(dir) {
  let raw = 0, gzip = 0;
  const walk = (d) => {
    for (const entry of fs.readdirSync(d, { withFileTypes: true })) {
      const file = path.join(d, entry.name);
      if (entry.isDirectory()) walk(file);
      else if (!entry.name.endsWith('.gz') && !entry.name.endsWith('.br')) {
        const bytes = fs.readFileSync(file);
        raw += bytes.length;
        gzip += gzipSync(bytes, { level: 9 }).length;
      }
    }
  };
  walk(dir);
  return { raw, gzip };
}

const RUNS = Number(process.env.RAVELMOOR_BENCH_RUNS || 9);
const START_ONLY = process.env.RAVELMOOR_BENCH_START_ONLY === '1';
const NETWORK = process.env.RAVELMOOR_BENCH_NETWORK
  ? process.env.RAVELMOOR_BENCH_NETWORK.split(',').map(Number) : null;

// A page in a browser context of its own (nothing cached), on the bench's network if it has one.
async function freshPage(browser) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  if (NETWORK) {
    const [rtt, kbit] = NETWORK;
    await page.emulateNetworkConditions({ latency: rtt, download: kbit * 125, upload: kbit * 125 });
  }
  return { context, page };
}

// The floor: a document of the page's site that only fetches and compiles the wasm, from the
// moment its script starts until the module is compiled.
async function wasmFloorMs(browser, site) {
  const { context, page } = await freshPage(browser);
  try {
    await page.goto(site.pageUrl + 'noble/LICENSE');
    return await page.evaluate(async (url) => {
      const start = performance.now();
      await WebAssembly.compileStreaming(fetch(url));
      return performance.now() - start;
    }, site.pageUrl + 'ravelmoor.wasm');
  } finally {
    await context.close();
  }
}

// The page's first frame, from navigation, with the page's marks, each file's asking, first byte
// and last byte (ms from navigation), and the bytes all came over the wire as.
async function firstFrame(browser, site) {
  const { context, page } = await freshPage(browser);
  try {
    await page.goto(site.pageUrl);
    await waitForGame(page);
    return await page.evaluate(() => {
      const round = (ms) => Math.round(ms * 10) / 10;
      const steps = {};
      for (const m of performance.getEntriesByType('mark')) {
        if (m.name.startsWith('ravelmoor:')) steps[m.name.slice(10)] = round(m.startTime);
      }
      const files = {};
      const sent = {};
      for (const r of performance.getEntriesByType('resource')) {
        const name = new URL(r.name).pathname.replace(/^.*\/ravelmoor\//, '');
        files[name] = [round(r.startTime), round(r.responseStart), round(r.responseEnd)];
        sent[name] = r.encodedBodySize;
      }
      const nav = performance.getEntriesByType('navigation')[0];
      sent['index.html'] = nav.encodedBodySize;
      steps.html = round(nav.responseEnd);
      return { ms: window.ravelmoor.frameStats().first_frame_ms, steps, files, sent };
    });
  } finally {
    await context.close();
  }
}

const median = (values) => quantile(values, 0.5);
const tenths = (values) => values.map((ms) => Math.round(ms * 10) / 10);

// First frames and floors of one browser, alternated so a busy moment of the machine falls on
// both alike.
async function startRuns(browser, site) {
  const firstFrames = [], floors = [], runs = [];
  for (let i = 0; i < RUNS; ++i) {
    floors.push(await wasmFloorMs(browser, site));
    const run = await firstFrame(browser, site);
    firstFrames.push(run.ms);
    runs.push(run);
  }
  return {
    first_frame_ms: { runs: tenths(firstFrames), median: median(firstFrames) },
    wasm_fetch_compile_ms: { runs: tenths(floors), median: median(floors) },
    ratio: median(firstFrames) / median(floors),
    // The run of the median first frame.
    median_run: runs.find((r) => r.ms === median(firstFrames)),
    served: servedBytes(runs[0].sent),
  };
}

// The bytes the start came over the wire as, against the same page files each packed by gzip -9
// (the site's own calls left out).
function servedBytes(sent) {
  let wire = 0, gzip = 0;
  for (const [name, bytes] of Object.entries(sent)) {
    if (name.startsWith('/')) continue;
    wire += bytes;
    gzip += gzipSync(fs.readFileSync(path.join(process.env.RAVELMOOR_WEB_PAGE, name)),
      { level: 9 }).length;
  }
  return { wire, gzip, ratio: wire / gzip };
}

const site = await startDevsite();
const chromium = await launchBrowser();
const eager = await launchBrowser(['--js-flags=--no-wasm-lazy-compilation']);
try {
  const lazy = await startRuns(chromium.browser, site);
  const all = await startRuns(eager.browser, site);
  const start = {
    network: NETWORK ? { rtt_ms: NETWORK[0], kbit_s: NETWORK[1] } : 'loopback',
    ...lazy,
    compiled_at_once: { first_frame_ms: all.first_frame_ms.median,
                        wasm_fetch_compile_ms: all.wasm_fetch_compile_ms.median,
                        ratio: all.ratio, ratio_of_default_first_frame:
                          lazy.first_frame_ms.median / all.wasm_fetch_compile_ms.median },
    // Every file of the page's folder (the sounds too), and what the start was sent.
    page_bytes: { folder: pageSize(process.env.RAVELMOOR_WEB_PAGE), start: lazy.served },
  };
  if (START_ONLY) console.log(JSON.stringify(start, null, 2));
  else console.log(JSON.stringify({ ...start, ...await streetFrames(chromium.browser, site) }, null, 2));
} finally {
  await eager.close();
  await chromium.close();
  await site.stop();
}

// The street's frames and the sound meanwhile.
async function streetFrames(browser, site) {
  const { page } = await openGame(browser, site.pageUrl);
  await click(page, 'BEGIN NEW PRACTICE');
  await click(page, 'START FIRST ROUND');
  await click(page, 'CLOSE');
  await until(async () => !shows(await dump(page), 'CLOSE'), 'the notice to close');
  const before = (await page.evaluate(() => window.ravelmoor.frameStats())).frames;
  // Back and forth along the street until 600 walking frames have been drawn.
  let direction = 'ArrowLeft';
  while ((await page.evaluate(() => window.ravelmoor.frameStats())).frames < before + 660) {
    await page.keyboard.down(direction);
    await new Promise((r) => setTimeout(r, 1500));
    await page.keyboard.up(direction);
    direction = direction === 'ArrowLeft' ? 'ArrowRight' : 'ArrowLeft';
  }
  const stats = await page.evaluate(() => window.ravelmoor.frameStats());
  const frames = stats.frame_ms.slice(-600);
  return {
    street_frame_ms: { median: quantile(frames, 0.5), p95: quantile(frames, 0.95),
                       frames: frames.length,
                       over_budget: frames.filter((ms) => ms > 1000 / 60).length },
    audio: await page.evaluate(() => {
      if (!window.ravelmoor.audio) return null;
      const a = window.ravelmoor.audio();
      return { state: a.state, music: a.music, cues_heard: a.cues.filter((c) => c.heard).length };
    }),
    chromium: await browser.version(),
  };
}
