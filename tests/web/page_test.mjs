// The game in Debian's Chromium, served by devsite at /play/ravelmoor/: drawn as natively,
// played with the real keyboard, mouse and touch screen, its save kept across a reload, and the
// kit's browser sign-in against devsite's own /login.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  canvasPixels, click, controlWithText, decodePng, dump, foreignRequests, launchBrowser,
  NATIVE_GAME, OUTPUT_DIR, PAGE_DIR, openGame, pagePoint, screenshotCanvas, shows, showsContaining,
  startDevsite, tempDir, until, waitForGame, waitForScreen, waitForText,
} from './page_support.mjs';

let site;
before(async () => { site = await startDevsite(); });
after(async () => { await site.stop(); });

// The game's own sign-in check at start-up, refused while nobody is signed in.
const SIGNED_OUT = '/api/games/account/session 401';

// Runs a test on a fresh page in a fresh browser; afterwards the page must have logged no error,
// had no answer refused but the signed-out sign-in checks, and asked nothing of another origin.
async function withGame(body) {
  const chromium = await launchBrowser();
  try {
    const game = await openGame(chromium.browser, site.pageUrl);
    await body(game, chromium.browser);
    assert.deepEqual(game.errors, [], 'the page reported errors');
    assert.deepEqual(game.refusals.filter((r) => r !== SIGNED_OUT), [], 'answers refused');
    assert.deepEqual(foreignRequests(game.requests, site.origin), [],
      'a request left the page\'s origin');
  } finally {
    await chromium.close();
  }
}

const savedPractice = async (page) =>
  JSON.parse(await page.evaluate(() => window.ravelmoor.readUserFile('ravelmoor_save.json')));

// The doctor's place once two looks a quarter of a second apart agree (frames may still be in
// flight when an input ends); fails when the doctor never stops.
async function settledDoctor(page) {
  let last = (await dump(page)).scene.doctor;
  return until(async () => {
    await new Promise((r) => setTimeout(r, 250));
    const now = (await dump(page)).scene.doctor;
    const same = now[0] === last[0] && now[1] === last[1];
    last = now;
    return same && now;
  }, 'the doctor to stop', 5000);
}

const bright = (rgba, i) => rgba[i] > 180 && rgba[i + 1] > 150 && rgba[i] > rgba[i + 2] + 40;

