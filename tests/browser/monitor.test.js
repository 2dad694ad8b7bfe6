'use strict';
// The Monitor room against the real program beside two running copies of the
// helper app (tests/fakes/monhelper.cpp): the live view, the Apps tab with
// its search, members and a real quit, the Ports tab with a real stop, the
// History chart breaking at a gap, device health, and the quick-monitor
// popup that sends no heartbeat. Replies that Wine cannot give (a port's
// owner, sensors, a month of history) are played by the browser; every text
// from them carries markup that must not run.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { App } = require('./rig');

const MB = 1024 * 1024;
const EVIL = '<img src=x onerror=alert(1)>';
const HELPER = 'Velmarind Test Helper';
const HELPER_KEY = 'a:velmarind test helper';

let app;
const helpers = [];

// A copy of the helper app started under Wine; resolves once it listens.
function startHelper(folder, name) {
  const kit = path.join(path.dirname(path.dirname(folder.linux)), 'drive_c', 'vq-fakes', 'monhelper.exe');
  fs.copyFileSync(kit, path.join(folder.linux, name));
  const proc = spawn(process.env.VQ_WINE_RUN, [folder.win(name)], { env: app.env, stdio: ['ignore', 'pipe', 'ignore'] });
  const h = { proc, name, ended: new Promise((r) => proc.once('exit', r)) };
  helpers.push(h);
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the helper did not start')), 90000);
    let buf = '';
    proc.stdout.on('data', (c) => {
      buf += c.toString();
      const m = /listening (\d+) pid (\d+)/.exec(buf);
      if (m) {
        clearTimeout(timer);
        Object.assign(h, { port: Number(m[1]), pid: Number(m[2]) });
        resolve(h);
      }
    });
  });
}

const alive = (h) => h.proc.exitCode === null && h.proc.signalCode === null;
const within = (promise, ms) => Promise.race([promise.then(() => true), new Promise((r) => setTimeout(() => r(false), ms))]);

let quitMe, stopMe;
before(async () => {
  app = await App.start({ hash: 'home' });
  const folder = app.fixture('mon');
  quitMe = await startHelper(folder, 'helper.exe');
  stopMe = await startHelper(app.fixture('mon2'), 'helper.exe');
  await app.waitJobsEnded();
});
after(async () => {
  for (const h of helpers) if (alive(h)) h.proc.kill('SIGKILL');
  if (app) await app.close();
});

