'use strict';
// The finders' pieces of the page: sidebar places, the App caches tab, the
// Ollama removal sheet, the Search hand-over, the Monitor overview, the
// drive-health strip and the usage switch. The replies of the finders whose
// scans would read this machine's real profile folders, and of the routes this
// build does not have yet, are played by the browser; the page is the real one.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { App } = require('./rig');

const MB = 1024 * 1024;
const EVIL = '<img src=x onerror=alert(1)>';

let app;
before(async () => {
  app = await App.start({ hash: 'home' });
});

// The drive warnings are a feature this build does not have yet: where its
// routes are played, the page is told it exists.
const haveFeature = (id) => app.page.evaluate((f) => feature({ id: f }), id);
after(async () => { if (app) await app.close(); });

const json = (route, body, status) => route.fulfill({ status: status || 200, contentType: 'application/json', body: JSON.stringify(body) });
const isApi = (p, query) => (url) => url.pathname === p && Object.entries(query || {}).every(([k, v]) => url.searchParams.get(k) === v);
const noMarkupRan = () => app.page.evaluate(() => document.querySelectorAll('img[src="x"], img[onerror]').length);

// A job that is done at its first poll, with the given result.
async function doneJob(page, id, result) {
  await page.route(isApi('/api/job', { id }), (r) => json(r, { job: { id, kind: '', title: '', state: 'done' }, result }));
}

async function go(room) {
  await app.page.evaluate((r) => go(r), room);
}

test('the finders take their places in the sidebar and their rooms show their checks', async () => {
  const page = app.page;
  const ids = await page.locator('#nav .navi').evaluateAll((els) => els.map((e) => e.dataset.go));
  const after = (id) => ids[ids.indexOf(id) + 1];
  // Similar photos and screenshots follow Duplicates; chat media follows them.
  assert.equal(after('monitor'), 'aimodels');
  assert.deepEqual(ids.slice(ids.indexOf('duplicates'), ids.indexOf('duplicates') + 4), ['duplicates', 'similar', 'screenshots', 'chatmedia']);
  assert.equal(after('apps'), 'leftovers');
  assert.equal(await page.locator('[data-go="chatmedia"] .navT').textContent(), 'WhatsApp & Telegram');

  const cases = [
    ['aimodels', 'AI models', 'Hugging Face downloads (models and datasets)'],
    ['chatmedia', 'WhatsApp & Telegram files', 'Files Telegram Desktop saved to Downloads\\Telegram Desktop'],
    ['leftovers', 'Leftovers of removed apps', 'Only folders where nothing has changed for 180 days'],
  ];
  for (const [id, title, check] of cases) {
    await page.click('[data-go="' + id + '"]');
    assert.equal(await page.locator('#head h1').textContent(), title);
    assert.ok((await page.locator('#view .checks li').allTextContents()).includes(check), id);
    assert.equal(await page.locator('#startScan').count(), 1);
  }
  await app.screenshot('finders-aimodels-empty');
});

const cacheReport = {
  module: 'appcache', items: [
    { id: 'c1', category: 'Chrome', path: 'C:\\Users\\u\\AppData\\Local\\Chrome\\Cache', size: 300 * MB, risk: 'safe', recycle: false, actions: ['delete'] },
    { id: 'c2', category: 'Chrome', path: 'C:\\Users\\u\\AppData\\Local\\Chrome\\Code Cache', size: 0, risk: 'safe', recycle: false, actions: ['delete'] },
    { id: 'c3', category: EVIL, path: 'C:\\Users\\u\\AppData\\Roaming\\Evil\\Cache', size: 100 * MB, risk: 'review', recycle: false, actions: ['delete'] },
    { id: 'c4', category: EVIL, path: 'C:\\Users\\u\\AppData\\Roaming\\Evil\\GPUCache', size: 20 * MB, risk: 'safe', recycle: false, actions: ['delete'] },
    { id: 'c5', category: 'Empty app', path: 'C:\\Users\\u\\AppData\\Roaming\\Empty\\Cache', size: 0, risk: 'safe', recycle: false, actions: ['delete'] },
  ],
};

