'use strict';
// The Organise room against the real program: a fixture folder on the
// prefix's C: is previewed, unticked, applied and put back for real; the
// places and one apply's outcome are played where a case needs exact values.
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

// A fixture folder of loose files last changed a day ago.
function looseFolder(tag, names) {
  const f = app.fixture(tag);
  const day = new Date(Date.now() - 86400000);
  for (const n of names) {
    f.file(n, 'content of ' + n);
    fs.utimesSync(path.join(f.linux, n), day, day);
  }
  return f;
}

// Opens the room afresh on a folder given through the picker.
async function openOn(dir) {
  const page = app.page;
  const pick = (u) => u.pathname === '/api/pick';
  await page.route(pick, (r) => r.fulfill({ json: { path: dir } }));
  await page.evaluate(() => { ORG.dir = ''; ORG.plan = null; ORG.error = ''; go('organise'); });
  await page.waitForSelector('#orgPick');
  await page.locator('#orgPick').click();
  await page.waitForSelector('.orgPlace[aria-pressed="true"]');
  await page.unroute(pick);
}

test('no places: no folder chip, and the preview asks for a folder first', async () => {
  const page = app.page;
  await page.route((u) => u.pathname === '/api/organise/places', (r) => r.fulfill({ json: { places: [] } }));
  try {
    await page.evaluate(() => { ORG.loaded = false; ORG.dir = ''; ORG.plan = null; go('organise'); });
    await page.waitForSelector('#orgPreview');
    await page.waitForFunction(() => ORG.places !== null);
    assert.equal(await page.locator('#head h1').textContent(), 'Organise a folder');
    assert.equal(await page.locator('.orgPlace').count(), 0);
    assert.equal(await page.locator('input[name="orgMode"]:checked').getAttribute('value'), 'smart');
    app.requests.length = 0;
    await page.locator('#orgPreview').click();
    await page.waitForSelector('.toast:has-text("Choose a folder first.")');
    assert.equal(app.apiRequests('/api/organise/plan').length, 0);
  } finally {
    await page.unrouteAll({ behavior: 'wait' });
  }
  assert.deepEqual(app.faults, []);
});

test('a preview by type: cards, unticking dims a card, unticking everything disables Organise', async () => {
  const page = app.page;
  const f = looseFolder('org-tick', ['a.pdf', 'b.pdf', 'Song.FLAC', 'notes.txt', 'link.lnk']);
  await openOn(f.windows);
  await page.locator('label.orgWay:has-text("By type")').click();
  await page.locator('#orgPreview').click();
  await page.waitForSelector('.orgCard');
  assert.deepEqual(await page.locator('.orgName b').allTextContents(), ['PDFs', 'Music and audio', 'Text files']);
  assert.match(await page.locator('.orgLine').textContent(), /^4 files go into 3 folders inside vq-browser-org-tick-\w+ · 1 stay where they are \(1 shortcuts\)$/);
  await page.locator('[data-orgcard="PDFs"]').click();
  await app.screenshot('organise');
  const boxes = page.locator('input[data-orgfile]');
  assert.equal(await boxes.count(), 2);
  await boxes.nth(0).uncheck();
  await page.locator('input[data-orgfile]').nth(1).uncheck();
  assert.equal(await page.locator('.orgCard.dim').count(), 1);
  assert.equal(await page.locator('#orgApply').textContent(), 'Organise 2 files');
  for (const [card, file] of [['Music and audio', 'Song.FLAC'], ['Text files', 'notes.txt']]) {
    await page.locator(`[data-orgcard="${card}"]`).click();
    await page.locator(`input[data-orgfile$="${file}"]`).uncheck();
  }
  assert.equal(await page.locator('#orgApply').textContent(), 'Organise 0 files');
  assert.equal(await page.locator('#orgApply').isDisabled(), true);
  await page.locator('#orgCancel').click();
  assert.equal(await page.locator('.orgCard').count(), 0);
  assert.deepEqual(app.faults, []);
});

