// The page on its manual clock ("?automation"): the native end-to-end test's first day, in the
// same automation words and with the same texts, through window.ravelmoor.automation.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import {
  command, foreignRequests, launchBrowser, openGame, shows, showsContaining, startDevsite,
} from './page_support.mjs';

let site;
before(async () => { site = await startDevsite(); });
after(async () => { await site.stop(); });

test('a first day in automation words, as the native game plays it', async () => {
  const chromium = await launchBrowser();
  try {
    const { page, requests, errors } = await openGame(chromium.browser,
      site.pageUrl + '?automation');
    const ok = async (line) => {
      const answer = await command(page, line);
      assert.equal(answer.ok, true, `${line}: ${JSON.stringify(answer)}`);
      return answer;
    };
    const dump = () => ok('dump');
    const screen = async () => (await dump()).scene.screen;
    const hold = async (action, seconds) => {
      await ok(`action ${action} down`);
      await ok(`seconds ${seconds}`);
      await ok(`action ${action} up`);
    };

    // Nothing moves unless a command steps the clock.
    const first = await dump();
    await new Promise((r) => setTimeout(r, 300));
    assert.equal((await dump()).frame, first.frame);
    assert.equal(first.scene.screen, 'title');
    assert.ok(shows(first, 'BEGIN NEW PRACTICE'));
    assert.ok(!shows(first, 'CONTINUE LEDGER'));

    await ok('press BEGIN NEW PRACTICE');
    assert.equal(await screen(), 'tutorial_intro');
    await ok('press START FIRST ROUND');
    assert.equal(await screen(), 'town');
    assert.ok(shows(await dump(),
      'Walk to Briar Lane first. The gold marker identifies your guided patient.'));
    await ok('press CLOSE');

    await hold('move_up', 0.5);
    await hold('move_left', 1.3);
    const street = await dump();
    assert.equal(street.scene.nearby_house, 0, JSON.stringify(street.scene.doctor));
    assert.ok(showsContaining(street, 'Briar Lane \u2022 Mara Bell \u2022 '));
    assert.ok(shows(street, 'ENTER BRIAR LANE'));
    await ok('action interact tap');
    assert.equal(await screen(), 'patient');
    assert.ok(shows(await dump(), 'GUIDED PATIENT \u2014 MARA BELL'));

    await ok('press BEGIN EXAMINATION');
    await ok('press Black Swell');
    await ok('press Willow Tonic');
    const chosen = (await dump()).scene;
    assert.equal(chosen.selected_diagnosis, 'Black Swell');
    assert.equal(chosen.selected_treatment, 'Willow Tonic');
    await ok('press GIVE TREATMENT');
    assert.ok(shows(await dump(), 'TODAY\'S DECISION IS RECORDED'));

    await ok('press BACK TO TOWN');
    assert.ok(shows(await dump(), 'TREATED TODAY'));
    await ok('press END DAY');
    assert.ok(showsContaining(await dump(), '3 patients still need a decision.'));
    await ok('press END DAY ANYWAY');
    const report = await dump();
    assert.equal(report.scene.screen, 'report');
    assert.ok(shows(report, 'MORNING REPORT \u2014 DAY 2'));
    assert.ok(shows(report, '\u2022 Mara Bell recovered.'));

    await ok('press BEGIN ROUNDS');
    const town = (await dump()).scene;
    assert.equal(town.screen, 'town');
    assert.equal(town.practice.day, 2);
    // The doctor is back where the night was ended, beside Briar Lane.
    assert.deepEqual(town.doctor, street.scene.doctor);
    const saved = JSON.parse(await page.evaluate(
      () => window.ravelmoor.readUserFile('ravelmoor_save.json')));
    assert.equal(saved.day, 2);

    // A command the automation does not know is refused, not fatal.
    const refused = await command(page, 'fly to the moon');
    assert.equal(refused.ok, false);
    assert.deepEqual(errors, []);
    assert.deepEqual(foreignRequests(requests, site.origin), []);
  } finally {
    await chromium.close();
  }
});
