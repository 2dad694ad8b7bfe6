'use strict';
// Boot on a fresh data folder and the Settings room's save rules.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { App } = require('./rig');

let app;
before(async () => {
  app = await App.start({
    hash: 'settings',
    prepare(a) {
      // Stored developer folders while the developer tools are off: Save must send them back unchanged.
      fs.writeFileSync(path.join(a.data.linux, 'settings.json'), JSON.stringify({
        projectRoots: ['C:\\Work\\projects'], serverRoots: ['C:\\xampp'], dumpRoots: ['D:\\dumps'],
        showDevTools: false, logThresholdMB: 77, dumpThresholdMB: 88, configured: true,
      }));
    },
  });
});
after(async () => { if (app) await app.close(); });

test('a fresh data folder starts the quiet junk scan once', async () => {
  await app.page.waitForFunction(() => S.state !== null);
  await app.page.waitForTimeout(500);
  const scans = () => app.apiRequests('/api/scan').map((r) => JSON.parse(r.body));
  assert.deepEqual(scans(), [{ module: 'junk' }]);
  // It runs for real: its report reaches the page, and its end starts no other.
  await app.waitJobsEnded();
  await app.page.waitForFunction(() => S.reports.junk && !S.reports.junk.empty, null, { timeout: 30000 });
  assert.deepEqual(scans(), [{ module: 'junk' }]);
});

// Keeps every toast the page adds from now on, also after it fades: a slow
// save may take longer than an earlier toast stays.
async function recordToasts() {
  await app.page.evaluate(() => {
    if (window.vqToasts) return;
    window.vqToasts = [];
    new MutationObserver((list) => {
      for (const m of list) for (const n of m.addedNodes) window.vqToasts.push({ cls: n.className, text: n.textContent });
    }).observe(document.getElementById('toasts'), { childList: true });
  });
}

async function save(fields) {
  const page = app.page;
  for (const [id, value] of Object.entries(fields)) {
    if (typeof value === 'boolean') await page.setChecked('#' + id, value);
    else await page.fill('#' + id, value);
  }
  app.requests.length = 0;
  await recordToasts();
  await page.evaluate(() => { window.vqToasts.length = 0; });
  await page.click('#sySave');
  await page.waitForFunction(() => window.vqToasts.some((t) => t.cls === 'toast ok' && t.text === 'Settings saved.'), null, { timeout: 60000 });
  assert.deepEqual(await page.evaluate(() => window.vqToasts), [{ cls: 'toast ok', text: 'Settings saved.' }]);
  const posts = app.apiRequests('/api/settings').filter((r) => r.method === 'POST');
  assert.equal(posts.length, 1);
  return JSON.parse(posts[0].body);
}

test('Save applies the field rules and says "Settings saved."', async () => {
  const page = app.page;
  await page.waitForSelector('#sySave');
  assert.equal(await page.locator('#head h1').textContent(), 'Settings');
  assert.deepEqual(await page.locator('.syCard > h3').allTextContents(),
    ['General', 'Runs by itself', 'Space map & duplicates', 'Updates', 'Advanced', 'About']);
  assert.equal(await page.locator('#syProjectRoots').count(), 0, 'developer folders are hidden while the tools are off');
  await app.screenshot('settings');

  const cases = [
    // [fields, expected members of the body sent]
    [{ syAutoDays: '', syLowSpace: '', syBigMB: '', syUntouched: '0', syDupRoots: '  C:\\Photos  \n\n  D:\\More \n' },
      { autoCleanDays: 7, lowSpaceAlertGB: 0, untouchedMinMB: 50, untouchedDays: 365, dupRoots: ['C:\\Photos', 'D:\\More'],
        projectRoots: ['C:\\Work\\projects'], serverRoots: ['C:\\xampp'], dumpRoots: ['D:\\dumps'], logThresholdMB: 77, dumpThresholdMB: 88 }],
    [{ syAutoDays: '-5', syLowSpace: '-3', syBigMB: '200', syUntouched: '90', syDupRoots: '' },
      { autoCleanDays: 1, lowSpaceAlertGB: 0, untouchedMinMB: 200, untouchedDays: 90, dupRoots: [] }],
    [{ syAutoDays: '0', syLowSpace: '25', syTray: false, syAutoClean: true },
      { autoCleanDays: 7, lowSpaceAlertGB: 25, trayEnabled: false, autoClean: true }],
  ];
  for (const [fields, want] of cases) {
    const body = await save(fields);
    for (const [k, v] of Object.entries(want)) assert.deepEqual(body[k], v, k + ' after ' + JSON.stringify(fields));
    // The start-with-Windows switch was left alone: no request for it.
    assert.equal(app.apiRequests('/api/startup').length, 0);
    await page.waitForSelector('#sySave');
  }
  const stored = await app.api('/api/settings');
  assert.equal(stored.lowSpaceAlertGB, 25);
  assert.equal(stored.trayEnabled, false);
  assert.deepEqual(stored.projectRoots, ['C:\\Work\\projects']);
  assert.deepEqual(await page.evaluate(() => S.state.settings.lowSpaceAlertGB), 25);
});

