'use strict';
// The Library room: the clues of its search box become the listing's
// parameters and chips, the ways in from other rooms, and a removal that
// hides exactly the files the result names as removed, across a reload,
// until the index is built again. The listing's replies are played by the
// browser so that the files are known; the page is the real one.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { App } = require('./rig');

let app;
before(async () => {
  app = await App.start({ hash: 'home' });
  // Pictures of played files are never asked of the program.
  await app.page.route((url) => url.pathname === '/api/library/thumb', (r) => r.fulfill({ status: 204 }));
  await app.waitJobsEnded();
});
after(async () => { if (app) await app.close(); });

const json = (route, body) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(body) });

const FILES = [
  { path: 'C:\\Docs\\alpha.pdf', name: 'alpha.pdf', size: 1000, mod: 1700000000, kind: 'doc', ext: '.pdf', open: true },
  { path: 'C:\\Docs\\beta.pdf', name: 'beta.pdf', size: 2000, mod: 1700000100, kind: 'doc', ext: '.pdf', open: true },
  { path: 'C:\\Docs\\gamma.pdf', name: 'gamma.pdf', size: 3000, mod: 1700000200, kind: 'doc', ext: '.pdf', open: true },
];

// Plays "/api/library" with the files and records every request's parameters.
const isListing = (url) => url.pathname === '/api/library';
async function playListing(page, state) {
  const asked = [];
  await page.route(isListing, (r) => {
    const u = new URL(r.request().url());
    asked.push(Object.fromEntries(u.searchParams.entries()));
    json(r, {
      ready: true, items: FILES, total: FILES.length, page: 0, built: state.built, live: { on: false },
      summary: { doc: { count: 3, size: 6000 }, image: { count: 0, size: 0 } },
      presets: { large: { count: 0, size: 0 }, stale: { count: 3, size: 6000 } }, subs: null, entries: 10, roots: ['C:\\'], skipped: null,
    });
  });
  return asked;
}

async function until(fn) {
  for (let i = 0; i < 200 && !fn(); i++) await new Promise((r) => setTimeout(r, 50));
  assert.ok(fn(), 'waited in vain for ' + fn);
}

const shownNames = () => app.page.locator('#libBody .libTile b').allTextContents();

test('clues in the search box become the query and its chips', async () => {
  const page = app.page;
  const asked = await playListing(page, { built: '2026-12-01T10:00:00Z' });
  await page.evaluate(() => go('library'));
  await page.waitForSelector('#libQ');
  await page.fill('#libQ', 'invoice *.pdf bigger than 2 gb last month');
  await page.waitForFunction(() => document.querySelectorAll('#libChips .chip.clue').length === 2);
  await until(() => asked.some((a) => a.q === 'invoice *.pdf'));
  const last = asked.filter((a) => a.q === 'invoice *.pdf').pop();
  assert.deepEqual([last.q, last.minMB, last.days, last.older, last.cat], ['invoice *.pdf', '2048', '30', '0', 'all']);
  assert.deepEqual(await page.locator('#libChips .chip.clue').allTextContents(), ['Over 2 GB', 'Last 30 days']);
  assert.equal(await page.locator('#libChips .libClues').getAttribute('aria-label'), 'Understood from your search');
  await app.screenshot('library-clues');

  const parsed = await page.evaluate(() => {
    const p = (t) => { const r = libParse(t); return [r.words, r.minMB, r.days, r.older, r.chips.map((c) => c.label)]; };
    const typed = L.q;
    L.when = 'old';
    L.q = 'last week';
    const eff = libEff();
    L.when = '';
    L.q = typed;
    return { cases: [p('bigger than 200 kb'), p('photos OVER 1.5 TB not  opened in  a year'), p('in the past 3 days report'), p('today'), p('over 5 mbx')],
      clueWins: [eff.days, eff.older] };
  });
  assert.deepEqual(parsed.cases, [
    ['', 1, 0, false, ['Over 200 KB']],
    ['photos', 1572864, 365, true, ['Over 1.5 TB', 'Not opened in a year']],
    ['report', 0, 3, false, ['Last 3 days']],
    ['', 0, 1, false, ['Today']],
    ['over 5 mbx', 0, 0, false, []],
  ]);
  assert.deepEqual(parsed.clueWins, [7, false]);
  // Clicking a clue chip takes its words out of the search.
  await page.locator('#libChips .chip.clue', { hasText: 'Over 2 GB' }).click();
  assert.equal(await page.inputValue('#libQ'), 'invoice *.pdf last month');
  await page.unroute(isListing);
  assert.deepEqual(app.faults, []);
});