describe('the title screen', () => {
  test('is drawn as the native game draws it', async (t) => {
    await withGame(async ({ page }) => {
      const title = await dump(page);
      assert.equal(title.scene.screen, 'title');
      // The canvas fills the window's width and keeps 16:9, with equal bars above and below.
      const box = await page.evaluate(() => {
        const r = document.getElementById('canvas').getBoundingClientRect();
        return { x: r.left, y: r.top, w: r.width, h: r.height, ww: innerWidth, wh: innerHeight };
      });
      assert.ok(Math.abs(box.w - box.ww) < 1 && Math.abs(box.w / box.h - 16 / 9) < 0.01,
        JSON.stringify(box));
      assert.ok(Math.abs(box.y - (box.wh - box.y - box.h)) < 1, JSON.stringify(box));
      const shot = await screenshotCanvas(page, path.join(OUTPUT_DIR, 'web_title.png'));
      assert.ok(fs.statSync(shot).size > 10000);

      const rgba = await canvasPixels(page);
      const at = (x, y) => (y * 1280 + x) * 4;
      // The gold title letters in their band, and nothing as bright in the dark sky above it.
      let titlePixels = 0, skyPixels = 0;
      for (let y = 150; y < 250; ++y) for (let x = 300; x < 980; ++x) titlePixels += bright(rgba, at(x, y));
      for (let y = 10; y < 100; ++y) for (let x = 300; x < 880; ++x) skyPixels += bright(rgba, at(x, y));
      assert.ok(titlePixels > 3000, `title pixels ${titlePixels}`);
      assert.ok(skyPixels < 50, `sky pixels ${skyPixels}`);
      // The button's brown fill beside its label.
      const [bx, by, , bh] = await controlWithText(page, 'BEGIN NEW PRACTICE');
      const b = at(Math.round(bx + 20), Math.round(by + bh / 2));
      assert.ok(rgba[b] > 80 && rgba[b] < 150 && rgba[b] > rgba[b + 2] + 20,
        `button fill ${rgba[b]},${rgba[b + 1]},${rgba[b + 2]}`);

      if (!NATIVE_GAME) return;
      // The desktop's own screenshot of the same screen: the same picture but for the
      // antialiasing of two different text renderers.
      const dir = tempDir('ravelmoor-native-');
      const nativeShot = path.join(OUTPUT_DIR, 'native_title.png');
      execFileSync(NATIVE_GAME, ['--screenshot', nativeShot], {
        env: { ...process.env, RAVELMOOR_USER_DIR: dir, RAVELMOOR_MEMORY_CREDENTIALS: '1' },
        stdio: 'ignore',
      });
      fs.rmSync(dir, { recursive: true, force: true });
      const native = await decodePng(page, nativeShot);
      assert.equal(native.width, 1280);
      assert.equal(native.height, 720);
      // What each side has on purpose is left out: the desktop's QUIT beside OPTIONS (the page
      // has OPTIONS alone in that row), the desktop's Rooms toggle where this page (built without
      // a room address) says at the foot how to play online instead.
      const [ox, oy, ow, oh] = await controlWithText(page, 'OPTIONS');
      const offline = (await dump(page)).controls.filter(
        (c) => typeof c.text === 'string' && c.text.startsWith('Online rooms are off')).pop();
      const apart = [[ox - 4, oy - 4, ow + 8, oh + 8], [0, 0, 160, 64]];
      if (offline) apart.push([offline.rect[0] - 4, offline.rect[1] - 4, offline.rect[2] + 8,
                               offline.rect[3] + 8]);
      const inside = (x, y) => apart.some(([rx, ry, rw, rh]) =>
        x >= rx && x < rx + rw && y >= ry && y < ry + rh);
      let sum = 0, far = 0, pixels = 0;
      for (let i = 0; i < rgba.length; i += 4) {
        const p = i / 4;
        if (inside(p % 1280, Math.floor(p / 1280))) continue;
        const d = (Math.abs(rgba[i] - native.rgba[i]) + Math.abs(rgba[i + 1] - native.rgba[i + 1]) +
                   Math.abs(rgba[i + 2] - native.rgba[i + 2])) / 3;
        sum += d;
        far += d > 48;
        ++pixels;
      }
      assert.ok(pixels > 0.9 * rgba.length / 4, `compared pixels ${pixels}`);
      t.diagnostic(`mean difference ${sum / pixels}, pixels far apart ${far / pixels}`);
      assert.ok(sum / pixels < 3, `mean difference ${sum / pixels}`);
      // What differs is the text's antialiasing: the desktop puts glyphs on whole pixels, the
      // browser between them (about one pixel in a hundred). A picture or a line of text out of
      // place costs several times that.
      assert.ok(far / pixels < 0.02, `pixels far apart ${far / pixels}`);
    });
  });
});