test('App caches: found through a scan, empty apps left out, "Clear all safe caches" only offers safe items above 0 bytes', async () => {
  const page = app.page;
  await page.route(isApi('/api/scan'), (r) => json(r, { jobId: 'scan-ac' }));
  await doneJob(page, 'scan-ac', {});
  await page.route(isApi('/api/report', { module: 'appcache' }), (r) => json(r, cacheReport));

  await page.click('[data-go="apps"]');
  const tabs = page.locator('[role="tablist"][aria-label="Apps views"] [role="tab"]');
  assert.deepEqual(await tabs.allTextContents(), ['Installed apps', 'App caches']);
  await tabs.nth(1).click();
  assert.equal(await page.evaluate(() => S.apps.tab), 'caches');
  assert.equal(await page.locator('#view .empty h2').textContent(), 'See which apps keep the biggest caches');
  app.requests.length = 0;
  await page.click('#view [data-cachescan]');
  await page.waitForSelector('#view .cacheApp');
  assert.deepEqual(app.apiRequests('/api/scan').map((r) => JSON.parse(r.body)), [{ module: 'appcache' }]);

  assert.deepEqual(await page.locator('#view .cacheName b').allTextContents(), ['Chrome', EVIL], 'the app of 0 bytes is left out');
  assert.deepEqual(await page.locator('#view .cacheName small').allTextContents(), ['2 folders', '2 folders']);
  assert.equal(await page.locator('#view .sumFig').textContent(), '420 MB' + 'in caches across 2 apps');
  assert.deepEqual(await page.locator('#view .ava').allTextContents(), ['C', 'I']);
  assert.match(await page.locator('#head .headA').textContent(), /Check again/);

  // A row unfolds its folders and folds the other app.
  await page.click('[data-cacheopen="Chrome"]');
  assert.equal(await page.locator('#view .cacheApp.open .pl').count(), 2);
  await page.locator('#view .cacheHead').nth(1).click();
  assert.deepEqual(await page.locator('#view .cacheApp.open .cacheName b').allTextContents(), [EVIL]);
  await app.screenshot('finders-app-caches');

  await page.click('[data-cacheall]');
  const sheet = page.locator('#modal .sheet');
  await sheet.waitFor();
  assert.equal(await sheet.locator('h2').textContent(), 'Clear all safe caches');
  const listed = await sheet.locator('.pathList .mono').allTextContents();
  assert.deepEqual(listed.map((p) => p.replace('\u200e', '')),
    ['C:\\Users\\u\\AppData\\Local\\Chrome\\Cache', 'C:\\Users\\u\\AppData\\Roaming\\Evil\\GPUCache']);
  await page.click('#sheetCancel');

  await page.locator('#view [data-cacheclear]').nth(1).click();
  await sheet.waitFor();
  assert.equal(await sheet.locator('h2').textContent(), 'Clear ' + EVIL + ' cache');
  assert.equal(await sheet.locator('.pathList .pl').count(), 2);
  await page.click('#sheetCancel');
  assert.equal(await noMarkupRan(), 0);

  // The tab survives leaving the room.
  await go('home');
  await go('apps');
  assert.equal(await page.locator('#view .cacheApp').count(), 2);
  await page.evaluate(() => { S.apps.tab = 'installed'; });
  await page.unrouteAll({ behavior: 'ignoreErrors' });
});