test('the space map and the old search room hand the Library a folder or a query', async () => {
  const page = app.page;
  const asked = await playListing(page, { built: '2026-12-01T10:00:00Z' });
  await page.evaluate(() => { L.q = ''; S.libraryDir = 'C:\\Users\\me\\Projects'; go('library'); });
  await page.waitForFunction(() => document.querySelector('#libChips [data-libdir]'));
  assert.equal(asked[asked.length - 1].dir, 'C:\\Users\\me\\Projects');
  assert.match(await page.locator('#libChips [data-libdir]').textContent(), /In Projects/);
  await page.click('#libChips [data-libdir]');
  await page.waitForFunction(() => !document.querySelector('#libChips [data-libdir]'));
  assert.equal(asked[asked.length - 1].dir, '');
  await page.evaluate(() => { S.search.q = 'tax 2025'; go('search'); });
  await page.waitForFunction(() => document.querySelector('#libQ') && document.querySelector('#libQ').value === 'tax 2025');
  assert.equal(asked[asked.length - 1].q, 'tax 2025');
  await page.evaluate(() => { L.q = ''; });
  await page.unroute(isListing);
  assert.deepEqual(app.faults, []);
});

test('a removal hides exactly the removed files, across a reload, until a new index', async () => {
  const page = app.page;
  const state = { built: '2026-12-01T10:00:00Z' };
  let asked = await playListing(page, state);
  await page.route((url) => url.pathname === '/api/library/delete', (r) => json(r, { jobId: 'libdel' }));
  await page.route((url) => url.pathname === '/api/job' && url.searchParams.get('id') === 'libdel', (r) => json(r, {
    job: { id: 'libdel', kind: 'action:library:delete', title: 'Library: remove 2 file(s)', state: 'done' },
    result: { action: 'delete', items: 1, freed: 1000, paths: ['C:\\Docs\\alpha.pdf'], failed: ['C:\\Docs\\beta.pdf \u2014 in use'] },
  }));
  await page.evaluate(() => go('library'));
  await page.waitForFunction(() => document.querySelectorAll('#libBody .libTile').length === 3);
  await page.click('[data-lib="select"]');
  await page.locator('#libBody .libTile', { hasText: 'alpha.pdf' }).click();
  await page.locator('#libBody .libTile', { hasText: 'beta.pdf' }).click();
  assert.match(await page.locator('#libSelText').textContent(), /^2 selected · /);
  await page.click('[data-lib="remove"]');
  const sheet = page.locator('#modal .sheet');
  assert.equal(await sheet.locator('h2').textContent(), 'Remove 2 files');
  assert.equal(await sheet.locator('input[name="mode"][value="recycle"]').isChecked(), true);
  assert.match(await sheet.textContent(), /Every path is checked again right before anything is touched\./);
  await sheet.locator('#sheetOk').click();
  await page.waitForFunction(() => !document.querySelector('#libBody .libTile b') ||
    ![...document.querySelectorAll('#libBody .libTile b')].some((b) => b.textContent === 'alpha.pdf'));
  const sent = app.apiRequests('/api/library/delete').map((r) => JSON.parse(r.body));
  assert.deepEqual(sent[sent.length - 1], { paths: ['C:\\Docs\\alpha.pdf', 'C:\\Docs\\beta.pdf'], mode: 'recycle' });
  // The result sheet lists the failure; close it.
  await page.click('#resOk');
  await page.waitForFunction(() => document.querySelectorAll('#libBody .libTile').length === 2);
  assert.deepEqual(await shownNames(), ['beta.pdf', 'gamma.pdf']);
  assert.match(await page.locator('#libBody .banner').textContent(), /Removed files are hidden here until the file index is updated\./);
  assert.match(await page.locator('#libLine').textContent(), /of 2/);

  // A reload keeps the removed file hidden.
  await page.unroute(isListing);
  await page.reload();
  asked = await playListing(page, state);
  await page.evaluate(() => go('library'));
  await page.waitForFunction(() => document.querySelectorAll('#libBody .libTile').length === 2);
  assert.deepEqual(await shownNames(), ['beta.pdf', 'gamma.pdf']);
  const kept = JSON.parse(await page.evaluate(() => localStorage.getItem('vq.library.gone')));
  assert.deepEqual([kept.built, kept.items.map((f) => f.path)], ['2026-12-01T10:00:00Z', ['C:\\Docs\\alpha.pdf']]);

  // A new index build forgets the set.
  state.built = '2026-12-02T10:00:00Z';
  await page.click('[data-lib="refresh"]');
  await page.waitForFunction(() => document.querySelectorAll('#libBody .libTile').length === 3);
  assert.equal(await page.evaluate(() => localStorage.getItem('vq.library.gone')), null);
  await page.unroute(isListing);
  assert.deepEqual(app.faults, []);
});

