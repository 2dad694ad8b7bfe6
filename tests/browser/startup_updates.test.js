'use strict';
// The Startup apps and App updates rooms against the real program, which runs
// in a private copy of the test prefix: startup entries are Run values put
// into its registry, and winget is the fake program on its search path,
// first missing, then listing three upgrades, then failing every update.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { App } = require('./rig');

const RUN = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run';
const NO_WINGET = 'Windows Package Manager (winget) isn\'t installed. Get “App Installer” from the Microsoft Store.';
const MARKUP = '<i>Zed</i> Editor';

// winget's table of upgrades, columns at 0, 16, 36, 46 and 56.
function table() {
  const line = (...cells) => cells.map((c, i) => (i < 4 ? c.padEnd([16, 20, 10, 10][i]) : c)).join('');
  const head = line('Name', 'Id', 'Version', 'Available', 'Source') + '\r\n' + '-'.repeat(62) + '\r\n';
  return head + line('Git', 'Git.Git', '2.42.0', '2.43.0', 'winget') + '\r\n' +
    line('<b>Paint</b>', 'dotPDN.PaintDotNet', '5.0', '5.1', 'winget') + '\r\n' +
    '2 upgrades available.\r\n\r\n' +
    'The following packages have an upgrade available, but require explicit targeting for upgrade:\r\n' +
    head + line('Node.js', 'OpenJS.NodeJS', '20.1.0', '22.0.0', '') + '\r\n';
}

let app, bin;
before(async () => {
  app = await App.start({
    privatePrefix: true,
    open: false,
    // winget is looked for on the search path: a folder that has none yet.
    env: { WINEPATH: 'C:\\vq-bin' },
    prepare(a) {
      bin = path.join(a.prefix, 'drive_c', 'vq-bin');
      fs.mkdirSync(bin);
      const users = path.join(a.prefix, 'drive_c', 'users');
      const user = fs.readdirSync(users).filter((u) => u !== 'Public').sort()[0];
      fs.rmSync(path.join(users, user, 'AppData', 'Roaming', 'Microsoft', 'Windows', 'Start Menu', 'Programs', 'Startup'), { recursive: true, force: true });
      fs.rmSync(path.join(a.prefix, 'drive_c', 'ProgramData', 'Microsoft', 'Windows', 'Start Menu', 'Programs', 'StartUp'), { recursive: true, force: true });
      for (const key of [RUN, 'HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run', 'HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run']) {
        a.wine('reg', 'delete', key, '/va', '/f');
      }
      for (const [name, command] of [['Realtek Audio Console', 'C:\\Apps\\RtkUWP.exe'], ['Notes', '"C:\\Notes\\notes.exe" /min'], [MARKUP, 'C:\\Zed\\zed.exe']]) {
        assert.equal(a.wine('reg', 'add', RUN, '/v', name, '/d', command, '/f').code, 0, name);
      }
      fs.writeFileSync(path.join(a.data.linux, 'settings.json'), JSON.stringify({ configured: true }));
    },
  });
  await app.open('home');
  await app.waitJobsEnded();
});
after(async () => { if (app) await app.close(); });

// The fake winget prints the table for every run: a listing, and the upgrade
// of one app, which ends with the given exit code after a pause.
function fakeWinget(exit, pauseMs) {
  fs.copyFileSync(path.join(app.prefix, 'drive_c', 'vq-fakes', 'fake.exe'), path.join(bin, 'winget.exe'));
  const out = table().replace(/\r/g, '\\r').replace(/\n/g, '\\n');
  fs.writeFileSync(path.join(bin, 'winget.fake'), 'record C:\\vq-bin\\runs.txt\nsleep ' + pauseMs + '\nout ' + out + '\nexit ' + exit + '\n');
}

const sent = (route) => app.apiRequests(route).map((r) => JSON.parse(r.body));
const switchOf = (name) => app.page.getByRole('switch', { name: 'Start ' + name + ' with Windows', exact: true });
// The names in the first card (entries with a switch) or the second (kept on).
const rowNames = (card) => app.page.locator('.stList').nth(card).locator('.stMain b').allTextContents();

async function until(what, fn, timeout = 60000) {
  const deadline = Date.now() + timeout;
  while (!(await fn())) {
    if (Date.now() > deadline) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 100));
  }
}

test('Startup apps lists the entries, keeps the driver\'s on, and turns one off', async () => {
  const page = app.page;
  await page.evaluate(() => go('startup'));
  await page.waitForSelector('.stTop');
  assert.equal(await page.locator('.stTop > span').textContent(), '3 apps start with Windows · 3 turned on');
  // In the order of their names in lower case, character codes compared.
  assert.deepEqual(await rowNames(0), [MARKUP, 'Notes']);
  assert.equal(await page.locator('#view h3.secT').textContent(), 'Kept on by Velmarind');
  const kept = page.locator('.stList').nth(1).locator('.stRow');
  assert.equal(await kept.count(), 1);
  assert.equal(await kept.locator('b').textContent(), 'Realtek Audio Console');
  assert.equal(await kept.locator('.stRight').textContent(), 'Kept onSound, graphics or touchpad driver');
  assert.equal(await kept.locator('input').count(), 0, 'a kept entry has no switch');
  assert.equal(await page.locator('.stList i').count(), 0, 'a name is drawn as markup');
  await app.screenshot('startup');

  await switchOf('Notes').click();
  await page.locator('#toasts .toast.ok', { hasText: 'Notes won’t start with Windows' }).waitFor({ timeout: 30000 });
  assert.deepEqual(sent('/api/startup/set'), [{ id: 'hkcu-run:Notes', enabled: false }]);
  const notes = (await app.api('/api/startup/list')).items.find((r) => r.name === 'Notes');
  assert.equal(notes.enabled, false);
  assert.equal(await page.locator('.stTop > span').textContent(), '3 apps start with Windows · 2 turned on');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.stid), 'hkcu-run:Notes', 'the focus stays on the switch');

  // The filters: turned off, turned on (the kept entry is on).
  const cases = [['Off', ['Notes'], 0], ['On', [MARKUP], 1], ['All', [MARKUP, 'Notes'], 1]];
  for (const [filter, free, keptRows] of cases) {
    await page.click('[data-stfilter] >> text=' + filter);
    assert.deepEqual(await rowNames(0), free, filter);
    assert.equal(await page.locator('.stList').nth(1).locator('.stRow').count(), keptRows, filter);
  }
  assert.deepEqual(app.faults, []);
});

