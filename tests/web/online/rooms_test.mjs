// A browser guest and a native host share one practice over the whole online road: the page
// signs in on the site's /login through the TLS proxy, joins the native host's invite-only room
// by its code through the panel, and plays over wss through the proxy to the room server.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { tempDir, until } from '../page_support.mjs';
import {
  NativeGame, PageGame, PROXY_ORIGIN, PROXY_PORT, approvePairing, dump, hold,
  launchTrustingBrowser, pumpUntil, room, scene, screenshot, shows, signInAndOpen, startStack,
  textStarting, texts,
} from './stack_support.mjs';

let stack;
before(async () => { stack = await startStack(); });
after(async () => { await stack.stop(); });

// The native game links its account: "Rooms" shows a code the player approves on the site.
async function linkNative(game, username) {
  await game.ok('press Rooms');
  const shown = await pumpUntil([game], () => textStarting(game, 'Link code: '), 'a link code');
  await approvePairing(shown.substring(11, shown.indexOf('.')), username);
  await pumpUntil([game], () => shows(game, 'Choose a public room, create one, or enter a ' +
    'friend\'s code.'), 'the native lobby');
}

test('a browser guest joins a native host by code and they share a practice', async () => {
  const host = new NativeGame(path.join(tempDir('ravelmoor-host-'), 'user'));
  const chromium = await launchTrustingBrowser(stack.spki);
  try {
    await linkNative(host, 'alice');
    await host.ok('press Invite only');
    await host.ok('press Create room');
    await pumpUntil([host], async () => (await room(host)).active, 'the host\'s room');
    const code = (await room(host)).room_code;
    assert.equal(code.length, 6);

    const { page, errors, requests } = await signInAndOpen(chromium.browser, 'bob');
    const guest = new PageGame(page);
    const both = [host, guest];
    // Signed in on the site, the page's lobby needs no pairing code.
    await guest.ok('press Rooms');
    await pumpUntil(both, () => shows(guest, 'Choose a public room, create one, or enter a ' +
      'friend\'s code.'), 'the page\'s lobby');
    await guest.ok('press Room code');
    await guest.ok('type ' + code);
    await guest.ok('key enter');
    await pumpUntil(both, async () => (await scene(guest)).screen === 'town' &&
      (await room(host)).players.length === 2, 'the guest in the host\'s town', 60000);
    const guestRoom = await room(guest);
    const hostRoom = await room(host);
    assert.equal(guestRoom.host, false);
    assert.equal(guestRoom.room_code, code);
    assert.deepEqual(hostRoom.players.map((p) => p.name), ['alice', 'bob']);
    assert.deepEqual(guestRoom.players, hostRoom.players);
    await guest.ok('press CLOSE');

    // The guest treats Mara Bell in Briar Lane; the host's practice takes the treatment.
    await hold(guest, 'move_up', 0.5);
    await hold(guest, 'move_left', 1.3);
    assert.equal((await scene(guest)).nearby_house, 0);
    await guest.ok('action interact tap');
    assert.equal((await scene(guest)).screen, 'patient');
    await guest.ok('press Black Swell');
    await guest.ok('press Willow Tonic');
    // A few frames of wall time past the room server's pace between a player's actions.
    let rounds = 0;
    await pumpUntil(both, () => ++rounds > 10, 'a few frames');
    await guest.ok('press GIVE TREATMENT');
    await pumpUntil(both, async () =>
      (await scene(host)).practice.patients[0].resolved_today, 'the host\'s practice to take it');
    const mara = (await scene(host)).practice.patients[0];
    assert.equal(mara.diagnosis, 'Black Swell');
    assert.ok(texts(await dump(host)).includes('bob'));
    await pumpUntil(both, () => shows(guest, 'TODAY\'S DECISION IS RECORDED'),
      'the guest\'s recorded decision');
    assert.equal((await scene(guest)).practice.coins, (await scene(host)).practice.coins);
    await guest.ok('press BACK TO TOWN');

    // The host's doctor walks; the guest's town shows it where the host stands.
    await hold(host, 'move_right', 0.6);
    const hostId = hostRoom.player_id;
    const hostDoctor = (await scene(host)).doctor;
    await pumpUntil(both, async () => JSON.stringify(
      ((await scene(guest)).online.doctors || {})[hostId]) === JSON.stringify(hostDoctor),
    'the host\'s doctor in the guest\'s town');
    // And the guest's doctor in the host's town.
    const guestId = guestRoom.player_id;
    await pumpUntil(both, async () => JSON.stringify(
      ((await scene(host)).online.doctors || {})[guestId]) ===
      JSON.stringify((await scene(guest)).doctor), 'the guest\'s doctor in the host\'s town');
    assert.ok(texts(await dump(guest)).includes('alice'));
    await screenshot(page, 'online-room-guest.png');
    await host.ok('screenshot ' + path.join(process.env.RAVELMOOR_WEB_OUTPUT || '/tmp',
      'online-room-host.png'));

    // The page stayed on the proxy's origin: its site calls and its room socket alike.
    assert.deepEqual(requests.filter((u) => !u.startsWith(PROXY_ORIGIN + '/') &&
      !u.startsWith('data:') && !u.startsWith(`wss://127.0.0.1:${PROXY_PORT}/`)), []);
    assert.deepEqual(errors, []);
    // The room's socket went through the proxy: the upgrade it logs once the page is gone.
    await page.close();
    const accessLog = path.join(stack.state, 'proxy/logs/access.log');
    await until(() => fs.existsSync(accessLog) &&
      fs.readFileSync(accessLog, 'utf8').includes('"GET /ravelmoor/ws HTTP/1.1" 101'),
    'the proxy\'s log of the room socket');
  } finally {
    await chromium.close();
    assert.equal(await host.stop(), 0, host.err);
  }
});