test('the Ollama sheet reads "Remove from Ollama", offers no Recycle Bin and sends mode "permanent"', async () => {
  const page = app.page;
  const report = {
    module: 'aimodels', items: [{ id: 'm1', category: 'Ollama', title: 'llama3:8b', path: 'C:\\Users\\u\\.ollama\\models\\manifests\\llama3\\8b',
      size: 4700 * MB, risk: 'review', recycle: true, selected: true, actions: ['ollama-remove'] }],
  };
  await page.route(isApi('/api/report', { module: 'aimodels' }), (r) => json(r, report));
  await page.route(isApi('/api/action'), (r) => json(r, { jobId: 'act-ol' }));
  await doneJob(page, 'act-ol', { action: 'ollama-remove', items: 1, freed: 4700 * MB });
  await page.evaluate(() => loadReport('aimodels', false));
  await go('aimodels');
  const act = page.locator('.actionBar [data-act="ollama-remove"]');
  assert.equal(await act.textContent(), 'Remove from Ollama');
  assert.match(await act.getAttribute('class'), /danger/);
  await act.click();
  const sheet = page.locator('#modal .sheet');
  await sheet.waitFor();
  assert.equal(await sheet.locator('h2').textContent(), 'Remove from Ollama');
  assert.equal(await sheet.locator('.sheetHead p').textContent(), '1 item · 4.59 GB');
  assert.equal(await sheet.locator('input[name="mode"]').count(), 0);
  assert.equal(await sheet.locator('#sheetOk').textContent(), 'Remove from Ollama');
  assert.match(await sheet.locator('#sheetOk').getAttribute('class'), /danger/);
  app.requests.length = 0;
  await page.click('#sheetOk');
  await page.locator('#toasts .toast', { hasText: 'freed' }).first().waitFor();
  const sent = app.apiRequests('/api/action').map((r) => JSON.parse(r.body));
  assert.equal(sent.length, 1);
  assert.deepEqual([sent[0].module, sent[0].action, sent[0].ids, sent[0].mode], ['aimodels', 'ollama-remove', ['m1'], 'permanent']);
  await page.unrouteAll({ behavior: 'ignoreErrors' });
});

test('opening "search" with a typed query lands in the Library with it and empties the field', async () => {
  const got = await app.page.evaluate(() => {
    S.search.q = 'tax 2025.pdf';
    go('search');
    return [S.room, L.q, L.tab, S.search.q, S.libraryQuery];
  });
  // The Library takes the query and the tab once.
  assert.deepEqual(got, ['library', 'tax 2025.pdf', 'all', '', '']);
  await app.page.evaluate(() => { L.q = ''; go('home'); });
});

test('the index build toasts its entries; the label tells a resumed build', async () => {
  const page = app.page;
  await page.route(isApi('/api/search/build'), (r) => json(r, { jobId: 'idx' }));
  await doneJob(page, 'idx', { entries: 12345 });
  await page.evaluate(() => buildIndex());
  assert.equal(await page.locator('#toasts .toast', { hasText: 'Index ready' }).last().textContent(), 'Index ready — ' + (await page.evaluate(() => fmtN(12345))) + ' files and folders.');
  const labels = await page.evaluate(() => {
    const out = [];
    for (const resumed of [0, 2500]) {
      S.jobs.set('lbl', { id: 'lbl', kind: 'search-index', state: 'running', stats: { resumed } });
      out.push(indexingLabel());
    }
    S.jobs.delete('lbl');
    return out;
  });
  assert.deepEqual(labels, ['Indexing your files…', 'Resuming from ' + (await page.evaluate(() => fmtN(2500))) + ' files…']);
  await page.unrouteAll({ behavior: 'ignoreErrors' });
});

const sample = (cpu) => ({
  m: { cpu, memTotal: 16 * 1024 * MB, memUsed: 15 * 1024 * MB, diskRead: 3 * MB, diskWrite: MB, netDown: 512 * 1024, netUp: 0, uptimeSec: 3600 },
  appCount: 42, alerts: [],
  topCPU: Array.from({ length: 8 }, (_, i) => ({ key: 'c' + i, name: 'cpuApp' + i, cpu: 80 - i, mem: MB * (i + 1), alert: i === 0 })),
  topMem: [{ key: 'm0', name: EVIL, cpu: 0.5, mem: 900 * MB }],
  drives: [{ root: 'C:\\', label: 'System', total: 100 * 1024 * MB, free: 5 * 1024 * MB }],
});

