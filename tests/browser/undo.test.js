'use strict';
// The undo centre against the real program: files removed "permanently"
// through the space map are held; Activity's card puts one back on disk or
// frees the held space for good; the row's time left on a table of expiry
// times; and the hold switch in Settings, which Save must not undo.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { App } = require('./rig');

let app, fx;
before(async () => {
  app = await App.start({
    open: false,
    prepare(a) {
      fx = a.fixture('undo');
      fx.file('five.txt', 'hello');
      fx.file('other.bin', 100);
      fx.file('third.bin', 1000);
      fs.writeFileSync(path.join(a.data.linux, 'settings.json'), JSON.stringify({ configured: true }));
    },
  });
  const mapped = await app.finish('/api/space/scan', { path: fx.windows }, 180000);
  assert.equal(mapped.job.state, 'done', JSON.stringify(mapped));
  await app.open('home');
  await app.waitJobsEnded();
});
after(async () => { if (app) await app.close(); });

// Removes one fixture file through the space map into the hold.
async function hold(rel) {
  const done = await app.finish('/api/space/delete', { paths: [fx.win(rel)], mode: 'permanent' }, 180000);
  assert.equal(done.job.state, 'done', JSON.stringify(done));
  assert.equal(fx.exists(rel), false, rel + ' is still there');
}

async function openActivity() {
  await app.page.evaluate(() => go('activity'));
  await app.page.waitForSelector('#undoCard');
}

const sent = (route) => app.apiRequests(route).map((r) => JSON.parse(r.body));

test('Activity\'s Restore puts a removed file back where it was', async () => {
  const page = app.page;
  await hold('five.txt');
  await openActivity();
  assert.equal(await page.locator('#undoCard h2').textContent(), 'Held for undo');
  assert.equal(await page.locator('#undoCard [data-undoall]').textContent(), 'Free all 5 B now');
  assert.equal(await page.locator('#undoCard .undoMain small').textContent(), '1 item · 5 B · today · removed in 7 days');
  // The card stands before the timeline.
  assert.equal(await page.evaluate(() => {
    const t = [...document.querySelectorAll('#view .secT')].find((h) => h.textContent === 'Timeline');
    return !!(document.getElementById('undoCard').compareDocumentPosition(t) & Node.DOCUMENT_POSITION_FOLLOWING);
  }), true);
  await app.screenshot('undo-activity');

  await page.click('#undoCard [data-undorestore]');
  assert.equal(await page.locator('#modal h2').textContent(), 'Put these files back?');
  await page.click('#holdYes');
  await page.locator('#toasts .toast.ok', { hasText: '1 item is back where it was (5 B).' }).waitFor({ timeout: 60000 });
  assert.equal(fs.readFileSync(path.join(fx.linux, 'five.txt'), 'utf8'), 'hello');
  const [{ id }] = sent('/api/undo/restore');
  assert.match(id, /\S/);
  // Drawn again: nothing is held, so there is no card, and the restore has its line.
  await page.locator('.actRow', { hasText: 'Undo — 1 item restored (5 B)' }).waitFor();
  await page.waitForFunction(() => !document.getElementById('undoCard'));
  assert.deepEqual((await app.api('/api/undo')).batches, []);
  assert.deepEqual(app.faults, []);
});

test('Free now frees one clean-up after asking, Cancel sends nothing, Free all frees the rest', async () => {
  const page = app.page;
  await hold('other.bin');
  await hold('third.bin');
  await openActivity();
  assert.equal(await page.locator('#undoCard .undoRow').count(), 2);
  assert.equal(await page.locator('#undoCard [data-undoall]').textContent(), 'Free all 1.07 KB now');

  await page.locator('#undoCard [data-undofree]').first().click();
  assert.equal(await page.locator('#modal h2').textContent(), 'Free the space now?');
  await page.click('#holdNo');
  assert.deepEqual(sent('/api/undo/purge'), []);

  const newest = (await app.api('/api/undo')).batches[0];
  await page.locator('#undoCard [data-undofree]').first().click();
  await page.click('#holdYes');
  const freed = await page.evaluate((n) => fmtB(n) + ' freed.', newest.size);
  await page.locator('#toasts .toast.ok', { hasText: freed }).waitFor({ timeout: 60000 });
  assert.deepEqual(sent('/api/undo/purge'), [{ id: newest.id }]);
  await page.waitForFunction(() => document.querySelectorAll('#undoCard .undoRow').length === 1);

  await page.click('#undoCard [data-undoall]');
  assert.equal(await page.locator('#modal h2').textContent(), 'Remove every held file for good?');
  await page.click('#holdYes');
  await page.waitForFunction(() => !document.getElementById('undoCard'), null, { timeout: 60000 });
  assert.deepEqual(sent('/api/undo/purge')[1], { all: true });
  assert.deepEqual((await app.api('/api/undo')).batches, []);
  assert.deepEqual([fx.exists('other.bin'), fx.exists('third.bin')], [false, false]);
  assert.deepEqual(app.faults, []);
});

test('a held clean-up\'s time left', async () => {
  const cases = await app.page.evaluate(() => {
    const now = Date.parse('2025-03-10T12:00:00Z');
    const at = (ms) => new Date(now + ms).toISOString();
    const H = 3600000;
    return [
      [at(H), 'removed tomorrow'],
      [at(24 * H), 'removed tomorrow'],
      [at(24 * H + 1000), 'removed in 2 days'],
      [at(7 * 24 * H), 'removed in 7 days'],
      [at(-1000), 'being removed'],
      ['0001-01-01T00:00:00Z', 'being removed'],
      ['not a time', 'being removed'],
    ].map(([expires, want]) => [expires, undoLeft(expires, now), want]);
  });
  for (const [expires, got, want] of cases) assert.equal(got, want, expires);
});

test('the hold switch in Settings turns the hold off and on, and Save keeps its choice', async () => {
  const page = app.page;
  await page.evaluate(() => go('settings'));
  await page.waitForSelector('#syUndo');
  // The first row of "Runs by itself".
  const first = await page.evaluate(() => {
    const card = [...document.querySelectorAll('.syCard')].find((c) => c.querySelector('h3').textContent === 'Runs by itself');
    return card.querySelector('#autoSlot .syRow label').textContent;
  });
  assert.equal(first, 'Keep removed files for 7 days (Undo)');
  assert.equal(await page.isChecked('#syUndo'), true);

  await page.click('#syUndo');
  await page.locator('#toasts .toast.ok', { hasText: 'Removed files are not kept any more.' }).waitFor();
  assert.deepEqual(sent('/api/undo/settings'), [{ days: 0 }]);
  assert.equal((await app.api('/api/undo')).days, 0);

  app.requests.length = 0;
  await page.click('#sySave');
  await page.locator('#toasts .toast.ok', { hasText: 'Settings saved.' }).waitFor({ timeout: 60000 });
  assert.equal(JSON.parse(app.apiRequests('/api/settings').find((r) => r.method === 'POST').body).undoDays, 0);
  assert.equal((await app.api('/api/undo')).days, 0);

  await page.waitForSelector('#syUndo');
  assert.equal(await page.isChecked('#syUndo'), false);
  await page.click('#syUndo');
  await page.locator('#toasts .toast.ok', { hasText: 'Removed files are kept for 7 days.' }).waitFor();
  assert.equal((await app.api('/api/undo')).days, 7);
  assert.deepEqual(app.faults, []);
});
