// Speed of the browser page in Debian's Chromium, measured in the page itself:
//   - a frame of the busy street (the doctor walking, so every frame draws the whole canvas):
//     the median and 95th percentile of 600 frames, each timed with performance.now() around
//     the frame's work (tree step and drawing);
//   - the first frame: milliseconds from navigation to the first drawn frame;
//   - the page's size: every file it loads, as stored and gzip-compressed;
//   - the frames of those 600 whose work took longer than a 60 Hz frame (16.7 ms), and the
//     sound's state (the street's music and footsteps play through Web Audio meanwhile).
// Run after scripts/build-web, from tests/web's packages (npm ci there):
//   RAVELMOOR_WEB_PAGE=build/web/page RAVELMOOR_DEVSITE=build/release/tools/devsite/devsite \
//     node bench/web/page_bench.mjs
import fs from 'node:fs';
import path from 'node:path';
import { gzipSync } from 'node:zlib';

const support = await import(new URL('../../tests/web/page_support.mjs', import.meta.url));
const { click, dump, launchBrowser, openGame, shows, startDevsite, until } = support;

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
      else {
        const bytes = fs.readFileSync(file);
        raw += bytes.length;
        gzip += gzipSync(bytes, { level: 9 }).length;
      }
    }
  };
  walk(dir);
  return { raw, gzip };
}

const site = await startDevsite();
const chromium = await launchBrowser();
try {
  const firstFrames = [];
  for (let i = 0; i < 3; ++i) {
    const { page } = await openGame(chromium.browser, site.pageUrl);
    firstFrames.push(await page.evaluate(() => window.ravelmoor.frameStats().first_frame_ms));
    await page.close();
  }
  const { page } = await openGame(chromium.browser, site.pageUrl);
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
  const size = pageSize(process.env.RAVELMOOR_WEB_PAGE);
  const result = {
    street_frame_ms: { median: quantile(frames, 0.5), p95: quantile(frames, 0.95),
                       frames: frames.length,
                       over_budget: frames.filter((ms) => ms > 1000 / 60).length },
    audio: await page.evaluate(() => {
      if (!window.ravelmoor.audio) return null;
      const a = window.ravelmoor.audio();
      return { state: a.state, music: a.music, cues_heard: a.cues.filter((c) => c.heard).length };
    }),
    first_frame_ms: { runs: firstFrames, median: quantile(firstFrames, 0.5) },
    page_bytes: size,
    chromium: await chromium.browser.version(),
  };
  console.log(JSON.stringify(result, null, 2));
} finally {
  await chromium.close();
  await site.stop();
}