test('switching the developer tools on shows their folders and the Advanced rooms', async () => {
  const page = app.page;
  await save({ syDevTools: true });
  await page.waitForSelector('#syProjectRoots');
  assert.equal(await page.inputValue('#syProjectRoots'), 'C:\\Work\\projects');
  assert.equal(await page.inputValue('#syLogMB'), '77');
  assert.deepEqual(await page.locator('#nav .navSec').last().textContent(), 'Advanced');
  const body = await save({ syProjectRoots: 'C:\\Work\\projects\nC:\\Other', syLogMB: '' });
  assert.deepEqual(body.projectRoots, ['C:\\Work\\projects', 'C:\\Other']);
  assert.equal(body.logThresholdMB, 77, 'an empty threshold keeps the stored one');
  assert.deepEqual(app.faults, []);
});

test('a reload while a junk scan runs follows that scan instead of starting another, and its end keeps what was typed', async () => {
  const page = app.page;
  // The program is made to report a junk scan that runs until the test ends
  // it, and no junk report: the page's boot must still start no scan.
  const held = { id: 'held-junk-scan', kind: 'scan:junk', title: 'Scanning held', state: 'running', phase: 'Reading', percent: -1, etaMs: -1 };
  let ended = false;
  const jobRoute = (url) => url.pathname === '/api/job' && url.searchParams.get('id') === held.id;
  await page.route(jobRoute, (route) => route.fulfill({ json: ended ? { job: { ...held, state: 'done' }, result: {} } : { job: held } }));
  await page.route((url) => url.pathname === '/api/state', async (route) => {
    const response = await route.fetch();
    const json = await response.json();
    await route.fulfill({ response, json: { ...json, running: ended ? null : [held] } });
  });
  await page.route((url) => url.pathname === '/api/report' && url.searchParams.get('module') === 'junk',
    (route) => route.fulfill({ json: { module: 'junk', empty: true } }));
  try {
    app.requests.length = 0;
    await page.reload();
    await page.waitForSelector('#sySave');
    await page.waitForSelector('#dock:not([hidden])');
    assert.equal(await page.locator('#dock .dTitle').textContent(), 'Scanning held');
    await page.waitForFunction(() => S.jobs.get('held-junk-scan') !== undefined);
    // The boot is over once it beats; a scan it started was asked for before.
    await page.waitForRequest((r) => r.url().endsWith('/api/heartbeat'));
    assert.deepEqual(app.apiRequests('/api/scan'), []);

    await page.fill('#syLowSpace', '42');
    await page.fill('#syDupRoots', 'C:\\Typed');
    // The scan's end reloads these reports and then draws the page again.
    const reloaded = Promise.all(['junk', 'apps', 'duplicates'].map((m) => page.waitForResponse((r) =>
      new URL(r.url()).pathname === '/api/report' && new URL(r.url()).searchParams.get('module') === m, { timeout: 60000 })));
    ended = true;
    await page.waitForSelector('#dock', { state: 'hidden', timeout: 30000 });
    await reloaded;
    await page.waitForTimeout(500);
    assert.equal(await page.inputValue('#syLowSpace'), '42');
    assert.equal(await page.inputValue('#syDupRoots'), 'C:\\Typed');
    assert.deepEqual(app.apiRequests('/api/scan'), []);
  } finally {
    await page.unrouteAll({ behavior: 'wait' });
  }
  assert.deepEqual(app.faults, []);
});

// Wine opens no folder window: the failure names what the user asked for,
// with the program's reason and nothing after it.
test('a failed "Open log folder" says which folder could not be opened', async () => {
  const page = app.page;
  app.expectHttpError(/^\/api\/open$/);
  await page.evaluate(() => go('settings'));
  await page.waitForSelector('#syOpenLog');
  assert.equal(await page.locator('#syOpenLog').textContent(), 'Open log folder');
  await page.click('#syOpenLog');
  const said = page.locator('#toasts .toast.bad').last();
  await said.waitFor();
  assert.equal(await said.textContent(), 'Could not open the log folder: could not open the folder in Explorer');
  assert.deepEqual(app.faults, []);
});
