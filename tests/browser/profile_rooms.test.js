'use strict';
// The rooms on a realistic profile (see profile.js), scanned before the page
// opens, as after a day of use: one figure for one thing in the sidebar and
// its room, the Screenshots tile, room and Library category, and the drive's
// free space on the goal page; and files of one name in two folders told
// apart in Similar photos, Duplicates and the Library.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startWithProfile } = require('./profile');

let app, prof;
before(async () => {
  ({ app, prof } = await startWithProfile());
  for (const [route, body] of [['/api/scan', { module: 'similar' }], ['/api/scan', { module: 'screenshots' }],
    ['/api/duplicates/scan', { roots: [], minSizeKB: 100 }], ['/api/search/build', {}]]) {
    const end = await app.finish(route, body, 300000);
    assert.equal(end.job.state, 'done', route + ': ' + JSON.stringify(end.job));
  }
  await app.open('home');
  await app.waitJobsEnded();
});
after(async () => { if (app) await app.close(); });

const inPage = (fn, arg) => app.page.evaluate(fn, arg);
const box = (el) => { const r = el.getBoundingClientRect(); return { top: r.top, bottom: r.bottom, height: r.height }; };

test('the sidebar badge of Similar photos is the figure its room puts first', async () => {
  const page = app.page;
  await inPage(() => go('similar'));
  await page.waitForSelector('.simSet');
  const badge = await page.locator('#nav [data-go="similar"] .badge').textContent();
  const room = await page.locator('.summary .sumFig.accent b').textContent();
  assert.equal(badge, room);
  assert.match(await page.locator('.summary .sumFig.accent span').textContent(), /^\d+ cop(y|ies) that could go$/);
  // Beside its badge, the open room's label keeps to one line at 1280 px.
  const label = await inPage(() => {
    const t = document.querySelector('#nav [data-go="similar"] .navT');
    return { height: t.getBoundingClientRect().height, line: parseFloat(getComputedStyle(t).lineHeight) };
  });
  assert.ok(label.height < label.line * 1.5, 'the label wraps: ' + JSON.stringify(label));
  assert.deepEqual(app.faults, []);
});

test('Screenshots: the Home tile shows the last result and opens its room, which says the same as the Library', async () => {
  const page = app.page;
  await inPage(() => go('home'));
  const tile = page.locator('#hmGrid [data-tile="screenshots"]');
  await tile.waitFor();
  const shots = await inPage(() => S.reports.screenshots.items);
  assert.equal(shots.length, 10);
  const size = await inPage((items) => fmtB(sumSize(items)), shots);
  assert.equal(await tile.locator('.tileSt').textContent(), '10 screenshots · ' + size);
  // A profile without developer tools gets no hint about them.
  assert.equal(await page.locator('#view .banner', { hasText: 'Developer tools found on this PC' }).count(), 0);
  await app.screenshot('profile-home-tiles');

  await tile.click();
  await page.waitForFunction(() => S.room === 'screenshots');
  assert.equal(await page.locator('#head h1').textContent(), 'Screenshots');
  assert.deepEqual(await page.locator('.summary .sumFig').first().locator('b, span').allTextContents(), [size, 'found in 10 items']);
  await app.screenshot('profile-screenshots-room');

  await inPage(() => { S.libraryTab = 'screenshots'; go('library'); });
  await page.locator('#libRail [data-libtab="screenshots"] em').waitFor();
  assert.equal(await page.locator('#libRail [data-libtab="screenshots"] em').textContent(), '10');
  await page.locator('#libExt .shotSum h3').waitFor();
  assert.equal(await page.locator('#libExt .shotSum h3').textContent(), '10 screenshots · ' + size);
  assert.deepEqual(app.faults, []);
});

test('the goal page shows one reading of the drive\'s free space', async () => {
  const page = app.page;
  // The drive changes after the page read it at its start.
  const extra = app.fixture('goal');
  extra.file('more.bin', 300 * 1024 * 1024);
  await inPage(() => go('goal'));
  const free = await inPage(() => goalDrives().find((d) => d.system).free);
  const want = Math.ceil((free + 20 * 1073741824) / 1073741824);
  await page.fill('#goalGb', String(want));
  await page.click('#goalMake');
  await page.waitForSelector('.goalPlan h2', { timeout: 180000 });
  const p = await inPage(() => goalS.plan);
  assert.ok(p.steps.length >= 1, JSON.stringify(p));
  const left = p.steps.reduce((a, s) => a + (Number(s.size) || 0), 0);
  const shown = await inPage((plan) => ({
    chip: document.querySelector('.goalDrv.on .muted').textContent,
    now: document.querySelector('.goalKey span').textContent,
    line: document.querySelector('.goalPlan p:not(.muted)').textContent,
    want: { chip: fmtB(plan.free) + ' free', now: 'Free now ' + fmtB(plan.free) },
  }), p);
  assert.deepEqual({ chip: shown.chip, now: shown.now }, shown.want);
  const short = await inPage((b) => fmtB(b), p.target - p.free - left);
  assert.equal(shown.line, 'Still ' + short + ' short after these steps. The suggestions below can help.');
  await app.screenshot('profile-goal');
  assert.deepEqual(app.faults, []);
});

test('files of one name in two folders are told apart by their folders', async () => {
  const page = app.page;
  const folders = [prof.trip[0], prof.copies[0], prof.twin].map((p) => p.replace(/\\[^\\]+$/, '')).sort();

  await inPage(() => go('similar'));
  const sim = await inPage(() => [...document.querySelectorAll('.simTile')].filter((t) => t.querySelector('.simName').textContent === 'IMG_0001.png')
    .map((t) => { const d = t.querySelector('.simDir'); return { title: d.title, shown: d.textContent.replace('\u200e', ''), cut: d.scrollWidth > d.clientWidth }; }));
  assert.deepEqual(sim.map((s) => s.title).sort(), folders);
  for (const s of sim) {
    assert.equal(s.cut, false, 'the folder runs past its tile');
    const [head, tail] = s.shown.split('…');
    assert.ok(s.title.startsWith(head) && s.title.endsWith(tail === undefined ? head : tail), s.shown + ' is not shortened from ' + s.title);
  }
  assert.equal(new Set(sim.map((s) => s.shown)).size, 3, 'three tiles, three folders shown');
  await app.screenshot('profile-similar');

  await inPage(() => go('duplicates'));
  const rows = await inPage(() => [...document.querySelectorAll('.dupRow')].map((r) => r.querySelector('[data-mid]'))
    .filter((el) => /IMG_0001\.png$/.test(el.title)).map((el) => ({ title: el.title, shown: el.textContent.replace('\u200e', '') })));
  assert.deepEqual(rows.map((r) => r.title).sort(), [prof.trip[0], prof.twin].sort());
  for (const r of rows) assert.ok(r.shown.endsWith('IMG_0001.png'), r.shown);
  await app.screenshot('profile-duplicates');

  await inPage(() => go('library'));
  await page.fill('#libQ', 'IMG_0001');
  await page.waitForFunction(() => document.querySelectorAll('#libBody .libTile').length === 3, null, { timeout: 30000 });
  const lib = await inPage(() => [...document.querySelectorAll('#libBody .libTile .libDir')].map((d) => ({ title: d.title, shown: d.textContent })));
  assert.deepEqual(lib.map((d) => d.title).sort(), folders);
  for (const d of lib) assert.equal(d.shown, d.title.split('\\').pop());
  await app.screenshot('profile-library');
  assert.deepEqual(app.faults, []);
});