test('the Monitor overview draws its tiles, apps and drives, re-polls on a new order and stops when the room is left', async () => {
  const page = app.page;
  let cpu = 90;
  await page.route(isApi('/api/monitor'), (r) => json(r, sample(cpu)));
  await page.evaluate(() => { S.mon.tab = 'overview'; S.room = 'monitor'; monOverview(); });
  await page.waitForFunction(() => document.querySelectorAll('#monList .monRow').length > 0);
  assert.equal(await page.locator('#mt-cpu .tileVal').textContent(), '90%');
  assert.equal(await page.locator('#mt-cpu .tileSub').textContent(), '42 apps · up ' + (await page.evaluate(() => fmtDur(3600000))));
  assert.match(await page.locator('#mt-cpu').getAttribute('class'), /\bhot\b/);
  assert.match(await page.locator('#mt-mem').getAttribute('class'), /\bhot\b/);
  assert.equal(await page.locator('#mt-disk .tileVal').innerHTML(), '4.00 <small>MB/s</small>');
  assert.equal(await page.locator('#monList .monRow').count(), 7);
  assert.equal(await page.locator('#monList .monRow .tag').count(), 1, 'only the app with an alert is tagged');
  assert.equal(await page.locator('#monDrives .ring').textContent(), '95%');
  assert.match(await page.locator('#monDrives .ring').getAttribute('class'), /\bbad\b/);
  assert.equal(await page.locator('#monDrives b').textContent(), 'C:');
  await app.screenshot('finders-monitor-overview');

  app.requests.length = 0;
  await page.click('[data-osort="mem"]');
  await page.waitForFunction(() => document.querySelector('#monList .t') && document.querySelector('#monList .t').textContent.includes('<img'));
  assert.ok(app.apiRequests('/api/monitor').length >= 1, 'a new order fetches at once');
  assert.equal(await noMarkupRan(), 0);
  // Each switch fetches once, however often the order changed before: the
  // fetches the click itself starts are counted in the page, so the poll's
  // own tick (every 1.5 s) never falls into the count on a slow machine.
  for (const order of ['cpu', 'mem', 'cpu']) {
    const started = await page.evaluate((o) => {
      const fetchOf = window.fetch;
      let n = 0;
      window.fetch = (u, init) => { if (String(u).startsWith('/api/monitor')) n++; return fetchOf(u, init); };
      try {
        document.querySelector('[data-osort="' + o + '"]').click();
      } finally {
        window.fetch = fetchOf;
      }
      return n;
    }, order);
    assert.equal(started, 1, 'one fetch after switching to ' + order);
  }
  const histLen = await page.evaluate(() => { S.mon.hist.length = 0; for (let i = 0; i < 70; i++) S.mon.hist.push({ cpu: i }); return S.mon.hist.length; });
  assert.equal(histLen, 70);
  await page.waitForFunction(() => S.mon.hist.length === 60 && S.mon.hist[59].cpu === 90, null, { timeout: 5000 });

  await go('home');
  assert.equal(await page.evaluate(() => S.mon.timer), null);
  app.requests.length = 0;
  await page.waitForTimeout(3200);
  assert.equal(app.apiRequests('/api/monitor').length, 0, 'no refresh after leaving the room');
  await page.unrouteAll({ behavior: 'ignoreErrors' });
});