const json = (route, body, status) => route.fulfill({ status: status || 200, contentType: 'application/json', body: JSON.stringify(body) });
const isApi = (p, query) => (url) => url.pathname === p && Object.entries(query || {}).every(([k, v]) => url.searchParams.get(k) === v);
const noMarkupRan = (page) => (page || app.page).evaluate(() => document.querySelectorAll('img[src="x"], img[onerror]').length);
const tab = async (id) => {
  await app.page.click('[data-montab="' + id + '"]');
  await app.page.waitForSelector('[data-montab="' + id + '"][aria-selected="true"]');
};
// Waits for a toast with exactly this text.
const toastSays = (text) => app.page.locator('#toasts .toast').filter({ hasText: new RegExp('^' + text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&') + '$') }).first().waitFor({ timeout: 15000 });

test('the sidebar opens the Monitor room, whose live view draws from the program', async () => {
  const page = app.page;
  await page.click('#nav [data-go="monitor"]');
  assert.equal(await page.locator('#head h1').textContent(), 'Monitor');
  assert.equal(await page.locator('#head p').textContent(), 'Live view of your processor, memory, disk and network.');
  assert.equal(await page.locator('#view .placeholder').count(), 0);
  assert.deepEqual(await page.locator('[role="tablist"][aria-label="Monitor views"] [role="tab"]').allTextContents(),
    ['Overview', 'Apps', 'Ports', 'History', 'Health']);
  await page.waitForFunction(() => document.querySelectorAll('#monList .monRow').length > 0, null, { timeout: 20000 });
  assert.match(await page.locator('#mt-cpu .tileVal').textContent(), /^\d+%$/);
  assert.match(await page.locator('#mt-mem .tileSub').textContent(), / of /);
  assert.ok(await page.locator('#monDrives .monDrive').count() >= 1);
  // The helper's row opens the Apps tab with it expanded.
  await page.click('[data-osort="mem"]');
  const row = page.locator('#monList .monRow', { hasText: HELPER });
  await row.first().waitFor({ timeout: 10000 }).catch(() => {});
  if (await row.count()) {
    await row.first().click();
    await page.waitForSelector('[data-montab="apps"][aria-selected="true"]');
    assert.equal(await page.evaluate(() => S.mon.open), HELPER_KEY);
  }
  await app.screenshot('monitor-overview');
  assert.deepEqual(app.faults, []);
});

test('the Ports tab lists the helper\'s port and stops a process after a confirmation', async () => {
  const page = app.page;
  await page.evaluate(() => { S.mon.tab = 'ports'; go('monitor'); });
  assert.equal(await page.locator('#head p').textContent(), 'Programs listening for connections — local dev servers first.');
  const row = page.locator('.monPortT tr', { has: page.locator('td:first-child b', { hasText: new RegExp('^' + stopMe.port + '$') }) });
  await row.waitFor({ timeout: 15000 });
  assert.equal(await row.locator('td').nth(2).textContent(), 'This PC only');

  // Wine names no owner of a port: the list that Windows would give, with
  // the helper's own process and start time, is played; the stop is real.
  const member = (await app.api('/api/apps?key=' + encodeURIComponent(HELPER_KEY))).members.find((m) => m.pid === stopMe.pid);
  const started = Math.floor(new Date(member.started).getTime() / 1000);
  const ports = [
    { port: stopMe.port, addrs: '127.0.0.1', local: true, pid: stopMe.pid, process: 'helper.exe', app: HELPER, appKey: HELPER_KEY, dev: true,
      project: 'C:\\work\\' + EVIL + '\\shop', started, cpu: 0, mem: 5 * MB, idle: true, canStop: true },
    { port: 445, addrs: '0.0.0.0', local: false, pid: 4, process: 'System', app: 'Windows (system)', appKey: 'system', dev: false, started: 0, cpu: 0, mem: 0, idle: false, canStop: false },
  ];
  await page.route(isApi('/api/ports'), (r) => json(r, { ports }));
  await page.evaluate(() => go('monitor'));
  await page.waitForSelector('.monPortT [data-monstop]');
  assert.deepEqual(await page.locator('#monPorts .cardHead b').allTextContents(), ['Dev servers', 'Other programs']);
  const dev = page.locator('.monPortT tr.idle');
  assert.match(await dev.textContent(), /^\d+shop Idle/);
  assert.equal(await dev.locator('small').getAttribute('title'), ports[0].project);
  assert.equal(await dev.locator('a', { hasText: 'Open' }).getAttribute('href'), 'http://localhost:' + stopMe.port + '/');
  assert.equal(await page.locator('.monPortT tr', { hasText: '445' }).locator('td').nth(2).textContent(), 'Open to network');
  assert.equal(await noMarkupRan(), 0);

  await dev.locator('[data-monstop]').click();
  const sheet = page.locator('#modal .sheet');
  assert.equal(await sheet.locator('h2').textContent(), 'Stop shop?');
  assert.match(await sheet.textContent(), new RegExp('Port ' + stopMe.port + 'The process ends right away, like pressing Ctrl\\+C in its terminal\\.'));
  await sheet.locator('[data-sheet="cancel"]').click();
  assert.ok(alive(stopMe));
  await dev.locator('[data-monstop]').click();
  await page.locator('#modal [data-sheet="ok"]').click();
  await toastSays('Stopped.');
  assert.deepEqual(JSON.parse(app.apiRequests('/api/procs/stop').pop().body), { pid: stopMe.pid, started });
  assert.ok(await within(stopMe.ended, 20000), 'the helper ended');
  await page.unrouteAll({ behavior: 'ignoreErrors' });
  await app.screenshot('monitor-ports');
  assert.deepEqual(app.faults, []);
});

test('the Apps tab lists the helper with its processes, filters by name and quits it after a confirmation', async () => {
  const page = app.page;
  await page.evaluate(() => { S.mon.open = null; S.mon.q = ''; go('monitor'); });
  await tab('apps');
  assert.equal(await page.locator('#head p').textContent(), 'Every app with all its helper processes counted together. Quit anything that misbehaves.');
  const row = page.locator('tr.monApp[data-key="' + HELPER_KEY + '"]');
  await row.waitFor({ timeout: 15000 });
  assert.match(await row.locator('small').textContent(), /^\d+ process(es)?$/);
  // Windows' own processes carry a lock instead of the buttons.
  const sys = page.locator('tr.monApp[data-key="system"]');
  if (await sys.count()) {
    assert.equal(await sys.locator('.tag', { hasText: 'Windows' }).count(), 1);
    assert.equal(await sys.locator('[data-monquit]').count(), 0);
    assert.equal(await sys.locator('[title="Part of Windows"]').count(), 1);
  }

  await page.fill('#monQ', '  test HELPER ');
  assert.deepEqual(await page.locator('tr.monApp').evaluateAll((r) => r.map((e) => e.dataset.key)), [HELPER_KEY]);
  assert.equal(await page.locator('#monCount').textContent(), '1 app');
  await page.fill('#monQ', 'no such app at all');
  assert.equal(await page.locator('#monAppList').textContent(), 'No apps match.');
  await page.fill('#monQ', 'helper');

  await row.locator('[data-monexp]').click();
  await page.waitForFunction((pid) => [...document.querySelectorAll('#monMembers td')].some((td) => td.textContent === String(pid)), quitMe.pid, { timeout: 10000 });
  assert.match(await page.locator('#monMembers p').first().textContent(), /^\d+ process(es)? counted in this line$/);
  assert.equal(await row.locator('[data-monexp]').getAttribute('aria-expanded'), 'true');

  // Cancel sends nothing and leaves the app running.
  app.requests.length = 0;
  await row.locator('[data-monquit][data-force="0"]').click();
  const sheet = page.locator('#modal .sheet');
  assert.equal(await sheet.locator('h2').textContent(), 'Quit ' + HELPER + '?');
  assert.match(await sheet.textContent(), /Velmarind asks Velmarind Test Helper to close its windows, as if you clicked ×\./);
  await sheet.locator('[data-sheet="cancel"]').click();
  await page.waitForTimeout(500);
  assert.equal(app.apiRequests('/api/apps/quit').length, 0);
  assert.ok(alive(quitMe));

  await row.locator('[data-monquit][data-force="0"]').click();
  await page.locator('#modal [data-sheet="ok"]').click();
  await toastSays('Asked ' + HELPER + ' to close.');
  assert.deepEqual(JSON.parse(app.apiRequests('/api/apps/quit')[0].body), { key: HELPER_KEY, force: false });
  assert.ok(await within(quitMe.ended, 20000), 'the helper closed');
  assert.equal(quitMe.proc.exitCode, 7, 'its window was asked to close');
  await app.screenshot('monitor-apps');
  assert.deepEqual(app.faults, []);
});

// Bravo started 75 and a half minutes before each reply.
const fakeApps = () => [
  { key: 'a:one', name: 'Alpha ' + EVIL, kind: 'app', cpu: 5, mem: 100 * MB, procs: 1, started: 0 },
  { key: 'a:two', name: 'Bravo', kind: 'dev', cpu: 5, mem: 300 * MB, procs: 3, started: Math.floor(Date.now() / 1000) - 75 * 60 - 30, alert: 'using a lot of memory ' + EVIL },
  { key: 'system', name: 'Windows (system)', kind: 'system', cpu: 0.4, mem: 50 * MB, procs: 40, started: 0, protected: true },
];

// Velmarind's own row is locked as itself, never called a part of Windows;
// the program refuses to end itself with a sentence about Velmarind.
test('the Apps tab locks Velmarind\'s own row as Velmarind, and ending it is refused as such', async () => {
  const page = app.page;
  const own = (await app.api('/api/apps')).apps.filter((a) => a.self);
  assert.equal(own.length, 1, 'one app holds this program');
  assert.equal(own[0].protected, true);
  await page.evaluate(() => { S.mon.open = null; S.mon.q = ''; go('monitor'); });
  await tab('apps');
  const row = page.locator('tr.monApp[data-key="' + own[0].key + '"]');
  await row.waitFor({ timeout: 15000 });
  assert.equal(await row.locator('[data-monquit]').count(), 0);
  assert.equal(await row.locator('.monLock').getAttribute('title'), 'This is Velmarind');
  await row.scrollIntoViewIfNeeded();
  await app.screenshot('monitor-self');
  app.expectHttpError(/^\/api\/apps\/quit$/);
  const refused = await page.evaluate((key) => api('/api/apps/quit', { key, force: true }).then(() => '', (e) => e.message), own[0].key);
  assert.match(refused, /this is Velmarind itself — to close it, use Quit at the bottom of the sidebar/);
  assert.doesNotMatch(refused, /part of Windows/);
  assert.deepEqual(app.faults, []);
});

test('the Apps tab sorts ties by memory, escapes every name and words a force quit with failures', async () => {
  const page = app.page;
  await page.route(isApi('/api/apps'), (r) => (new URL(r.request().url()).searchParams.get('key')
    ? json(r, { error: 'that app is no longer running' }, 400)
    : json(r, { apps: fakeApps(), alerts: [{ key: 'a:two', name: 'Bravo', kind: 'dev', message: 'using a lot of memory ' + EVIL, since: '2026-01-01T00:00:00Z' }], sampled: '2026-01-01T00:00:00Z' })));
  await page.route(isApi('/api/apps/quit'), (r) => json(r, { ended: 1, failed: ['access denied', 'access denied'] }));
  app.expectHttpError(/^\/api\/apps$/);
  await page.evaluate(() => { S.mon.q = ''; S.mon.sort = 'cpu'; S.mon.open = 'a:one'; S.mon.tab = 'apps'; go('monitor'); });
  await page.waitForFunction(() => document.querySelectorAll('tr.monApp').length === 3);
  assert.deepEqual(await page.locator('tr.monApp').evaluateAll((r) => r.map((e) => e.dataset.key)), ['a:two', 'a:one', 'system']);
  assert.match(await page.locator('tr.monApp[data-key="a:two"]').getAttribute('class'), /\balerted\b/);
  assert.equal(await page.locator('tr.monApp[data-key="a:two"] td').nth(3).textContent(), '1 h 15 min');
  assert.equal(await page.locator('tr.monApp[data-key="a:one"] td').nth(3).textContent(), '—');
  assert.equal(await page.locator('.monAlert').count(), 1);
  // The expanded app has closed: its panel keeps waiting.
  await page.waitForTimeout(800);
  assert.equal(await page.locator('#monMembers').textContent(), 'Loading processes…');
  await page.click('[data-monsort="name"]');
  assert.deepEqual(await page.locator('tr.monApp').evaluateAll((r) => r.map((e) => e.dataset.key)), ['a:one', 'a:two', 'system']);
  assert.equal(await noMarkupRan(), 0);

  await page.click('tr.monApp[data-key="a:two"] [data-force="1"]');
  const sheet = page.locator('#modal .sheet');
  assert.equal(await sheet.locator('h2').textContent(), 'Force quit Bravo?');
  assert.match(await sheet.textContent(), /^Force quit Bravo\?3 processes · 300 MB of memoryAll of Bravo’s processes end immediately\. Anything unsaved in it is lost\. Use this when the app doesn’t respond\./);
  assert.equal(await sheet.locator('b', { hasText: 'Anything unsaved in it is lost.' }).count(), 1);
  await sheet.locator('[data-sheet="ok"]').click();
  await toastSays('Bravo was ended — 2 processes couldn’t be ended.');
  await page.click('tr.monApp[data-key="a:one"] [data-force="0"]');
  assert.equal(await page.locator('#modal .sheet h2').innerHTML(), 'Quit Alpha &lt;img src=x onerror=alert(1)&gt;?');
  await page.keyboard.press('Escape');
  // The alert's "Show" opens the app.
  await page.click('.monAlert [data-monapp]');
  assert.equal(await page.evaluate(() => S.mon.open), 'a:two');
  assert.equal(await noMarkupRan(), 0);
  await page.unrouteAll({ behavior: 'ignoreErrors' });
  await page.evaluate(() => { S.mon.open = null; S.mon.apps = null; });
  assert.deepEqual(app.faults, []);
});

test('the History tab asks for the chosen range and breaks its lines at a gap in the recording', async () => {
  const page = app.page;
  await page.evaluate(() => { S.mon.tab = 'history'; S.mon.range = '1h'; go('monitor'); });
  // The real reply: a fresh data folder has recorded little or nothing.
  await page.waitForSelector('#monHist .empty, #monHist svg.lineChart', { timeout: 15000 });
  assert.ok(app.apiRequests('/api/monitor/history').some((r) => new URL(r.url).searchParams.get('range') === '1h'));

  const now = Math.floor(Date.now() / 1000);
  const step = 300, from = now - 24 * 3600;
  const point = (t, cpu) => ({ t, cpu, mem: 4096 * MB, dr: 2 * MB, dw: MB, nd: 1000, nu: 10 });
  const points = [];
  for (let t = from + 3600; t < from + 5 * 3600; t += step) points.push(point(t, 20));
  for (let t = from + 6 * 3600; t < now; t += step) points.push(point(t, 40));   // a gap of an hour
  await page.route(isApi('/api/monitor/history'), (r) => json(r, {
    range: '24h', from, to: now, step, memTotal: 16384 * MB, recordedMinutes: 1200, points,
    cpuApps: [{ key: 'a:x', name: EVIL, cpu: 12.6, mem: MB, memPeak: 2 * MB }, { key: 'a:y', name: 'Yankee', cpu: 6.3, mem: MB, memPeak: MB }],
    memApps: null,
  }));
  app.requests.length = 0;
  await page.click('[data-range="24h"]');
  await page.waitForSelector('#lcCpu svg');
  assert.equal(new URL(app.apiRequests('/api/monitor/history')[0].url).searchParams.get('range'), '24h');
  assert.equal(await page.locator('[data-range="24h"]').getAttribute('aria-pressed'), 'true');
  assert.deepEqual(await page.locator('.monChart .cardHead b').allTextContents(), ['Processor', 'Memory in use', 'Disk activity', 'Network']);
  assert.equal(await page.locator('#lcCpu path.line').count(), 2, 'two lines, not a diagonal across the gap');
  assert.equal(await page.locator('#lcDisk path.line').count(), 4, 'two series, each broken once');
  assert.equal(await page.locator('#lcCpu path.area').count(), 2);
  assert.equal(await page.locator('#lcDisk path.area').count(), 0);
  assert.match(await page.locator('#lcCpu svg').getAttribute('aria-label'), /^Processor 40% at the latest reading\. Use the arrow keys to move along the chart\.$/);
  assert.equal(await page.locator('#monHist > p.muted').textContent(), 'Recorded while Velmarind was running: ' + (await page.evaluate(() => fmtDur(1200 * 60000))));
  assert.equal(await page.locator('.card', { hasText: 'Most memory' }).locator('p').textContent(), 'No data.');
  assert.equal(await page.locator('.card', { hasText: 'Busiest apps' }).locator('.monRow span:last-child').first().textContent(), '13%');
  assert.equal(await page.locator('details tbody tr').count(), points.length);
  // The keyboard walks the chart from the latest point.
  await page.focus('#lcCpu svg');
  await page.keyboard.press('ArrowLeft');
  assert.match(await page.locator('#lcCpu .lcTip').textContent(), /Processor: 40%/);
  assert.equal(await page.locator('#lcCpu .cross circle').count(), 1);
  assert.equal(await noMarkupRan(), 0);
  await app.screenshot('monitor-history');

  // A failure that is not silent stands where the charts would be.
  await page.unrouteAll({ behavior: 'ignoreErrors' });
  app.expectHttpError(/^\/api\/monitor\/history$/);
  await page.route(isApi('/api/monitor/history'), (r) => json(r, { error: 'disk ' + EVIL }, 400));
  await page.click('[data-range="7d"]');
  await page.waitForSelector('#monHist .banner.bad');
  assert.equal(await page.locator('#monHist .banner.bad').textContent(), 'disk ' + EVIL);
  await page.unrouteAll({ behavior: 'ignoreErrors' });
  assert.deepEqual(app.faults, []);
});

test('the Health tab reads the program once, draws a full record and asks again only on request', async () => {
  const page = app.page;
  await page.evaluate(() => { S.mon.health = null; S.mon.tab = 'health'; go('monitor'); });
  // Wine gives no probe record: nothing is reported, and that is said.
  await page.waitForSelector('#monRecheck', { timeout: 90000 });
  assert.equal(await page.locator('.tile', { hasText: 'Hottest zone' }).locator('.tileVal').textContent(), 'Not reported');
  assert.match(await page.locator('#monTab').textContent(), /This PC doesn’t share temperature readings with Windows\..*Windows didn’t report any drives\./);
  app.requests.length = 0;
  await tab('apps');
  await tab('health');
  assert.equal(app.apiRequests('/api/health').length, 0, 'the record is kept');

  const record = {
    thermal: [{ name: 'CPU ' + EVIL, c: 91 }, { name: 'Case', c: 40 }], batteryPercent: 71, charging: false,
    designMWh: 50000, fullMWh: 27500, cycles: 812, batteryHealth: 55,
    disks: [{ name: 'Samsung ' + EVIL, media: 'SSD', bus: 'NVMe', health: 'Healthy', size: 512 * 1024 * MB, temp: 41, wear: 3, hours: 1200, readErrors: 0 },
      { name: 'Old disk', media: 'HDD', bus: 'Unspecified', health: 'Warning', size: 0 }],
    devices: [{ name: 'Mouse', pct: 15 }], admin: false, checked: new Date().toISOString(), note: 'probe ' + EVIL,
  };
  let release;
  const held = new Promise((r) => { release = r; });
  await page.route(isApi('/api/health', { refresh: '1' }), async (r) => { await held; json(r, record); });
  await page.click('#monRecheck');
  await page.waitForTimeout(300);
  assert.equal(await page.locator('.tile', { hasText: 'Hottest zone' }).locator('.tileVal').textContent(), 'Not reported', 'the old record stays meanwhile');
  release();
  await page.waitForFunction(() => /91/.test(document.querySelector('#monTab .tile .tileVal').textContent));
  const tile = (t) => page.locator('.tile', { hasText: t });
  assert.deepEqual([await tile('Hottest zone').locator('.tileSub').textContent(), await tile('Hottest zone').getAttribute('class')], ['Running hot', 'card tile hot']);
  assert.deepEqual([await tile('Battery').locator('.tileSub').textContent(), await tile('Battery').getAttribute('class')], ['55% of its original capacity', 'card tile hot']);
  assert.deepEqual([await tile('Drives').locator('.tileVal').textContent(), await tile('Drives').locator('.tileSub').textContent()], ['1 of 2 healthy', 'Check the table below']);
  assert.equal(await page.locator('#monTab > .banner.warn').textContent(), 'probe ' + EVIL);
  const rows = page.locator('.monDisks tbody tr');
  assert.deepEqual(await rows.nth(0).locator('td').allTextContents(), ['Samsung ' + EVIL, 'SSD · NVMe', '512 GB', 'Healthy', '41 °C', '3% used', '1200 h', '0']);
  assert.deepEqual(await rows.nth(1).locator('td').allTextContents(), ['Old disk', 'HDD', '—', 'Warning', '—', '—', '—', '—']);
  assert.deepEqual(await page.locator('.monDisks .pill').evaluateAll((p) => p.map((e) => e.className)), ['pill ok', 'pill warn']);
  assert.match(await page.locator('#monTab').textContent(), /Holds now27\.5 WhHeld when new50\.0 WhCharge cycles812/);
  assert.match(await page.locator('#monTab').textContent(), /need administrator rights — use “Run as administrator” in the sidebar\./);
  assert.match(await page.locator('.card', { hasText: 'Bluetooth devices' }).locator('.bar').getAttribute('class'), /\bbad\b/);
  assert.equal(await noMarkupRan(), 0);
  await app.screenshot('monitor-health');
  await page.unrouteAll({ behavior: 'ignoreErrors' });
  assert.deepEqual(app.faults, []);
});

test('the display helpers: shares, running times and the chart ceiling', async () => {
  const got = await app.page.evaluate(() => ({
    pct: [0, 0.4, 5.25, 12.6].map(pct),
    since: [0, '0001-01-01T00:00:00Z', Date.now() / 1000 - 20, Date.now() / 1000 - 75 * 60, Date.now() / 1000 - 120 * 60, Date.now() / 1000 - 3 * 86400].map(since),
    nice: [0, 1, 3, 7, 10, 101, 0.3].map(niceMax),
    bytes: [0, 1500, 3 * 1024 * 1024].map(monByteTop),
  }));
  assert.deepEqual(got, {
    pct: ['0%', '<1%', '5.3%', '13%'],
    since: ['—', '—', 'just now', '1 h 15 min', '2 h', '3 days'],
    nice: [1, 1, 5, 10, 10, 200, 0.5],
    bytes: [1024, 2048, 5 * 1024 * 1024],
  });
});

test('the share card draws from what the page holds, in both themes, and saves a picture', async () => {
  const page = app.page;
  await page.evaluate(() => go('home'));
  app.requests.length = 0;
  await page.click('#homeShare');
  const sheet = page.locator('#modal .sheet');
  assert.equal(await sheet.locator('h2').textContent(), 'Share your results');
  assert.match(await sheet.textContent(), /It shows sizes only — no file names or folders\..*1200 × 630 — the size X, LinkedIn and WhatsApp previews use\./);
  const size = await sheet.locator('canvas').evaluate((c) => [c.width, c.height]);
  assert.deepEqual(size, [1200, 630]);
  const corner = () => sheet.locator('canvas').evaluate((c) => Array.from(c.getContext('2d').getImageData(2, 2, 1, 1).data).join(','));
  await sheet.locator('[data-theme="light"]').click();
  const light = await corner();
  await sheet.locator('[data-theme="dark"]').click();
  assert.notEqual(await corner(), light, 'the dark palette is drawn');
  assert.equal(await sheet.locator('[data-theme="dark"]').getAttribute('aria-pressed'), 'true');
  const [download] = await Promise.all([page.waitForEvent('download'), sheet.locator('[data-share="save"]').click()]);
  assert.equal(download.suggestedFilename(), 'Velmarind-results.png');
  await toastSays('Saved to your Downloads folder.');
  await sheet.locator('[data-share="copy"]').click();
  await page.locator('#toasts .toast', { hasText: /^(Image copied — paste it into your post\.|Copying images isn’t available here — use Save image instead\.)$/ }).first().waitFor();
  assert.deepEqual(app.requests.filter((r) => !r.url.endsWith('/api/heartbeat')).map((r) => r.url), [], 'the card asks nothing');
  await app.screenshot('monitor-share');
  await page.keyboard.press('Escape');
  assert.deepEqual(app.faults, []);
});

test('the quick monitor paints from the live reply, sends no heartbeat and says when the program does not answer', async () => {
  const page = await app.context.newPage();
  app.watch(page);
  app.expectHttpError(/^\/api\/monitor$/);
  let fail = false;
  await page.route(isApi('/api/monitor'), (r) => (fail ? json(r, { error: 'down' }, 500) : r.continue()));
  const heartbeats = [];
  page.on('request', (r) => { if (new URL(r.url()).pathname === '/api/heartbeat') heartbeats.push(r); });
  await page.goto(app.url + '#mini');
  assert.equal(await page.title(), 'Velmarind quick monitor');
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('mini-page')), true);
  await page.waitForFunction(() => /^\d+%$/.test(document.querySelector('#mini-cpu b').textContent), null, { timeout: 20000 });
  assert.match(await page.locator('#mini-mem').getAttribute('title'), / of .* in use$/);
  assert.match(await page.locator('#mini-disk b').textContent(), /\/s$/);
  assert.match(await page.locator('#miniDrive').textContent(), /free of /);
  assert.equal(await page.locator('#app').isVisible(), false);
  await page.setViewportSize({ width: 360, height: 560 });
  await page.screenshot({ path: path.join(process.env.VQ_ARTEFACTS || '.', 'monitor-mini.png') });
  await page.waitForTimeout(4000);
  assert.equal(heartbeats.length, 0, 'the popup sent a heartbeat');

  fail = true;
  await page.waitForFunction(() => document.querySelector('#miniStatus').textContent !== '', null, { timeout: 10000 });
  assert.equal(await page.locator('#miniStatus').textContent(), 'Velmarind is not responding. Open it from the tray icon.');
  fail = false;
  await page.waitForFunction(() => document.querySelector('#miniStatus').textContent === '', null, { timeout: 10000 });

  await page.route(isApi('/api/show'), (r) => json(r, { ok: true }));
  await page.click('#miniClean');
  await page.waitForTimeout(300);
  const shows = app.requests.filter((r) => new URL(r.url).pathname === '/api/show').map((r) => JSON.parse(r.body));
  assert.deepEqual(shows.slice(-1), [{ room: 'junk' }]);
  assert.equal(heartbeats.length, 0);
  await page.close();
  assert.deepEqual(app.faults, []);
});
