'use strict';
// Removing from a realistic profile (see profile.js) as a new user would:
// the space map shows the 350 MB disc image in Downloads as a block and a
// slice of its own at every level; "Remove permanently" while the undo hold
// is on says the files are held, and its result does not call held bytes
// freed; Activity counts a restore as a restore and frees held bytes only
// when the hold ends; with the hold off the sheet keeps its warning.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startWithProfile } = require('./profile');

let app, prof;
before(async () => {
  ({ app, prof } = await startWithProfile());
  await app.open('space');
  await app.waitJobsEnded();
});
after(async () => { if (app) await app.close(); });

const inPage = (fn, arg) => app.page.evaluate(fn, arg);
const ISO = 'ubuntu-24.04-desktop-amd64.iso';
const linuxOf = (win) => path.join(prof.homeLinux, ...win.slice(prof.home.length + 1).split('\\'));
const toast = (text) => app.page.locator('#toasts .toast', { hasText: text }).last();

async function mapHome() {
  const page = app.page;
  await page.fill('#spPath', prof.home);
  await page.click('#spMapBtn');
  await toast('Mapped').waitFor({ timeout: 180000 });
  await app.waitJobsEnded();
}

// The names of the map's blocks and the inner blocks of one folder's block.
const blocks = () => inPage(() => [...document.querySelectorAll('#spMap > .tile:not(.inner)')].map((t) => t.title.split(' — ')[0]));
const innerOf = (folder) => inPage((f) => [...document.querySelectorAll('#spMap .tile.inner')]
  .map((t) => t.title).filter((t) => t.startsWith(f + ' › ')).map((t) => t.slice(f.length + 3).split(' — ')[0]), folder);
const slices = () => inPage(() => [...document.querySelectorAll('#spMap .slice')].map((s) => s.getAttribute('data-name')));

test('the disc image in Downloads is a block and a slice of its own at every level of the map', async () => {
  const page = app.page;
  await mapHome();
  assert.ok((await blocks()).includes('Downloads'));
  const inDownloads = await innerOf('Downloads');
  assert.ok(inDownloads.includes(ISO), 'inside the Downloads block: ' + JSON.stringify(inDownloads));
  await app.screenshot('profile-space-blocks');

  await page.click('[data-view="sunburst"]');
  await page.waitForSelector('#spMap .slice');
  assert.ok((await slices()).includes(ISO), 'the rings name the image');
  await app.screenshot('profile-space-rings');

  // One level down, in both views.
  // A ring slice's box is mostly outside its shape: the click goes to the slice itself.
  await page.locator('#spMap .slice[data-open$="\\\\Downloads"]').dispatchEvent('click');
  await page.waitForFunction(() => S.space.node && /\\Downloads$/.test(S.space.node.path));
  await page.waitForSelector('#spMap .slice');
  const down = await slices();
  assert.equal(down[0], ISO, 'the first slice of Downloads: ' + JSON.stringify(down));
  assert.ok(down.includes('Project backup 2023.zip'));
  await page.click('[data-view="treemap"]');
  await page.waitForFunction((iso) => [...document.querySelectorAll('#spMap > .tile')].some((t) => t.title.startsWith(iso)), ISO);
  assert.deepEqual(app.faults, []);
});

// Ticks one file of the Largest list and opens the review sheet.
async function review(name) {
  const page = app.page;
  await inPage(() => { S.space.tab = 'largest'; render(); });
  await page.locator('#spList input[data-sel$="\\\\' + name + '"]').check();
  await page.click('#spRemove');
  await page.waitForSelector('#modal .radioCard');
}

const permanentText = () => app.page.locator('#modal .radioCard', { hasText: 'Remove permanently' }).locator('small').textContent();

async function removePermanently(name) {
  await review(name);
  await app.page.locator('#modal input[name="mode"][value="permanent"]').check();
  await app.page.click('#sheetOk');
}

async function activityFigures() {
  await inPage(() => go('activity'));
  await app.page.waitForSelector('#view .actHero');
  return inPage(() => ({
    total: document.querySelector('.actTotal').textContent,
    across: document.getElementById('actAcross').textContent.replace(/ since .*/, ''),
    figs: Object.fromEntries([...document.querySelectorAll('.actHero .fig')].map((f) => [f.querySelector('span').textContent, f.querySelector('b').textContent])),
  }));
}