test('the drive-health strip: a dismissal that fails keeps its row, the last one removes the strip', async () => {
  const page = app.page;
  const warnings = [
    { key: 'disk0', level: 'bad', text: 'Drive C: is failing', why: 'It reports ' + EVIL + ' reallocated sectors.' },
    { key: 'disk1', level: 'warn', text: 'Drive D: is wearing out', why: 'Wear level 92 %.' },
  ];
  let fail = true;
  await page.route(isApi('/api/drivewarn'), (r) => json(r, { warnings }));
  await page.route(isApi('/api/drivewarn/dismiss'), (r) => {
    const key = JSON.parse(r.request().postData()).key;
    if (key === 'disk1' && fail) return json(r, { error: 'could not save' }, 500);
    return json(r, { ok: true });
  });
  app.expectHttpError(/^\/api\/drivewarn\/dismiss$/);
  await haveFeature('drivewarn');
  await page.evaluate(() => dropGet('/api/drivewarn'));
  await go('home');
  const strip = page.locator('#view .dwStrip[role="alert"]');
  await strip.waitFor();
  assert.equal(await strip.getAttribute('aria-label'), 'Drive health warning');
  assert.deepEqual(await strip.locator('.dwRow b').allTextContents(), ['Drive C: is failing', 'Drive D: is wearing out']);
  assert.match(await strip.locator('.dwRow').first().getAttribute('class'), /\bbad\b/);
  assert.match(await strip.locator('.dwRow > span').first().textContent(), /This comes from the drive’s own health report\.$/);
  assert.equal(await noMarkupRan(), 0);
  await app.screenshot('finders-drive-strip');

  await strip.locator('[data-dwkey="disk0"] [data-dwlater]').click();
  await page.waitForSelector('[data-dwkey="disk0"]', { state: 'detached' });
  await strip.locator('[data-dwkey="disk1"] [data-dwlater]').click();
  await page.locator('#toasts .toast.bad', { hasText: 'could not save' }).waitFor();
  assert.equal(await strip.locator('.dwRow').count(), 1);
  fail = false;
  await strip.locator('[data-dwkey="disk1"] [data-dwlater]').click();
  await page.waitForSelector('#view .dwStrip', { state: 'detached' });
  const dismissed = app.apiRequests('/api/drivewarn/dismiss').map((r) => JSON.parse(r.body).key);
  assert.deepEqual(dismissed, ['disk0', 'disk1', 'disk1']);
  assert.equal(await page.evaluate(() => heldGet('/api/drivewarn')), undefined, 'the held copy is dropped after a dismissal');
  await page.unrouteAll({ behavior: 'ignoreErrors' });
});

test('the usage switch: on when never set, toasts the new state, flips back when the save fails', async () => {
  const page = app.page;
  let reply = { status: 200, body: { on: false } };
  await page.route(isApi('/api/usage/settings'), (r) => json(r, reply.body, reply.status));
  app.expectHttpError(/^\/api\/usage\/settings$/);
  await go('settings');
  const card = page.locator('.syCard', { has: page.locator('h3', { hasText: 'Runs by itself' }) });
  const sw = card.locator('#syUsage');
  assert.equal(await page.locator('#syUsage').count(), 1);
  assert.equal(await sw.isChecked(), true);
  assert.match(await card.locator('.syRow').last().textContent(), /Count this PC as one Velmarind user/);

  await sw.setChecked(false);
  await page.locator('#toasts .toast', { hasText: 'This PC is no longer counted.' }).waitFor();
  assert.equal(await page.evaluate(() => S.state.settings.usageCount), false);
  assert.deepEqual(app.apiRequests('/api/usage/settings').map((r) => JSON.parse(r.body)), [{ on: false }]);

  reply = { status: 500, body: { error: 'settings file is locked' } };
  await sw.click();
  await page.locator('#toasts .toast.bad', { hasText: 'settings file is locked' }).waitFor();
  assert.equal(await sw.isChecked(), false, 'the switch flips back');
  assert.equal(await page.evaluate(() => S.state.settings.usageCount), false);
  await app.screenshot('finders-usage-switch');

  // Redrawing Settings adds the row once.
  await page.evaluate(() => render());
  assert.equal(await page.locator('#syUsage').count(), 1);
  await page.unrouteAll({ behavior: 'ignoreErrors' });
});

test('no fault was recorded in the page', () => {
  assert.deepEqual(app.faults, []);
});
