// The page's sound: silent until the player's first click (browsers allow no sound before one),
// then Web Audio runs, the button's cue is heard and the title's music plays.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import {
  click, dump, launchBrowser, openGame, startDevsite, until,
} from './page_support.mjs';

let site;
before(async () => { site = await startDevsite(); });
after(async () => { await site.stop(); });

const audioState = (page) => page.evaluate(() => window.ravelmoor.audio());

test('sound starts on the first click and the click is heard', async () => {
  const chromium = await launchBrowser();
  try {
    const { page, errors } = await openGame(chromium.browser, site.pageUrl);
    const before = await audioState(page);
    assert.equal(before.state, 'not started');
    assert.equal(before.music, '');

    await click(page, 'BEGIN NEW PRACTICE');
    const heard = await until(async () => {
      const a = await audioState(page);
      return a.state === 'running' && a.cues.some((c) => c.cue === 'click' && c.heard) && a;
    }, 'the click to be heard in a running audio context');
    // The press itself was the one cue asked for.
    assert.deepEqual(heard.cues.map((c) => c.cue), ['click']);
    // The game's own record agrees (the automation dump's list since the last dump).
    assert.deepEqual((await dump(page)).cues, ['click']);
    // The tutorial's introduction has the night's air, as the title has.
    await until(async () => (await audioState(page)).music === 'night_theme',
      'the night theme to play');
    assert.deepEqual(errors, []);
  } finally {
    await chromium.close();
  }
});
