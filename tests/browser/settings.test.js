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
  const scans = app.apiRequests('/api/scan').map((r) => JSON.parse(r.body));
  assert.deepEqual(scans, [{ module: 'junk' }]);
});

async function save(fields) {
  const page = app.page;
  for (const [id, value] of Object.entries(fields)) {
    if (typeof value === 'boolean') await page.setChecked('#' + id, value);
    else await page.fill('#' + id, value);
  }
  app.requests.length = 0;
  const toasts = await page.locator('#toasts .toast.ok', { hasText: 'Settings saved.' }).count();
  await page.click('#sySave');
  await page.locator('#toasts .toast.ok', { hasText: 'Settings saved.' }).nth(toasts).waitFor();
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
