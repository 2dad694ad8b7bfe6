'use strict';
// Background care against the real program: Home shows the drive-health
// strip (disk records from the test switch, names escaped) and the Space
// Guardian strip (a drive that lost much free space since a recorded point),
// each row dismissed in place; Settings' "Runs by itself" group has the two
// switches, a line per task and "Run now", which starts the task's job and
// reads the lines again when it ends; the guardian's field switches it off.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { App } = require('./rig');

const EVIL = '<img src="x" onerror="window.__pwned=1">';
const DISKS = [
  { name: 'Disk ' + EVIL, media: 'SSD', bus: 'NVMe', health: 'Unhealthy', size: 512110190592 },
  { name: 'Disk B', media: 'HDD', bus: 'SATA', health: 'Healthy', size: 1000204886016, wear: 95 },
];

let app;
before(async () => {
  app = await App.start({
    open: false,
    env: { VELMARIND_FAKE_DISKS: JSON.stringify(DISKS) },
    prepare(a) {
      fs.writeFileSync(path.join(a.data.linux, 'settings.json'), JSON.stringify({ configured: true }));
      // A day and a bit ago the system drive had a petabyte free.
      const t = Math.floor(Date.now() / 1000) - 30 * 3600;
      fs.writeFileSync(path.join(a.data.linux, 'freespace.json'), JSON.stringify({ 'C:\\': [{ t, free: 2 ** 50, total: 2 ** 50 }] }));
    },
  });
  await app.open('home');
  await app.waitJobsEnded();
});
after(async () => { if (app) await app.close(); });

const sent = (route) => app.apiRequests(route).map((r) => JSON.parse(r.body));
const noMarkupRan = () => app.page.evaluate(() => document.querySelectorAll('img[src="x"]').length + (window.__pwned ? 1 : 0));

test('Home shows the drive-health strip and the Space Guardian strip, and each row can be put away', async () => {
  const page = app.page;
  await page.evaluate(() => go('home'));
  const drives = page.locator('#view .dwStrip');
  await drives.waitFor();
  assert.deepEqual(await drives.locator('.dwRow b').allTextContents(), [
    'Disk ' + EVIL + ' may be failing. Copy your important files to another drive now.',
    'Disk B is close to the end of its life. Keep a backup of your important files.',
  ]);
  assert.match(await drives.locator('.dwRow').first().getAttribute('class'), /\bbad\b/);
  assert.match(await drives.locator('.dwRow').nth(1).textContent(), /It has used 95% of its rated life\. This comes from the drive’s own health report\./);

  const guard = page.locator('#view .gdStrip');
  await guard.waitFor();
  assert.equal(await guard.locator('.gdHead b').textContent(), 'Space Guardian');
  assert.equal(await guard.locator('.gdHead .muted').textContent(), 'Watching Downloads, Desktop, Documents, Videos and your drives');
  const row = guard.locator('.gdRow');
  assert.equal(await row.count(), 1);
  assert.match(await row.locator('.gdMain b').textContent(), /^C: lost .+ of free space in the last 31 hours \(.+ left\)$/);
  assert.equal(await row.locator('.gdMain .muted').textContent(), 'Something is writing a lot. The Space map shows what.');
  assert.equal(await row.locator('[data-gdopen]').textContent(), 'Open Space map');
  assert.equal(await noMarkupRan(), 0);
  await app.screenshot('care-home-strips');

  await drives.locator('.dwRow').first().locator('[data-dwlater]').click();
  await page.waitForFunction(() => document.querySelectorAll('#view .dwRow').length === 1);
  const key = sent('/api/drivewarn/dismiss')[0].key;
  assert.equal(key, 'disk ' + EVIL.toLowerCase());
  assert.deepEqual((await app.api('/api/drivewarn')).warnings.map((w) => w.name), ['Disk B']);

  const grew = Number(await row.getAttribute('data-gdgrew'));
  await row.locator('[data-gddismiss]').click();
  await page.waitForSelector('#view .gdStrip', { state: 'detached' });
  assert.deepEqual(sent('/api/guardian/dismiss'), [{ key: 'drive:C:\\', grew }]);
  assert.deepEqual((await app.api('/api/guardian')).alerts, []);
  assert.deepEqual(app.faults, []);
});