test('an apply where 3 of 10 fail says so, as a plain notice with an Undo link', async () => {
  const page = app.page;
  const f = looseFolder('org-played', ['a.pdf']);
  await openOn(f.windows);
  await page.locator('#orgPreview').click();
  await page.waitForSelector('#orgApply');
  await page.route((u) => u.pathname === '/api/organise/apply', (r) => r.fulfill({ json: { jobId: 'org-1' } }));
  await page.route((u) => u.pathname === '/api/job' && u.searchParams.get('id') === 'org-1', (r) => r.fulfill({ json: {
    job: { id: 'org-1', kind: 'organise', title: 'Organising 10 files', state: 'done' },
    result: { moved: 7, failed: ['x.pdf (in use or locked)', 'y.pdf (protected)', 'z.pdf (changed since the preview)'], run: 'r-1', folders: 2 },
  } }));
  try {
    await page.locator('#orgApply').click();
    const notice = page.locator('.toast:has-text("7 files organised.")');
    await notice.waitFor();
    assert.equal(await notice.textContent(), '7 files organised. 3 stayed where they were. Undo');
    assert.equal(await notice.getAttribute('class'), 'toast');
    assert.equal(await notice.locator('[data-orgtoastundo="r-1"]').count(), 1);
  } finally {
    await page.unrouteAll({ behavior: 'wait' });
  }
  assert.deepEqual(app.faults, []);
});

test('organise for real, then undo from Recent puts every file back', async () => {
  const page = app.page;
  const f = looseFolder('org-real', ['report.pdf', 'tune.mp3', 'notes.txt']);
  await openOn(f.windows);
  await page.locator('label.orgWay:has-text("By type")').click();
  await page.locator('#orgPreview').click();
  await page.waitForSelector('#orgApply');
  await page.locator('#orgApply').click();
  await page.waitForSelector('.toast.ok:has-text("3 files organised.")');
  assert.ok(f.exists('PDFs/report.pdf'));
  assert.ok(f.exists('Music and audio/tune.mp3'));
  assert.ok(!f.exists('report.pdf'));
  const run = page.locator('.orgRun').filter({ hasText: '3 files in ' + path.basename(f.linux) + ' sorted by type' });
  await run.waitFor();
  await run.locator('button', { hasText: 'Undo' }).click();
  await page.waitForSelector('.toast.ok:has-text("3 files are back where they were.")');
  assert.ok(f.exists('report.pdf'));
  assert.ok(f.exists('notes.txt'));
  assert.ok(!f.exists('PDFs'));
  await run.locator('small', { hasText: '· undone' }).waitFor();
  assert.equal(await run.locator('button').count(), 0);
  assert.deepEqual(app.faults, []);
});

test('names, folders and reasons from the plan are shown as text', async () => {
  const page = app.page;
  const EVIL = '<img src=x id=orgEvil>';
  const f = looseFolder('org-evil', ['a.pdf']);
  await openOn(f.windows);
  await page.route((u) => u.pathname === '/api/organise/plan', (r) => r.fulfill({ json: {
    id: 'p1', dir: 'C:\\' + EVIL, mode: 'type', stay: 1, stayWhy: ['1 ' + EVIL], ai: false, made: '2024-01-01T00:00:00Z',
    moves: [{ path: 'C:\\x\\' + EVIL, name: EVIL, size: 1, mod: 0, folder: EVIL + '\\x', why: 'contents' }],
    folders: [{ name: EVIL + '\\x', count: 1, size: 1, exists: false }],
  } }));
  try {
    await page.locator('#orgPreview').click();
    await page.waitForSelector('.orgCard');
    await page.locator('.orgHead').click();
    assert.equal(await page.locator('.orgName b').textContent(), EVIL + ' › x');
    assert.equal(await page.locator('.orgFn').textContent(), EVIL);
    assert.equal(await page.locator('.orgFile .tag').textContent(), 'from its contents');
    assert.match(await page.locator('.orgLine').textContent(), /\(1 <img src=x id=orgEvil>\)$/);
    assert.equal(await page.locator('#orgEvil').count(), 0);
  } finally {
    await page.unrouteAll({ behavior: 'wait' });
  }
  assert.deepEqual(app.faults, []);
});
