'use strict';
// Activity against the real program: an empty history, then one removal made
// through the Space map; the figures of the room on a table of histories; and
// Compress folders refusing an empty path without a request.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { App } = require('./rig');

let app, fx;
before(async () => {
  app = await App.start({
    hash: 'activity',
    prepare(a) {
      fx = a.fixture('activity');
      fx.file('old/report.bin', 64 * 1024);
      fx.file('keep.bin', 1024);
      // The undo hold off: the removal frees its bytes at once (held bytes
      // count only when their hold ends).
      fs.writeFileSync(path.join(a.data.linux, 'settings.json'), JSON.stringify({ configured: true, undoDays: 0 }));
    },
  });
});
after(async () => { if (app) await app.close(); });

test('an empty history reads "No activity yet"; one removal later, "across 1 clean-up since"', async () => {
  const page = app.page;
  await page.waitForSelector('#view .empty h2');
  assert.equal(await page.locator('#view .empty h2').textContent(), 'No activity yet');
  assert.equal(await page.locator('#head a[href*="kind=history"]').count(), 0);

  await page.click('[data-go="space"]');
  await page.fill('#spPath', fx.windows);
  await page.click('#spMapBtn');
  await page.waitForSelector('#spList input[data-sel]', { timeout: 90000 });
  await page.locator('#spList input[data-sel="' + fx.win('old').replace(/\\/g, '\\\\') + '"]').check();
  await page.click('#spRemove');
  await page.locator('#modal input[name="mode"][value="permanent"]').check();
  await page.click('#sheetOk');
  await page.locator('#toasts .toast.ok', { hasText: 'freed' }).waitFor({ timeout: 60000 });
  assert.equal(fx.exists('old'), false);
  assert.equal(fx.exists('keep.bin'), true);

  await page.click('[data-go="activity"]');
  await page.waitForSelector('#actAcross');
  const since = new Date().toLocaleDateString('en-US', { day: 'numeric', month: 'long', year: 'numeric' });
  assert.equal(await page.locator('#actAcross').textContent(), 'across 1 clean-up since ' + since);
  assert.equal(await page.locator('.actTotal').textContent(), '64.0 KB');
  assert.equal(await page.locator('#head a[href*="kind=history"]').count(), 1);
  assert.equal(await page.locator('.actMod span').first().textContent(), 'Space map');
  assert.equal(await page.locator('.wkBar.cur').count(), 1);
  await app.screenshot('activity');
  assert.deepEqual(app.faults, []);
});

test('figures: this month, the weeks, the biggest clean-up and the smallest bar', async () => {
  const r = await app.page.evaluate(() => {
    const now = new Date();
    const at = (d) => d.toISOString();
    const lastDec = new Date(now.getFullYear() - 1, 11, 15, 12);
    const today = new Date(now.getFullYear(), now.getMonth(), now.getDate(), 0, 30);
    const weekAgo = new Date(today); weekAgo.setDate(weekAgo.getDate() - 7);
    const hist = [
      { time: at(today), module: 'junk', freed: 1, items: 2 },
      { time: at(weekAgo), module: 'junk', freed: 1073741824, items: 1, summary: 'newer' },
      { time: at(new Date(weekAgo.getTime() - 60000)), module: 'duplicates', freed: 1073741824, summary: 'older' },
      { time: at(lastDec), module: 'apps', freed: 500 },
    ];
    const f = activityFigures(hist, now);
    const html = activityChart(f, now);
    const heights = [...html.matchAll(/height:([\d.]+)%/g)].map((m) => Number(m[1]));
    return {
      month: f.month === 1 + (weekAgo.getMonth() === now.getMonth() ? 2 * 1073741824 : 0),
      biggest: f.biggest.summary,
      items: f.items,
      inWeeks: f.weeks.reduce((a, w) => a + w.count, 0),
      mods: f.mods.map(([m]) => m),
      lastBar: heights[11],
      top: f.top,
    };
  });
  assert.deepEqual(r, {
    month: true, biggest: 'newer', items: 3, inWeeks: 3, mods: ['junk', 'duplicates', 'apps'], lastBar: 3, top: 2 * 1073741824,
  });
});

test('Compress: Analyze with only blanks asks for a folder and sends nothing', async () => {
  const page = app.page;
  await page.click('[data-go="compress"]');
  await page.fill('#cmpPath', '   ');
  await page.click('#cmpAnalyze');
  await page.locator('#toasts .toast', { hasText: 'Choose a folder first.' }).waitFor();
  assert.equal(app.apiRequests('/api/compress/analyze').length, 0);
  assert.equal(await page.locator('#view h2').first().textContent(), 'Analyze a folder first');
  assert.deepEqual(app.faults, []);
});

test('Installer fix: checks answer from the route; ending a process asks first, and Cancel sends nothing', async () => {
  const page = app.page;
  app.expectHttpError(/^\/api\/fix$/);
  await page.evaluate(() => go('installer'));
  await page.click('#diagRun');
  await page.locator('.diagRow').first().waitFor({ timeout: 30000 });
  await page.evaluate(() => {
    S.diag = [{ title: 'Stuck installer <b>x</b>', status: 'warn', detail: 'AppInstaller.exe', fix: 'kill', fixLabel: 'End it', pid: 4242 },
      { title: 'Deployment service', status: 'fail', detail: 'stopped', fix: 'start-service' }];
    render();
  });
  assert.equal(await page.locator('.diagRow b').first().textContent(), 'Stuck installer <b>x</b>');
  await page.click('[data-fix="0"]');
  assert.equal(await page.locator('#modal h2').textContent(), 'End process 4242?');
  await page.click('#killNo');
  const fixReply = page.waitForResponse((r) => r.url().endsWith('/api/fix'));
  await page.click('[data-fix="1"]');
  await fixReply;
  const sent = app.apiRequests('/api/fix').map((r) => JSON.parse(r.body));
  assert.deepEqual(sent, [{ fix: 'start-service', pid: 0 }]);
  assert.deepEqual(app.faults, []);
});