test('with the undo hold on, "Remove permanently" says the files are held and the result does not call them freed', async () => {
  const page = app.page;
  await inPage(() => go('space'));
  await review(ISO);
  assert.equal(await permanentText(),
    'Kept for 7 days in a hidden folder on the same drive, so you can put them back from Activity. The space is freed when the hold ends.');
  await app.screenshot('profile-remove-held-sheet');
  await page.click('#sheetCancel');

  await removePermanently(ISO);
  const done = toast('moved to the undo hold');
  await done.waitFor({ timeout: 120000 });
  const [held] = (await app.api('/api/undo')).batches;
  const day = await inPage((t) => fmtDate(t), held.expires);
  const text = await done.textContent();
  assert.ok(text.startsWith('Moved to the undo hold, 350 MB will be freed on ' + day + ' · 1 item done'), text);
  assert.doesNotMatch(text, /MB freed/);
  assert.equal(fs.existsSync(linuxOf(prof.iso)), false, 'the image has left Downloads');
  await app.screenshot('profile-remove-held-result');

  const f = await activityFigures();
  assert.deepEqual(f, { total: '0 B', across: 'across 1 clean-up', figs: { 'This month': '0 B', 'Biggest clean-up': '0 B', 'Items removed': '1' } });
  await page.locator('.actRow', { hasText: 'Space explorer — 1 item, 350.0 MB moved to the undo hold' }).waitFor();
  assert.deepEqual(app.faults, []);
});

test('Activity counts a restore as a restore, and held bytes as freed once the hold ends', async () => {
  const page = app.page;
  await page.waitForSelector('#undoCard');
  await page.click('#undoCard [data-undorestore]');
  await page.click('#holdYes');
  await toast('is back where it was').waitFor({ timeout: 120000 });
  assert.equal(fs.statSync(linuxOf(prof.iso)).size, 350 * 1024 * 1024, 'the image is back');
  await page.locator('.actRow', { hasText: 'Undo — 1 item restored' }).waitFor();
  assert.deepEqual(await activityFigures(), { total: '0 B', across: 'across 1 clean-up', figs: { 'This month': '0 B', 'Biggest clean-up': '0 B', 'Items removed': '0' } });
  await app.screenshot('profile-activity-restored');

  // Held again, then freed now: the bytes count as freed when the hold ends.
  const mapped = await app.finish('/api/space/scan', { path: prof.home }, 180000);
  assert.equal(mapped.job.state, 'done');
  await inPage(async () => { S.space.node = await api('/api/space/node?nest=1&path='); S.space.lists = await api('/api/space/lists'); go('space'); });
  await inPage(() => document.getElementById('toasts').replaceChildren());
  await removePermanently(ISO);
  await toast('moved to the undo hold').waitFor({ timeout: 120000 });
  await app.waitJobsEnded();
  await inPage(() => go('activity'));
  await page.waitForSelector('#undoCard [data-undofree]');
  await page.click('#undoCard [data-undofree]');
  await page.click('#holdYes');
  await toast('350.0 MB freed.').waitFor({ timeout: 120000 });
  await page.waitForFunction(() => !document.getElementById('undoCard'));
  // Three clean-ups: the restored one, the one held again and the freeing of it.
  assert.deepEqual(await activityFigures(), { total: '350 MB', across: 'across 3 clean-ups', figs: { 'This month': '350 MB', 'Biggest clean-up': '350 MB', 'Items removed': '1' } });
  assert.equal((await inPage(() => historyTotals(S.history))).freed, 350 * 1024 * 1024);
  assert.deepEqual(app.faults, []);
});

test('with the hold off, "Remove permanently" keeps its warning and the result says what was freed', async () => {
  const page = app.page;
  await app.api('/api/undo/settings', { days: 0 });
  await inPage(() => refreshState().then(() => go('space')));
  await review('Project backup 2023.zip');
  assert.equal(await permanentText(), 'Frees the space right away. This cannot be undone.');
  await page.locator('#modal input[name="mode"][value="permanent"]').check();
  await page.click('#sheetOk');
  const done = toast('150 MB freed');
  await done.waitFor({ timeout: 120000 });
  assert.match(await done.textContent(), /^150 MB freed · 1 item done/);
  assert.doesNotMatch(await done.textContent(), /undo hold/);
  assert.deepEqual((await app.api('/api/undo')).batches, []);
  assert.deepEqual(app.faults, []);
});
