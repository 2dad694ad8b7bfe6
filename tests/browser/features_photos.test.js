'use strict';
// The Similar photos room: sets drawn from a report, the kept photo without a
// checkbox, ticking a copy changes the selection and the action bar, and
// thumbnails arrive through the thumbnail route at most three at a time.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { App } = require('./rig');

let app;
before(async () => { app = await App.start({ hash: 'home' }); });
after(async () => { if (app) await app.close(); });

const inPage = (fn, arg) => app.page.evaluate(fn, arg);
const PIXEL = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8/5+hHgAHggJ/PchI7wAAAABJRU5ErkJggg==';

test('the sidebar lists the room right after Duplicates', async () => {
  const ids = await inPage(() => nav().map((e) => e.id).filter(Boolean));
  assert.equal(ids[ids.indexOf('duplicates') + 1], 'similar');
});

test('sets, keep tags, selection and thumbnails', async () => {
  const page = app.page;
  let inFlight = 0, most = 0, asked = 0;
  await page.route('**/api/similar/thumb*', async (route) => {
    asked++;
    inFlight++;
    most = Math.max(most, inFlight);
    await new Promise((r) => setTimeout(r, 50));
    inFlight--;
    await route.fulfill({ contentType: 'application/json', body: JSON.stringify({ src: PIXEL }) });
  });
  await inPage(() => {
    const it = (id, group, keep, size) => ({
      id, module: 'similar', category: 'Similar photos', group, title: id + '.jpg', path: 'C:\\P\\' + id + '.jpg', size,
      files: 1, risk: keep ? 'keep' : 'review', selected: !keep, actions: keep ? [] : ['delete'], recycle: true,
      modified: '2024-05-01T10:00:00Z', meta: { keep: keep ? '1' : '', w: '4000', h: '3000', set: group.slice(4) },
    });
    S.reports.similar = {
      module: 'similar', protected: [], total: 0, selected: 0,
      items: [it('a', 'Set 1', true, 3000), it('b', 'Set 1', false, 1000), it('c', 'Set 1', false, 1000),
        it('d', 'Set 2', true, 500), it('e', 'Set 2', false, 400), it('lone', 'Set 3', true, 10)],
    };
    S.sel.similar = new Set(['b', 'c', 'e']);
    go('similar');
  });
  const view = page.locator('#view');
  assert.equal(await page.locator('#head h1').textContent(), 'Similar photos');
  assert.deepEqual(await view.locator('.simSet h3').allTextContents(), ['Set 1', 'Set 2']);
  assert.match(await view.locator('.simSet p').first().textContent(), /^3 photos · the best one is kept · .* could go$/);
  assert.equal(await view.locator('.simTile.kept input').count(), 0);
  assert.deepEqual(await view.locator('.simTile.kept .tag').allTextContents(), ['Kept', 'Kept']);
  assert.equal(await view.locator('.simTile .tag', { hasText: 'Remove' }).count(), 3);
  assert.match(await view.locator('.actionBar .abSum').textContent(), /3 photos/);

  await view.locator('[data-simsel="b"]').uncheck();
  assert.deepEqual(await inPage(() => [...S.sel.similar].sort()), ['c', 'e']);
  assert.match(await view.locator('.actionBar .abSum').textContent(), /2 photos/);
  assert.equal(await view.locator('.simTile .tag', { hasText: 'Remove' }).count(), 2);

  await page.waitForFunction(() => document.querySelectorAll('[data-simthumb] img').length === 5);
  assert.ok(most <= 3, 'at most 3 thumbnail requests at a time, saw ' + most);
  const before = asked;
  await inPage(() => render());
  assert.equal(await view.locator('[data-simthumb] img').count(), 5); // painted from the cache
  assert.equal(asked, before);

  await page.click('#simDelete');
  assert.equal(await page.locator('#modal h2').textContent(), 'Move to Recycle Bin');
  assert.match(await page.locator('#modal .sheetBody').textContent(), /Only the photos you ticked go to the Recycle Bin/);
  await page.click('#sheetCancel');

  await inPage(() => { S.sel.similar = new Set(); render(); });
  assert.equal(await page.locator('#simDelete').isDisabled(), true);
  await inPage(() => { S.reports.similar = { module: 'similar', items: [], protected: [] }; render(); });
  assert.equal(await view.locator('h2').textContent(), 'No similar photos found');
  await inPage(() => { delete S.reports.similar; delete S.sel.similar; render(); });
  assert.equal(await view.locator('h2').textContent(), 'Find photos that look the same');
  assert.equal(await page.locator('#simScan span').textContent(), 'Scan photos');
  await page.unroute('**/api/similar/thumb*');
  await inPage(() => go('home'));
  assert.deepEqual(app.faults, []);
});
