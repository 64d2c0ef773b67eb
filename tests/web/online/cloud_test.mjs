// A browser player's practice goes to the cloud through the page bridge (the page's calls carry
// the site's sign-in, made through the TLS proxy), and native devices linked to the same account
// meet it: a device with progress of its own is asked which to keep, and taking the cloud's
// reloads with the browser's practice.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { tempDir } from '../page_support.mjs';
import {
  NativeGame, PageGame, approvePairing, cloudStatus, control, dump, hold, launchTrustingBrowser,
  pumpUntil, scene, screenshot, shows, signInAndOpen, startStack,
} from './stack_support.mjs';

let stack;
before(async () => { stack = await startStack(); });
after(async () => { await stack.stop(); });

const statusIs = (game, prefix) => async () => cloudStatus(await dump(game)).startsWith(prefix);

// Links the native game's account from the cloud save dialog, approving its code on the site.
async function linkFromDialog(game, username) {
  const before = await dump(game);
  if (!control(before, 'Title')) {
    const [x, y, w, h] = control(before, 'CloudSaveButton').rect;
    await game.ok(`click ${x + w / 2} ${y + h / 2}`);
  }
  await game.ok('press Link VANTREL account');
  const shown = await pumpUntil([game], async () => {
    const t = (control(await dump(game), 'Text') || {}).text || '';
    return t.startsWith('Approve account code ') && t;
  }, 'the pairing code');
  await approvePairing(shown.substring(21, shown.indexOf(' on the')), username);
  await game.ok('seconds 2');
}

test('the browser\'s practice reaches a native device of the same account', async () => {
  const chromium = await launchTrustingBrowser(stack.spki);
  const dir = tempDir('ravelmoor-cloud-');
  let device;
  try {
    const { page, errors } = await signInAndOpen(chromium.browser, 'carol');
    const browserGame = new PageGame(page);
    await pumpUntil([browserGame], statusIs(browserGame, 'Cloud save: ready'),
      'the page\'s cloud save to be ready', 30000);
    // A practice the browser has played into its second day: Mara Bell treated, the night over.
    await browserGame.ok('press BEGIN NEW PRACTICE');
    await browserGame.ok('press START FIRST ROUND');
    await browserGame.ok('press CLOSE');
    await hold(browserGame, 'move_up', 0.5);
    await hold(browserGame, 'move_left', 1.3);
    await browserGame.ok('action interact tap');
    for (const label of ['BEGIN EXAMINATION', 'Black Swell', 'Willow Tonic', 'GIVE TREATMENT',
      'BACK TO TOWN', 'END DAY', 'END DAY ANYWAY', 'BEGIN ROUNDS']) {
      await browserGame.ok('press ' + label);
    }
    await browserGame.ok('seconds 5');
    await pumpUntil([browserGame], statusIs(browserGame, 'Cloud save: backed up'),
      'the page\'s upload', 30000);
    const browserPractice = (await scene(browserGame)).practice;
    assert.equal(browserPractice.day, 2);
    const browserSave = await page.evaluate(
      () => window.ravelmoor.readUserFile('ravelmoor_save.json'));
    await screenshot(page, 'online-cloud-browser.png');
    assert.deepEqual(errors, []);

    // A device with guest progress of its own: a conflict, then the cloud's copy.
    const userDir = path.join(dir, 'device');
    fs.mkdirSync(userDir, { recursive: true });
    fs.writeFileSync(path.join(userDir, 'ravelmoor_save.json'), '{"note":"guest progress"}');
    device = new NativeGame(userDir);
    await device.ok('frames 3');
    await linkFromDialog(device, 'carol');
    await pumpUntil([device], statusIs(device, 'Cloud save: choose which progress to keep'),
      'the conflict');
    await device.ok('press Use cloud & reload');
    await device.ok('frames 2');
    assert.equal(cloudStatus(await dump(device)), 'Cloud save loaded');
    assert.ok(await shows(device, 'CONTINUE LEDGER'));
    // The device now holds the browser's save, byte for byte, and plays on from it.
    assert.equal(fs.readFileSync(path.join(userDir, 'ravelmoor_save.json'), 'utf8'), browserSave);
    await device.ok('press CONTINUE LEDGER');
    const nativePractice = (await scene(device)).practice;
    assert.equal(nativePractice.day, 2);
    assert.equal(nativePractice.coins, browserPractice.coins);
  } finally {
    await chromium.close();
    if (device) assert.equal(await device.stop(), 0, device.err);
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