test('a switch whose entry is gone goes back and says why', async () => {
  const page = app.page;
  app.expectHttpError(/^\/api\/startup\/set$/);
  assert.equal(app.wine('reg', 'delete', RUN, '/v', MARKUP, '/f').code, 0);
  await switchOf(MARKUP).click();
  await page.locator('#toasts .toast.bad', { hasText: 'that startup item is gone. Refresh the list and try again' }).waitFor({ timeout: 30000 });
  await page.waitForFunction(() => !document.querySelector('[data-stid][aria-busy]'));
  assert.equal(await switchOf(MARKUP).isChecked(), true);
  assert.deepEqual(app.faults, []);
});

test('App updates: no winget, then three upgrades listed, one updated', async () => {
  const page = app.page;
  await page.evaluate(() => go('updates'));
  await page.locator('#view h2', { hasText: 'Updates aren’t available on this PC' }).waitFor({ timeout: 60000 });
  assert.equal(await page.locator('#view .empty p').textContent(), NO_WINGET);

  fakeWinget(0, 0);
  await page.click('#upRefresh');
  await page.waitForSelector('.upRow', { timeout: 60000 });
  assert.ok(app.apiRequests('/api/updates/list').some((r) => new URL(r.url).search === '?refresh=1'));
  assert.equal(await page.locator('.upSummary b').textContent(), '3 updates available');
  assert.deepEqual(await page.locator('.upMain b').allTextContents(), ['Git', '<b>Paint</b>', 'Node.js']);
  assert.deepEqual(await page.locator('.upVer').allTextContents(), ['2.42.0 → 2.43.0', '5.0 → 5.1', '20.1.0 → 22.0.0']);
  assert.deepEqual(await page.locator('.upRow').evaluateAll((rows) => rows.map((r) => !!r.querySelector('.upPinned'))), [false, false, true]);
  assert.deepEqual(await page.locator('.upSource').allTextContents(), ['winget', 'winget', 'winget']);
  assert.equal(await page.locator('.upBar .abSum').textContent(), 'Tick apps to update them');
  await app.screenshot('updates');

  const lists = app.apiRequests('/api/updates/list').length;
  await page.click('[data-upone="Git.Git"]');
  await page.locator('#toasts .toast.ok', { hasText: 'Updated 1 app' }).waitFor({ timeout: 60000 });
  assert.deepEqual(sent('/api/updates/run'), [{ ids: ['Git.Git'] }]);
  const runs = fs.readFileSync(path.join(bin, 'runs.txt'), 'utf8').split(/\r?\n/);
  assert.ok(runs.includes('upgrade') && runs.includes('Git.Git'), 'winget was asked to upgrade Git.Git');
  // The listing is asked for again, afresh.
  await until('the listing', () => app.apiRequests('/api/updates/list').slice(lists).some((r) => new URL(r.url).search === '?refresh=1'));
  assert.deepEqual(app.faults, []);
});

test('updating the selection shows its progress, and the apps that failed in a sheet', async () => {
  const page = app.page;
  fakeWinget(1, 1500);
  await page.waitForSelector('#upAll');
  await page.click('#upAll');
  assert.equal(await page.locator('.upBar .abSum').textContent(), '3 selected');
  assert.equal(await page.locator('#upAll').textContent(), 'Clear selection');
  await page.click('#upRun');
  // "Updating X of 3…" while the job runs, from its counts.
  const seen = new Set();
  await until('the sheet of failures', async () => {
    const text = await page.locator('#upRun').textContent().catch(() => '');
    if (/^Updating/.test(text)) seen.add(text);
    return (await page.locator('#modal:not([hidden]) h2').count()) > 0;
  });
  assert.ok(seen.size >= 2, 'the button followed the job: ' + [...seen].join(', '));
  for (const t of seen) assert.match(t, /^Updating [123] of 3…$/);
  assert.equal(await page.locator('#modal h2').textContent(), '3 apps didn’t update');
  assert.deepEqual(await page.locator('#modal .upFail b').allTextContents(), ['Git', '<b>Paint</b>', 'Node.js']);
  await page.click('#upFailOk');
  // The apps that failed stay ticked.
  await page.waitForFunction(() => /^Update selected \(3\)$/.test((document.getElementById('upRun') || {}).textContent || ''), null, { timeout: 60000 });
  assert.deepEqual(app.faults, []);
});
