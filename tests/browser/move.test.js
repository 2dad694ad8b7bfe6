'use strict';
// The Move room against the real program: the report and the drives are
// played with exact sizes and free space, so the fit rule, the targets of
// each row, the confirmation and the request it posts can be checked; the
// move itself is played too (the server's side has tests of its own).
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { App } = require('./rig');

const GiB = 1073741824;
const EVIL = '<img src=x id=mvEvil>';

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

const folder = (id, title, size, extra = {}) => ({
  id, module: 'relocate', category: 'folder', title, path: 'C:\\Users\\jo\\' + title, isDir: true, size, files: 3,
  risk: 'review', actions: ['move'], meta: { drive: 'C:\\', default: 'C:\\Users\\jo\\' + title, targets: 'C:\\|D:\\|E:\\' }, ...extra,
});

function report(targets, items, prot = []) {
  return { module: 'relocate', items, protected: prot, total: 0, extra: { targets } };
}

// Shows the room for a played report and drive list.
async function show(rep) {
  await app.page.evaluate((r) => {
    S.reports.relocate = r;
    S.state.home = 'C:\\Users\\jo';
    S.state.drives = [{ root: 'C:\\', free: 2 * 1073741824, system: true, type: 'fixed' }];
    mvS.choice.clear();
    go('move');
  }, rep);
  await app.page.waitForSelector('#view .mvList');
}

const row = (title) => app.page.locator('.mvRow').filter({ has: app.page.locator('b', { hasText: title }) });

test('a drive with exactly the size plus 1 GB free gets no button, and the summary counts the system drive', async () => {
  const page = app.page;
  const docs = folder('d1', 'Documents', 10 * GiB);
  await show(report([{ root: 'C:\\', label: '', free: 2 * GiB, total: 100 * GiB }, { root: 'D:\\', label: 'Data', free: 11 * GiB, total: 100 * GiB }], [docs]));
  assert.equal(await page.locator('#head h1').textContent(), 'Move to another drive');
  assert.equal(await row('Documents').locator('.mvCtl').textContent(), 'No other drive has 11.0 GB free');
  assert.equal(await row('Documents').locator('button').count(), 0);
  assert.equal(await page.locator('.mvSum p').first().textContent(), '10.0 GB of your folders are on C:, which has 2.00 GB free.');
  // Only the system drive: no other built-in drive.
  await show(report([{ root: 'C:\\', label: '', free: 90 * GiB, total: 100 * GiB }], [docs]));
  assert.equal(await row('Documents').locator('.mvCtl').textContent(), 'No other built-in drive found');
  assert.deepEqual(app.faults, []);
});

test('two fitting drives give a drop-down, largest first; a choice survives drawing; confirming posts the move', async () => {
  const page = app.page;
  const docs = folder('d2', 'Documents', 5 * GiB);
  const rep = report([
    { root: 'C:\\', label: '', free: 90 * GiB, total: 100 * GiB },
    { root: 'D:\\', label: 'Data', free: 20 * GiB, total: 100 * GiB },
    { root: 'E:\\', label: '', free: 40 * GiB, total: 100 * GiB },
  ], [docs]);
  await show(rep);
  const pick = row('Documents').locator('select');
  assert.deepEqual(await pick.locator('option').allTextContents(), ['E: · 40.0 GB free', 'D: Data · 20.0 GB free']);
  assert.equal(await row('Documents').locator('button').textContent(), 'Move to E:');
  await pick.selectOption('D:\\');
  assert.equal(await row('Documents').locator('button').textContent(), 'Move to D:');
  await page.evaluate(() => mvRender());
  assert.equal(await row('Documents').locator('button').textContent(), 'Move to D:');

  // The move is played: the action answers a job that is done at once.
  await page.route((u) => u.pathname === '/api/action', (r) => r.fulfill({ json: { jobId: 'mv-1' } }));
  await page.route((u) => u.pathname === '/api/job' && u.searchParams.get('id') === 'mv-1', (r) => r.fulfill({ json: {
    job: { id: 'mv-1', kind: 'action:relocate:move', title: 'Move Documents', state: 'done' },
    result: { action: 'move', items: 1, freed: 5 * GiB, messages: ['Documents now lives at D:\\Users\\jo\\Documents.'] },
  } }));
  await page.route((u) => u.pathname === '/api/scan', (r) => r.fulfill({ json: { jobId: 'mv-scan' } }));
  await page.route((u) => u.pathname === '/api/job' && u.searchParams.get('id') === 'mv-scan', (r) => r.fulfill({ json: {
    job: { id: 'mv-scan', kind: 'scan:relocate', title: '', state: 'done' }, result: {} } }));
  await page.route((u) => u.pathname === '/api/report' && u.searchParams.get('module') === 'relocate', (r) => r.fulfill({ json: rep }));
  try {
    await row('Documents').locator('button').click();
    const dialog = page.locator('#modal .sheet');
    assert.equal(await dialog.locator('h2').textContent(), 'Move Documents to D:?');
    assert.deepEqual(await dialog.locator('.pline').allTextContents(), ['C:\\Users\\jo\\Documents', 'D:\\Users\\jo\\Documents']);
    assert.deepEqual(await dialog.locator('ol li').allTextContents(), ['Every file is copied and checked first.',
      'Then Windows is told the new place, so File Explorer and your apps use it.',
      'Only then are the old copies removed, freeing about 5.00 GB on C:.']);
    assert.equal(await dialog.locator('.note').textContent(), 'Close files from Documents in other apps first. Large folders can take a while; you can keep using your PC. Choose a drive that stays connected — not a USB drive you unplug.');
    app.requests.length = 0;
    const reported = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/report');
    await dialog.locator('#mvOk').click();
    await reported;
    assert.deepEqual(app.apiRequests('/api/action').map((r) => JSON.parse(r.body)),
      [{ module: 'relocate', action: 'move', ids: ['d2'], mode: 'permanent', options: { target: 'D:\\' } }]);
    await page.waitForSelector('.toast', { state: 'attached' });
  } finally {
    await page.unrouteAll({ behavior: 'wait' });
  }
  assert.deepEqual(app.faults, []);
});

