'use strict';
// Every Export link downloads its list as a CSV file from the real program
// (history, duplicates, apps and the space map's three lists), and Settings'
// "Copy support details" copies the support text, or shows it when the
// clipboard refuses, and names the support address.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { App } = require('./rig');

const HISTORY = [{ time: '2024-05-01T14:07:00Z', module: 'junk', action: 'delete', summary: 'Clean up — 1 item, 1.5 MB freed', items: 1, freed: 1572864, skipped: 0 }];

let app, fx;
before(async () => {
  app = await App.start({
    open: false,
    prepare(a) {
      fx = a.fixture('export');
      const photo = Buffer.alloc(40000, 0x5a);
      fx.file('a/copy.jpg', photo);
      fx.file('b/copy.jpg', photo);
      fs.writeFileSync(path.join(a.data.linux, 'history.json'), JSON.stringify(HISTORY));
      fs.writeFileSync(path.join(a.data.linux, 'settings.json'), JSON.stringify({ configured: true }));
    },
  });
  // The lists the links export: a map, the duplicates and the apps.
  for (const [route, body] of [['/api/space/scan', { path: fx.windows }], ['/api/duplicates/scan', { roots: [fx.windows], minSizeKB: 1 }],
    ['/api/scan', { module: 'apps' }]]) {
    const done = await app.finish(route, body, 180000);
    assert.equal(done.job.state, 'done', route + ': ' + JSON.stringify(done.job));
  }
  await app.open('activity');
  await app.waitJobsEnded();
});
after(async () => { if (app) await app.close(); });

const LINK = 'a[aria-label="Export as CSV"]';

test('each room\'s Export downloads its list as a CSV file', async () => {
  const page = app.page;
  // Room, the tab of its list (the space map's), the kind and its header row.
  const cases = [
    ['activity', null, 'history', 'Date,What,Items,Freed (MB),Skipped'],
    ['duplicates', null, 'duplicates', 'Group,Keep?,Path,Size (MB),Modified,SHA-256'],
    ['apps', null, 'apps', 'App,Version,Publisher,Installed,Program (MB),Data (MB),Total (MB),Location'],
    ['space', 'largest', 'largest', 'Path,Size (MB),Last modified'],
    ['space', 'untouched', 'untouched', 'Path,Size (MB),Last modified'],
    ['space', 'types', 'types', 'File type,Files,Size (MB)'],
  ];
  for (const [room, tab, kind, headerRow] of cases) {
    await page.evaluate((r) => go(r), room);
    let link;
    if (tab) {
      await page.click('.spListCard [data-tab="' + tab + '"]');
      link = page.locator('.spListCard ' + LINK);
    } else {
      link = page.locator('#head ' + LINK);
    }
    await link.waitFor({ timeout: 30000 });
    assert.equal(await link.getAttribute('href'), '/api/export?kind=' + kind);
    const [download] = await Promise.all([page.waitForEvent('download', { timeout: 30000 }), link.click()]);
    assert.match(download.suggestedFilename(), new RegExp('^Velmarind-' + kind + '-\\d{4}-\\d\\d-\\d\\d\\.csv$'));
    const bytes = fs.readFileSync(await download.path());
    assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf], kind);
    assert.equal(bytes.subarray(3).toString('utf8').split('\n')[0], headerRow, kind);
    assert.equal(await page.evaluate(() => S.room), room, kind + ': the page stays in its room');
  }
  assert.deepEqual(app.faults, []);
});

test('Copy support details copies the text, shows it when the clipboard refuses, and names the address', async () => {
  const page = app.page;
  await app.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: app.base });
  await page.evaluate(() => go('settings'));
  await page.locator('#syEmail', { hasText: 'support@velmarind.com' }).waitFor();
  assert.equal(await page.locator('#syEmail').textContent(), ' Email support@velmarind.com.');
  const first = /^Velmarind \S+ \(windows\/amd64\)\n/;

  await page.click('#syCopySupport');
  await page.locator('#toasts .toast.ok', { hasText: 'Support details copied — paste them into your email.' }).waitFor();
  assert.match(await page.evaluate(() => navigator.clipboard.readText()), first);

  await page.evaluate(() => { navigator.clipboard.writeText = () => Promise.reject(new Error('refused')); });
  await page.click('#syCopySupport');
  await page.locator('#modal h2', { hasText: 'Support details' }).waitFor();
  assert.match(await page.inputValue('#modal textarea'), first);
  assert.equal(await page.getAttribute('#modal textarea', 'readonly'), '');
  await page.click('#supClose');
  assert.deepEqual(app.faults, []);
});