describe('the start', () => {
  // The head asks for what the script then uses (the wasm's fetch, the fonts, the pictures):
  // a request or preload of a different mode would fetch a file twice.
  test('asks for each file once, and shows the first frame only once fonts and pictures are in',
    async () => {
      await withGame(async ({ page, requests }) => {
        const files = requests.map((u) => new URL(u).pathname)
          .filter((p) => p.startsWith('/play/ravelmoor/'));
        const twice = files.filter((p, i) => files.indexOf(p) !== i);
        assert.deepEqual(twice, [], 'asked for twice');
        const shipped = (dir, test) => fs.readdirSync(path.join(PAGE_DIR, dir))
          .filter(test).map((n) => `/play/ravelmoor/${dir}/${n}`);
        for (const file of ['/play/ravelmoor/ravelmoor.wasm',
          ...shipped('art', (n) => n.endsWith('.svg')),
          ...shipped('fonts', (n) => !n.endsWith('.gz'))]) {
          assert.ok(files.includes(file), `${file} not asked for`);
        }
        const start = await page.evaluate(() => ({
          marks: Object.fromEntries(performance.getEntriesByType('mark')
            .map((m) => [m.name, m.startTime])),
          first: window.ravelmoor.frameStats().first_frame_ms,
          faces: [...document.fonts].map((f) => f.status),
        }));
        for (const step of ['pictures', 'fonts', 'instantiated', 'files']) {
          const at = start.marks['ravelmoor:' + step];
          assert.ok(at !== undefined && at <= start.first, `${step} at ${at}, first frame at ${start.first}`);
        }
        assert.equal(start.faces.length, 6);
        assert.ok(start.faces.every((s) => s === 'loaded'), start.faces.join());
      });
    });
});

describe('a first day', () => {
  test('plays from the title to the second morning, and the save survives a reload',
    async () => {
      await withGame(async ({ page }) => {
        const title = await dump(page);
        assert.ok(shows(title, 'BEGIN NEW PRACTICE'));
        assert.ok(!shows(title, 'CONTINUE LEDGER'));

        await click(page, 'BEGIN NEW PRACTICE');
        await waitForScreen(page, 'tutorial_intro');
        await click(page, 'START FIRST ROUND');
        await waitForScreen(page, 'town');
        await waitForText(page,
          'Walk to Briar Lane first. The gold marker identifies your guided patient.');
        await click(page, 'CLOSE');
        await until(async () => !shows(await dump(page), 'CLOSE'), 'the notice to close');

        // A key held while the page loses the keyboard is let go: the doctor stops.
        await page.keyboard.down('ArrowRight');
        await until(async () => (await dump(page)).scene.doctor[0] > 700, 'a walk right');
        await page.evaluate(() => window.dispatchEvent(new Event('blur')));
        const halted = await settledDoctor(page);
        await new Promise((r) => setTimeout(r, 300));
        assert.deepEqual((await dump(page)).scene.doctor, halted);
        await page.keyboard.up('ArrowRight');

        // Up to the band's top edge, then left until Briar Lane's door is in reach.
        await page.keyboard.down('ArrowUp');
        await new Promise((r) => setTimeout(r, 600));
        await page.keyboard.up('ArrowUp');
        await page.keyboard.down('ArrowLeft');
        const street = await until(async () => {
          const d = await dump(page);
          return d.scene.nearby_house === 0 && d;
        }, 'Briar Lane in reach');
        await page.keyboard.up('ArrowLeft');
        assert.ok(showsContaining(street, 'Briar Lane \u2022 Mara Bell \u2022 '));
        await waitForText(page, 'ENTER BRIAR LANE');
        await page.keyboard.press('KeyE');
        await waitForScreen(page, 'patient');
        await waitForText(page, 'GUIDED PATIENT \u2014 MARA BELL');

        await click(page, 'BEGIN EXAMINATION');
        await click(page, 'Black Swell');
        await click(page, 'Willow Tonic');
        const chosen = await until(async () => {
          const d = await dump(page);
          return d.scene.selected_treatment === 'Willow Tonic' && d;
        }, 'the chosen treatment');
        assert.equal(chosen.scene.selected_diagnosis, 'Black Swell');
        await click(page, 'GIVE TREATMENT');
        await waitForText(page, 'TODAY\'S DECISION IS RECORDED');
        let saved = await savedPractice(page);
        assert.equal(saved.patients[0].resolved_today, true);
        assert.equal(saved.tutorial_complete, true);

        await click(page, 'BACK TO TOWN');
        await waitForText(page, 'TREATED TODAY');
        await click(page, 'END DAY');
        await until(async () => showsContaining(await dump(page),
          '3 patients still need a decision.'), 'the end-day question');
        await click(page, 'END DAY ANYWAY');
        const report = await waitForScreen(page, 'report');
        assert.ok(shows(report, 'MORNING REPORT \u2014 DAY 2'));
        assert.ok(shows(report, '\u2022 Mara Bell recovered.'));
        assert.equal((await savedPractice(page)).day, 2);
        await screenshotCanvas(page, path.join(OUTPUT_DIR, 'web_report.png'));

        await click(page, 'BEGIN ROUNDS');
        const town = await waitForScreen(page, 'town');
        assert.equal(town.scene.practice.day, 2);
        assert.ok(shows(town, 'RECOVERED'));
        await screenshotCanvas(page, path.join(OUTPUT_DIR, 'web_town.png'));

        // Everything written is in IndexedDB before the page goes.
        assert.equal(await page.evaluate(() => window.ravelmoor.flushFiles()), true);
        await page.reload();
        await waitForGame(page);
        const again = await dump(page);
        assert.equal(again.scene.screen, 'title');
        assert.ok(shows(again, 'CONTINUE LEDGER'));
        await click(page, 'CONTINUE LEDGER');
        const continued = await waitForScreen(page, 'town');
        assert.equal(continued.scene.practice.day, 2);
        await waitForText(page, 'Your ledger and patient notes have been restored.');
        saved = await savedPractice(page);
        assert.equal(saved.day, 2);

        // Reading the user folder (as the cloud save's scan does every second) writes nothing to
        // IndexedDB; saving does.
        assert.equal(await page.evaluate(() => window.ravelmoor.flushFiles()), true);
        const writes = async () => (await page.evaluate(() => window.ravelmoor.frameStats()))
          .file_writes;
        const before = await writes();
        for (let i = 0; i < 5; ++i) await savedPractice(page);
        await new Promise((r) => setTimeout(r, 500));
        assert.equal(await writes(), before, 'reads wrote the user folder');
        await click(page, 'END DAY');
        await click(page, 'END DAY ANYWAY');
        await waitForScreen(page, 'report');
        await until(async () => (await writes()) > before, 'the new day written');
      });
    });
});

