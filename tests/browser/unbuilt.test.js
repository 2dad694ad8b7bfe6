'use strict';
// Rooms and routes this build does not have yet: every sidebar entry, every
// launcher tile and the buttons of missing features open either their room
// or the one placeholder room, never Home by surprise, and the page asks no
// route that the program lacks.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { App } = require('./rig');

let app;
const replies = [];
before(async () => {
  app = await App.start({
    open: false,
    prepare(a) { fs.writeFileSync(path.join(a.data.linux, 'settings.json'), JSON.stringify({ configured: true })); },
  });
  app.page.on('response', (r) => {
    const u = new URL(r.url());
    if (u.pathname.startsWith('/api/')) replies.push({ path: u.pathname, status: r.status() });
  });
  await app.open('home');
  await app.waitJobsEnded();
});
after(async () => { if (app) await app.close(); });

const PLACEHOLDER = 'Not in this version yet';

// What a click shows: the header's title and whether it is the placeholder.
// A room that reads before it draws (Activity) is given a moment.
async function shown() {
  await app.page.waitForFunction(() => S.room === 'home' || (document.querySelector('#head h1') || {}).textContent !== 'Home', null, { timeout: 3000 })
    .catch(() => {});
  return app.page.evaluate(() => ({
    room: S.room,
    title: document.querySelector('#head h1') ? document.querySelector('#head h1').textContent : '',
    placeholder: (document.querySelector('#view .placeholder h2') || {}).textContent || '',
  }));
}

test('every sidebar entry opens its own room or the placeholder', async () => {
  const page = app.page;
  const entries = await page.locator('#nav .navi').evaluateAll((els) => els.map((e) => [e.dataset.go, e.textContent]));
  // The entries whose room is not built, with the placeholder's title.
  const unbuilt = {};
  for (const [id] of entries) {
    await page.click('#nav [data-go="' + id + '"]');
    const s = await shown();
    assert.equal(s.room, id);
    if (unbuilt[id]) {
      assert.deepEqual([s.title, s.placeholder], [unbuilt[id], PLACEHOLDER], id);
      await app.screenshot('unbuilt-placeholder-' + id);
    } else {
      assert.equal(s.placeholder, '', id + ' is built');
      if (id !== 'home') assert.notEqual(s.title, 'Home', id + ' drew Home');
    }
    // A room that scans as it opens redraws the sidebar while its job runs.
    if (id === 'move') await app.waitJobsEnded();
  }
  assert.deepEqual(app.faults, []);
});

test('every launcher tile opens its room or the placeholder, never Home', async () => {
  const page = app.page;
  const tileOf = (title) => page.locator('#hmGrid .tile').filter({ has: page.getByText(title, { exact: true }) });
  await page.click('#nav [data-go="home"]');
  await page.waitForSelector('#hmGrid');
  const tiles = await page.locator('#hmGrid .tile b').allTextContents();
  // Tile, the room it opens, and the placeholder's title when that room is not built.
  const cases = [
    ['Check-up', 'checkup'], ['Free up space', 'goal'], ['PDF & photo tools', 'tools', 'PDF & photo tools'],
    ['Library', 'library'], ['Screenshots', 'screenshots'], ['Move folders', 'move'],
    ['App updates', 'updates'], ['Startup apps', 'startup'], ['Monitor', 'monitor'],
    ['Clean up', 'junk'], ['Duplicates', 'duplicates'], ['Similar photos', 'similar'], ['WhatsApp & Telegram', 'chatmedia'], ['Apps', 'apps'],
    ['App leftovers', 'leftovers'], ['AI models', 'aimodels'], ['Cloud cleanup', 'cloud'], ['Compress folders', 'compress'], ['Activity', 'activity'],
    ['Settings', 'settings'],
  ];
  assert.deepEqual(cases.map((c) => c[0]).sort(), [...tiles].sort());
  for (const [tile, room, placeholder] of cases) {
    await page.click('#nav [data-go="home"]');
    await tileOf(tile).click();
    const s = await shown();
    assert.equal(s.room, room, tile);
    if (placeholder) assert.deepEqual([s.title, s.placeholder], [placeholder, PLACEHOLDER], tile);
    else assert.deepEqual([s.title !== 'Home', s.placeholder], [true, ''], tile);
  }
  // The Check-up's status line reads as before any run; the Library's asks
  // for the index; the startup apps' comes from their list.
  await page.click('#nav [data-go="home"]');
  const line = (t) => tileOf(t).locator('.tileSt').textContent();
  assert.deepEqual([await line('Check-up'), await line('Library')], ['Not checked yet', 'Build the index']);
  await page.waitForFunction(() => !/^Checking/.test(document.querySelector('#hmGrid [data-tile="startup"] .tileSt').textContent));
  assert.match(await line('Startup apps'), /^(None start|1 starts|\d+ start) with Windows$/);
  assert.deepEqual(app.faults, []);
});

test('the usage switch and the update buttons reach their routes', async () => {
  const page = app.page;
  const toasted = (text) => page.waitForFunction((t) => document.querySelector('#toasts').textContent.includes(t), text, { timeout: 15000 });
  await page.click('#nav [data-go="settings"]');
  assert.equal(await page.isChecked('#syUsage'), true);
  await page.click('#syUsage');
  await toasted('This PC is no longer counted.');
  assert.equal((await shown()).placeholder, '');
  assert.equal(await page.isChecked('#syUsage'), false);
  assert.equal((await app.api('/api/settings')).usageCount, false);
  await page.click('#syUsage');
  await toasted('This PC is counted as one anonymous user.');
  // "Check now", as when the state says updates are configured: this build
  // has no feed, and the program says so.
  app.expectHttpError(/^\/api\/update\/check$/);
  await page.evaluate(() => { S.state.update = { configured: true, checked: '0001-01-01T00:00:00Z' }; go('settings'); });
  await page.click('#syCheckNow');
  await toasted('updates are not configured in this build');
  assert.equal((await shown()).placeholder, '');
  await page.evaluate(async () => { await refreshState(); go('home'); });
  const asked = replies.map((r) => r.path);
  for (const p of ['/api/usage/settings', '/api/update/check']) assert.ok(asked.includes(p), p + ' was not asked');
});

test('the page asked no route that the program does not have', () => {
  assert.ok(replies.length > 20, 'the page was used');
  assert.deepEqual(replies.filter((r) => r.status === 404), []);
  assert.deepEqual(app.faults, []);
});