test('Runs by itself: the switches, a line per task, and Run now starts the task', async () => {
  const page = app.page;
  await page.evaluate(() => go('settings'));
  await page.waitForSelector('#syAutoChecks');
  const card = page.locator('.syCard', { has: page.locator('h3', { hasText: 'Runs by itself' }) });
  assert.equal(await card.locator('#syAutoChecks').isChecked(), true);
  assert.equal(await card.locator('#syAutoIndex').isChecked(), true);
  // The undo row first, the guardian's field after it, then the care rows.
  const labels = await card.locator('#autoSlot .syRow .syL b').allTextContents();
  assert.deepEqual(labels.slice(0, 7), ['Keep removed files for 7 days (Undo)',
    'Space Guardian: tell me when a folder grows more than', 'Check-up and screenshots', 'File index',
    'Check-up', 'Screenshots', 'File index']);
  assert.equal(await page.inputValue('#syGuardMB'), '2048');
  const line = card.locator('[data-auto-line="screenshots"]');
  await page.waitForFunction(() => !document.querySelector('[data-auto-line="screenshots"]').textContent.startsWith('…'));
  assert.match(await line.textContent(), /^not run yet · /);

  await card.locator('[data-auto-run="screenshots"]').click();
  await page.waitForFunction(() => /^last run just now · next on /.test(document.querySelector('[data-auto-line="screenshots"]').textContent), null, { timeout: 120000 })
    .catch(async (e) => { throw new Error(e.message + '; the line: ' + await line.textContent() + '; ' + JSON.stringify(await app.api('/api/auto/status'))); });
  assert.deepEqual(sent('/api/auto/run'), [{ task: 'screenshots' }]);
  const status = await app.api('/api/auto/status');
  assert.equal(status.tasks.screenshots.running, false);
  assert.ok(status.tasks.screenshots.last, JSON.stringify(status));
  assert.equal(await card.locator('[data-auto-run="screenshots"]').isDisabled(), false);
  await app.screenshot('care-settings');

  // A switch sends both values, and its task's line says it is off.
  await card.locator('#syAutoChecks').setChecked(false);
  await page.waitForFunction(() => document.querySelector('[data-auto-line="checkup"]').textContent.endsWith('not run by itself (turned off)'));
  assert.deepEqual(sent('/api/auto/settings'), [{ autoChecks: false, autoIndex: true }]);
  assert.equal(await page.evaluate(() => S.state.settings.autoChecks), false);

  await page.fill('#syGuardMB', '0');
  await page.dispatchEvent('#syGuardMB', 'change');
  await page.locator('#toasts .toast', { hasText: 'Space Guardian is off.' }).waitFor();
  assert.equal((await app.api('/api/guardian')).mb, 0);
  assert.deepEqual(app.faults, []);
});

test('Home notes under the check-up card that it runs by itself', async () => {
  const page = app.page;
  await app.api('/api/auto/settings', { autoChecks: true });
  await page.evaluate(async () => { await refreshState(); dropGet('/api/auto/status'); go('home'); });
  const note = page.locator('#autoNote');
  await note.waitFor();
  assert.equal(await note.textContent(), 'Runs by itself when your PC is idle · not run yet');
  assert.deepEqual(app.faults, []);
});

test('the check-up page says under its score that it runs by itself', async () => {
  const page = app.page;
  await page.evaluate(async () => {
    await refreshState();
    dropGet('/api/auto/status');
    chkS.last = { score: 90, grade: 'Great', checked: new Date().toISOString(), items: [] };
    go('checkup');
  });
  const line = page.locator('.chkScore .chkSum .autoLine');
  await line.waitFor();
  assert.equal(await line.textContent(), 'Runs by itself when your PC is idle · not run yet');
  await page.evaluate(() => { chkS.last = undefined; go('home'); });
  assert.deepEqual(app.faults, []);
});

test('the Library shows the banner while the index task runs and draws itself again once the index answers', async () => {
  const page = app.page;
  let ready = false;
  let status = null;
  await page.route('**/api/auto/status', async (route) => {
    const real = await (await route.fetch()).json();
    status = real;
    real.tasks.index = Object.assign({}, real.tasks.index, { running: !ready });
    await route.fulfill({ contentType: 'application/json', body: JSON.stringify(real) });
  });
  await page.route('**/api/library?cat=image', async (route) => {
    const real = await (await route.fetch()).json();
    real.ready = ready;
    await route.fulfill({ contentType: 'application/json', body: JSON.stringify(real) });
  });
  try {
    await page.evaluate(async () => { await refreshState(); go('library'); });
    const banner = page.locator('#view #autoLibBanner');
    await banner.waitFor();
    assert.ok(status && status.tasks, 'the status was read');
    assert.equal(await banner.textContent(), 'The index is being built in the background — this page fills in by itself');
    assert.equal(await page.locator('#view > .card').first().getAttribute('id'), 'autoLibBanner');
    ready = true;
    await banner.waitFor({ state: 'detached', timeout: 15000 });
    assert.equal(await page.locator('#view #libRoom').count(), 1);
  } finally {
    await page.unroute('**/api/auto/status');
    await page.unroute('**/api/library?cat=image');
    await page.evaluate(() => go('home'));
  }
  assert.deepEqual(app.faults, []);
});
