'use strict';
// The "Downloaded from" tab of the Library, drawn by f_origins.js into the
// Library's #libExt through libExtRender('origins'). Wine keeps no download
// notes, so the sites come from a stand-in reply of "/api/origins"; the
// removal's job routes are stand-ins too. The tab is hosted in an element of
// its own in the view, so this file does not depend on the Library's
// drawing.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { App } = require('./rig');

let app;
before(async () => {
  app = await App.start({
    open: false,
    prepare(a) { fs.writeFileSync(path.join(a.data.linux, 'settings.json'), JSON.stringify({ configured: true })); },
  });
  await app.open('home');
  await app.waitJobsEnded();
});
after(async () => { if (app) await app.close(); });

// Shows the tab in a host element and gives what libExtRender answered.
async function showTab() {
  return app.page.evaluate(() => {
    S.room = 'library';
    document.getElementById('view').innerHTML = '<div id="libExt"></div>';
    return libExtRender('origins');
  });
}

const BIG = 'C:\\Users\\ana\\Downloads';

function sitesReply() {
  const files = [];
  for (let i = 75; i > 15; i--) files.push({ path: BIG + '\\part' + i + '.bin', name: 'part' + i + '.bin', size: i * 1048576, mod: 1700000000, kind: 'other' });
  const total = Array.from({ length: 75 }, (_, i) => (i + 1) * 1048576).reduce((a, b) => a + b, 0);
  return {
    ready: true, built: '2026-12-01T10:00:00Z', scanned: 79,
    sites: [
      { host: 'example.com', count: 75, size: total, files, more: 15 },
      { host: 'tools.net', count: 1, size: 2048, flag: 'installers',
        files: [{ path: BIG + '\\<img src=x>.exe', name: '<img src=x>.exe', size: 2048, mod: 1700000000, kind: 'app' }] },
    ],
    unknown: { count: 3, size: 300 },
  };
}

test('without a file index the tab asks for one', async () => {
  assert.equal(await showTab(), true);
  const card = app.page.locator('#libExt .card').first();
  await card.locator('h3', { hasText: 'Build the file index first' }).waitFor();
  assert.match(await card.textContent(), /It never opens the files themselves\./);
  assert.equal(await card.locator('button').textContent(), 'Build the file index');
  assert.deepEqual(app.faults, []);
});

test('sites list their largest files, and the removal asks first', async () => {
  const page = app.page;
  await page.route(/\/api\/origins(\?|$)/, (r) => r.fulfill({ json: sitesReply() }));
  await showTab();
  await page.locator('#libExt .ogSum h3', { hasText: '2 websites' }).waitFor();
  assert.match(await page.locator('#libExt .ogSel').textContent(), /Tick files to remove them\. Nothing is removed until you confirm\./);
  assert.equal(await page.locator('[data-ogremove]').isDisabled(), true);

  const rows = page.locator('#libExt [data-oghost]');
  assert.deepEqual(await rows.evaluateAll((els) => els.map((e) => e.dataset.oghost)), ['example.com', 'tools.net']);
  assert.match(await rows.nth(0).textContent(), /75 files/);
  assert.match(await rows.nth(1).textContent(), /Contains installers/);
  assert.match(await page.locator('#libExt .ogList').textContent(), /Other websites3 files · the download note has no website/);

  await rows.nth(0).click();
  assert.equal(await page.locator('#libExt .ogFile').count(), 60);
  assert.match(await page.locator('#libExt .ogPanel').textContent(), /15 smaller files not listed here\./);
  await page.click('[data-ogall="example.com"]');
  assert.match(await page.locator('#libExt .ogSel').textContent(), /^60 files selected · /);
  assert.equal(await page.locator('[data-ogall="example.com"]').textContent(), 'Clear selection');

  // An outside name is text, never markup.
  await page.click('[data-oghost="tools.net"]');
  assert.match(await page.locator('#libExt .ogPanel').nth(1).textContent(), /Remove the installers you don’t recognise\./);
  assert.equal(await page.locator('#libExt img').count(), 0);
  await page.locator('#libExt .ogName', { hasText: '<img src=x>.exe' }).click();
  assert.match(await page.locator('#libExt .ogSel').textContent(), /^61 files selected · /);

  // The selection and the open panels survive a new reading.
  await showTab();
  await page.locator('#libExt .ogSel', { hasText: '61 files selected' }).waitFor();
  assert.equal(await page.locator('#libExt .ogFile').count(), 61);

  await page.click('[data-ogremove]');
  const sheet = page.locator('#modal .sheet');
  assert.equal(await sheet.locator('h2').textContent(), 'Remove 61 files');
  assert.equal(await sheet.locator('.pl').count(), 61);
  assert.equal(await sheet.locator('input[value="recycle"]').isChecked(), true);
  await app.screenshot('origins-remove');
  await sheet.locator('#ogCancel').click();
  assert.match(await page.locator('#libExt .ogSel').textContent(), /^61 files selected · /);

  let posted = null;
  await page.route(/\/api\/library\/delete$/, (r) => { posted = r.request().postDataJSON(); r.fulfill({ json: { jobId: 'og1' } }); });
  await page.route(/\/api\/job\?id=og1$/, (r) => r.fulfill({
    json: { job: { id: 'og1', kind: 'action:library:delete', title: 'Remove files', state: 'done' }, result: { items: 61, freed: 100 } },
  }));
  await page.click('[data-ogremove]');
  await sheet.locator('input[value="permanent"]').check();
  await sheet.locator('#ogOk').click();
  await page.locator('.toast', { hasText: '61 items done' }).waitFor();
  assert.equal(posted.mode, 'permanent');
  assert.equal(posted.paths.length, 61);
  assert.ok(posted.paths.includes(BIG + '\\<img src=x>.exe'));
  assert.match(await page.locator('#libExt .ogSel').textContent(), /Tick files to remove them/);
  await page.unrouteAll();
  assert.deepEqual(app.faults, []);
});