describe('the touch screen', () => {
  test('walks the doctor while a hold button is held, and stops when it is let go', async () => {
    await withGame(async ({ page }) => {
      await click(page, 'BEGIN NEW PRACTICE');
      await click(page, 'START FIRST ROUND');
      await click(page, 'CLOSE');
      await until(async () => !shows(await dump(page), 'CLOSE'), 'the notice to close');
      const start = (await dump(page)).scene.doctor;

      const [x, y, w, h] = await controlWithText(page, '\u25c0');
      const [px, py] = await pagePoint(page, x + w / 2, y + h / 2);
      await page.touchscreen.touchStart(px, py);
      const moving = await until(async () => {
        const d = (await dump(page)).scene.doctor;
        return d[0] < start[0] - 40 && d;
      }, 'the doctor to walk left');
      assert.equal(moving[1], start[1]);
      await page.touchscreen.touchEnd();
      const stopped = await settledDoctor(page);
      await new Promise((r) => setTimeout(r, 400));
      assert.deepEqual((await dump(page)).scene.doctor, stopped);

      // The up button moves the doctor up the street's band.
      const [ux, uy, uw, uh] = await controlWithText(page, '\u25b2');
      const [upx, upy] = await pagePoint(page, ux + uw / 2, uy + uh / 2);
      await page.touchscreen.touchStart(upx, upy);
      await until(async () => (await dump(page)).scene.doctor[1] < stopped[1] - 10,
        'the doctor to walk up');
      await page.touchscreen.touchEnd();
    });
  });
});