test('without an index the room offers to build it once', async () => {
  const page = app.page;
  await page.evaluate(() => { L.ready = null; go('library'); });
  await page.waitForSelector('.libBuild h2');
  assert.equal(await page.locator('.libBuild h2').textContent(), 'Build the file index once');
  assert.deepEqual(await page.locator('.libBuild .points li').allTextContents(),
    ['Keeps names, sizes and dates only, never what is inside your files', 'Stays on this PC', 'Usually takes 1 to 3 minutes']);
  assert.equal(await page.locator('.libBuild [data-lib="update"]').textContent(), 'Build the index');
  await app.screenshot('library-not-ready');
  assert.deepEqual(app.faults, []);
});

test('the first build shows the index job\'s own progress line', async () => {
  const page = app.page;
  await page.evaluate(() => {
    S.jobs.set('vq-test-build', { id: 'vq-test-build', kind: 'search-index', state: 'running', title: 'Resuming the file index',
      phase: 'Reading file names', percent: -1, stats: { resumed: 1234 } });
    L.ready = null;
    go('library');
  });
  const line = page.locator('.libBuild .libBuildLine');
  await line.waitFor();
  assert.equal(await line.textContent(), 'Resuming from 1,234 files…');
  // The line follows the job as it is polled.
  await page.evaluate(() => { S.jobs.get('vq-test-build').stats = {}; });
  await page.waitForFunction(() => document.querySelector('.libBuild .libBuildLine').textContent === 'Indexing your files…');
  await app.screenshot('library-first-build');
  // Once the build ends the room is drawn again (this program has no index).
  await page.evaluate(() => S.jobs.delete('vq-test-build'));
  await page.waitForSelector('.libBuild [data-lib="update"]');
  assert.deepEqual(app.faults, []);
});

test('the live refresh asks the live status and reloads only on a change', async () => {
  const page = app.page;
  const state = { last: '2026-12-01T10:00:00+01:00' };
  const listings = [];
  let checks = 0;
  await page.route(isListing, (r) => {
    listings.push(new URL(r.request().url()).searchParams.get('q'));
    json(r, {
      ready: true, items: FILES, total: FILES.length, page: 0, built: '2026-12-01T09:00:00Z', live: { on: true, last: state.last },
      summary: { doc: { count: 3, size: 6000 } }, presets: { large: { count: 0, size: 0 }, stale: { count: 0, size: 0 } },
      subs: null, entries: 10, roots: ['C:\\'], skipped: null,
    });
  });
  const isLive = (url) => url.pathname === '/api/library/live';
  await page.route(isLive, (r) => {
    checks++;
    json(r, { on: true, last: state.last });
  });
  await page.evaluate(() => { L.ready = null; L.tab = 'all'; go('library'); });
  await page.waitForFunction(() => document.querySelectorAll('#libBody .libTile').length === 3);
  await until(() => checks >= 1);
  const before = listings.length;
  await until(() => checks >= 2);
  assert.equal(listings.length, before, 'an unchanged index is not listed again');
  state.last = '2026-12-01T10:05:00+01:00';
  await until(() => listings.length > before);
  assert.ok(listings.every((q) => q === ''), 'every listing is the room\'s own: ' + JSON.stringify(listings));
  await page.unroute(isListing);
  await page.unroute(isLive);
  assert.deepEqual(app.faults, []);
});
