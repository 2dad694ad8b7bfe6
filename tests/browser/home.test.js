'use strict';
// Home against the real program with a fresh data folder: the welcome card,
// closing it for good, the hero's text before a week of free-space points,
// and the week's change and drive names on tables of cases.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { App } = require('./rig');

let app;
before(async () => {
  app = await App.start({
    prepare(a) { fs.writeFileSync(path.join(a.data.linux, 'settings.json'), JSON.stringify({ configured: true })); },
  });
});
after(async () => { if (app) await app.close(); });

test('a fresh data folder shows the welcome card; Close keeps it closed after a reload', async () => {
  const page = app.page;
  await page.waitForSelector('#welcome');
  assert.equal(await page.locator('#welcome h2').textContent(), 'Welcome to Velmarind');
  assert.deepEqual(await page.locator('#welcome .wStep b').allTextContents(), ['Clean up junk', 'Map your drive', 'Find duplicates']);
  assert.equal(await page.locator('#homeWeek').textContent(), 'Velmarind will chart free space over time.');
  assert.equal(await page.locator('.heroSpark').count(), 0);
  await app.screenshot('home-welcome');
  await page.click('#welcomeClose');
  await page.waitForSelector('#welcome', { state: 'detached' });
  await app.open('home');
  await page.waitForSelector('#homeWeek');
  assert.equal(await page.locator('#welcome').count(), 0);
  assert.deepEqual(app.faults, []);
});

test('the welcome card stays away once there is any history, even never closed', async () => {
  const shown = await app.page.evaluate(() => {
    localStorage.removeItem('vq.welcomed');
    const saved = S.history;
    S.history = null;
    render();
    const without = !!document.getElementById('welcome');
    S.history = [{ time: new Date().toISOString(), freed: 1024 }];
    render();
    const withHist = !!document.getElementById('welcome');
    S.history = saved;
    localStorage.setItem('vq.welcomed', '1');
    render();
    return { without, withHist };
  });
  assert.deepEqual(shown, { without: true, withHist: false });
});

test('week change and drive names', async () => {
  const day = 86400;
  const cases = [
    [[], null],
    [[{ t: 1000, free: 5 }], null],
    [[{ t: 1000, free: 5 }, { t: 1000 + 3600, free: 9 }], null],
    [[{ t: 1000, free: 500 }, { t: 1000 + 3 * day, free: 200 }], -300],
    // The oldest point within 7 days of the newest is the base, not the oldest of all.
    [[{ t: 0, free: 1 }, { t: 2 * day, free: 100 }, { t: 8 * day, free: 150 }], 50],
    [[{ t: 8 * day, free: 150 }, { t: 2 * day, free: 100 }], 50],
  ];
  for (const [points, want] of cases) {
    assert.equal(await app.page.evaluate((p) => weekChange(p), points), want, JSON.stringify(points));
  }
  const names = await app.page.evaluate(() => [
    { root: 'C:\\', system: true, label: '' }, { root: 'D:\\', label: '' }, { root: 'E:\\', label: 'Photos' },
    { root: 'F:\\', label: 'F:' }, { root: '/', label: 'Data' }].map(homeDriveName));
  assert.deepEqual(names, ['Windows (C:)', 'Local Disk (D:)', 'Photos (E:)', 'F:', 'Data']);
});