test('moved folders, apps, games and the protected list', async () => {
  const page = app.page;
  const targets = [
    { root: 'C:\\', label: '', free: 90 * GiB, total: 100 * GiB },
    { root: 'D:\\', label: '', free: 30 * GiB, total: 100 * GiB },
    { root: 'E:\\', label: '', free: 50 * GiB, total: 100 * GiB },
  ];
  // Music lives on D: and may go back to C:; C: is not offered to it.
  const music = folder('m1', 'Music', GiB, { path: 'D:\\Users\\jo\\Music', actions: ['move', 'move-back'],
    note: 'Moved by Velmarind. It can go back to C:\\Users\\jo\\Music.', meta: { drive: 'D:\\', default: 'C:\\Users\\jo\\Music', targets: 'C:\\|D:\\|E:\\' } });
  const game = { id: 'g1', module: 'relocate', category: 'app', title: EVIL + ' (Steam)', path: 'C:\\Steam\\steamapps\\common\\Evil', size: GiB, files: 0,
    actions: ['move'], meta: { kind: 'steam', drive: 'C:\\', library: 'C:\\Steam', libraries: 'C:\\Steam|D:\\Games\\Steam|e:\\SteamLib', running: 'steam.exe' } };
  const model = { id: 'o1', module: 'relocate', category: 'app', title: 'Ollama models', path: 'C:\\Users\\jo\\.ollama\\models', size: GiB, files: 2,
    actions: ['move'], meta: { kind: 'env', drive: 'C:\\', app: 'ollama', sub: 'Ollama\\models', default: 'C:\\Users\\jo\\.ollama\\models' } };
  const prot = [
    { id: 'p1', module: 'relocate', title: 'Pictures', path: 'X:\\Pics', size: 2048, risk: 'protected', note: 'This folder was moved by hand.', meta: {} },
    { id: 'p2', module: 'relocate', title: 'Game 2 (Steam)', path: 'C:\\Steam\\steamapps\\common\\Two', size: 4096, risk: 'protected', note: 'Add a second library.', meta: { running: 'steam.exe' } },
  ];
  await show(report(targets, [music, game, model], prot));
  assert.equal(await row('Music').locator('button').nth(0).textContent(), 'Move to E:');
  assert.equal(await row('Music').locator('select').count(), 0);
  assert.equal(await row('Music').locator('button').nth(1).textContent(), 'Move back');
  // The game goes to the other Steam libraries, with the free space of the
  // drive that holds each.
  const gameRow = page.locator('.mvRow[data-mvrow="g1"]');
  assert.deepEqual(await gameRow.locator('option').allTextContents(), ['e:\\SteamLib Steam library · 50.0 GB free', 'D:\\Games\\Steam Steam library · 30.0 GB free']);
  assert.equal(await gameRow.locator('.tag.warn').textContent(), 'steam.exe is running');
  assert.equal(await gameRow.locator('.tag.warn').getAttribute('title'), 'Close it before moving');
  assert.equal(await page.locator('#mvEvil').count(), 0);
  assert.ok((await gameRow.locator('.mvMain b').textContent()).startsWith(EVIL));
  const sections = await page.locator('#view h3.secT').allTextContents();
  assert.deepEqual(sections, ['Your folders', 'Apps and games', 'Not moved here', 'Also worth changing']);
  const protRows = page.locator('.mvRow.prot');
  assert.equal(await protRows.nth(0).locator('.tag').count(), 0);
  assert.equal(await protRows.nth(1).locator('.tag.warn').textContent(), 'steam.exe is running');

  // The app's confirmation names its own setting and where it lands; a
  // move back names the default place.
  await page.locator('.mvRow[data-mvrow="o1"] button').click();
  assert.equal(await page.locator('#modal h2').textContent(), 'Move Ollama models to E:?');
  assert.deepEqual(await page.locator('#modal .pline').allTextContents(), ['C:\\Users\\jo\\.ollama\\models', 'E:\\Ollama\\models']);
  assert.equal(await page.locator('#modal ol li').nth(1).textContent(), 'Then the app is told the new place (its own setting), so it starts using it.');
  await page.click('#mvCancel');
  await row('Music').locator('button').nth(1).click();
  assert.equal(await page.locator('#modal h2').textContent(), 'Move Music back?');
  assert.equal(await page.locator('#modal .pline').nth(1).textContent(), 'C:\\Users\\jo\\Music');
  assert.equal(await page.locator('#modal ol li').nth(2).textContent(), 'Only then are the old copies removed.');
  await page.click('#mvCancel');

  // The settings pages are asked of the program (played here: Wine would
  // hand the address to the desktop).
  await page.route((u) => u.pathname === '/api/move/open', (r) => r.fulfill({ json: { ok: true } }));
  try {
    app.requests.length = 0;
    const answered = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/move/open');
    await page.click('[data-mvopen="savelocations"]');
    await answered;
    assert.deepEqual(app.apiRequests('/api/move/open').map((r) => JSON.parse(r.body)), [{ what: 'savelocations' }]);
  } finally {
    await page.unrouteAll({ behavior: 'wait' });
  }
  await app.screenshot('move-room');
  assert.deepEqual(app.faults, []);
});