describe('a hidden page', () => {
  // Hidden as the browser hides a tab: no animation frames and a visibilityState of "hidden";
  // shown again, the held animation frame runs.
  const setHidden = (page, hidden) => page.evaluate((h) => {
    if (h) {
      window.heldFrames = [];
      window.nativeAnimationFrame = window.requestAnimationFrame;
      window.requestAnimationFrame = (f) => window.heldFrames.push(f);
    } else {
      window.requestAnimationFrame = window.nativeAnimationFrame;
      window.heldFrames.forEach((f) => window.requestAnimationFrame(f));
    }
    Object.defineProperty(document, 'visibilityState',
      { configurable: true, get: () => (h ? 'hidden' : 'visible') });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
  const stats = (page) => page.evaluate(() => window.ravelmoor.frameStats());

  test('steps the game from a timer, which stops once the page shows again', async () => {
    await withGame(async ({ page }) => {
      assert.equal((await stats(page)).timer_frames, 0);
      await setHidden(page, true);
      const hidden = await stats(page);
      // With no animation frames the game's frames go on, each of the timer's one of them.
      const stepped = await until(async () => {
        const s = await stats(page);
        return s.timer_frames >= 3 && s;
      }, 'the timer\'s frames');
      assert.ok(stepped.frames >= hidden.frames + stepped.timer_frames, JSON.stringify(stepped));

      await setHidden(page, false);
      const shown = await stats(page);
      // Several of the timer's periods (it asks for four a second): the animation frames go on,
      // the timer's do not.
      await new Promise((r) => setTimeout(r, 1500));
      const later = await stats(page);
      assert.equal(later.timer_frames, shown.timer_frames);
      assert.ok(later.frames > shown.frames + 10, `${shown.frames} then ${later.frames}`);
    });
  });
});

describe('the browser sign-in', () => {
  const check = (page) => page.evaluate(() => window.ravelmoor.accountCheck());
  const states = (answer) => answer.events.map((e) => e.state || ('failed: ' + e.failed));

  test('signed out, the check reports that a session is required', async () => {
    await withGame(async ({ page, refusals }) => {
      await check(page);
      const answer = await until(async () => {
        const a = await check(page);
        return a.events.some((e) => e.state !== 'requesting') && a;
      }, 'the sign-in check');
      assert.deepEqual(states(answer), ['requesting', 'session_required']);
      assert.equal(answer.linked, false);
      assert.equal(answer.uses_browser_session, false);
      // The game's own client (its lobby session's) found nobody either.
      const game = await until(async () => (await check(page)).game_client, 'the game\'s client');
      assert.equal(game.linked, false);
      assert.ok(refusals.includes(SIGNED_OUT));
    });
  });

  test('signed in on /login, the client adopts that account', async () => {
    const chromium = await launchBrowser();
    try {
      const page = await chromium.browser.newPage();
      const requests = [];
      page.on('request', (r) => requests.push(r.url()));
      await page.goto(site.origin + '/login?next=' + encodeURIComponent('/play/ravelmoor/'));
      await page.type('input[name=username]', 'briar_doctor');
      await page.type('input[name=display_name]', 'Briar Doctor');
      await page.type('input[name=password]', 'lantern-and-beak');
      await Promise.all([page.waitForNavigation(), page.click('button[type=submit]')]);
      assert.equal(new URL(page.url()).pathname, '/play/ravelmoor/');
      await waitForGame(page);

      await check(page);
      const answer = await until(async () => {
        const a = await check(page);
        return a.events.some((e) => e.state !== 'requesting') && a;
      }, 'the sign-in check');
      assert.deepEqual(states(answer), ['requesting', 'linked']);
      assert.equal(answer.linked, true);
      assert.equal(answer.uses_browser_session, true);
      assert.equal(answer.account.username, 'briar_doctor');
      assert.equal(answer.events[1].payload.account.username, 'briar_doctor');
      // The game's own client adopted the same account.
      const game = await until(async () => {
        const g = (await check(page)).game_client;
        return g && g.linked && g;
      }, 'the game\'s client to link');
      assert.equal(game.uses_browser_session, true);
      assert.equal(game.account.username, 'briar_doctor');
      assert.deepEqual(foreignRequests(requests, site.origin), []);
    } finally {
      await chromium.close();
    }
  });
});
