'use strict';
// The generic cleanup room on a real module: the dev-server finder scans a
// fixture server folder with runaway logs, one of them named like escaped
// markup (Windows allows no < or > in a name): drawn unescaped it would read
// differently.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { App } = require('./rig');

const EVIL = '&lt;img src=x onerror=alert(1)&gt;.log.tmp';
const MiB = 1024 * 1024;
const text = (n) => Buffer.from('GET /index.php 200\n'.repeat(Math.ceil(n / 19))).subarray(0, n);

let app, xampp;
before(async () => {
  app = await App.start({
    hash: 'devservers',
    prepare(a) {
      xampp = a.fixture('xampp');
      const root = xampp.windows;
      xampp.file('mysql/bin/my.ini', '[mysqld]\r\ndatadir="' + root.replace(/\\/g, '/') + '/mysql/data"\r\nport=3306\r\n');
      xampp.file('mysql/data/ibdata1', 64 * 1024);
      xampp.file('mysql/data_old/ibdata1', 96 * 1024);
      xampp.file('apache/logs/error.log', text(1.5 * MiB));
      xampp.file('apache/logs/' + EVIL, text(1.25 * MiB));
      fs.writeFileSync(path.join(a.data.linux, 'settings.json'),
        JSON.stringify({ serverRoots: [root], logThresholdMB: 1, showDevTools: true, configured: true }));
    },
  });
});
after(async () => { if (app) await app.close(); });

const noMarkupRan = () => app.page.evaluate(() => document.querySelectorAll('img[src="x"], img[onerror]').length);

test('the room scans the module and draws its report, names as text', async () => {
  const page = app.page;
  await page.waitForSelector('#startScan');
  assert.equal(await page.locator('#view .empty h2').textContent(), 'Nothing scanned yet');
  assert.deepEqual(await page.locator('#view .checks li').allTextContents(), [
    'Parses my.ini / my.cnf to find every active datadir and locks it',
    'Finds data_backup_*, data_broken, data_corrupt_*, data_old*, data_temp… next to it',
    'Finds oversized logs (laravel.log, error_log, debug.log…) in web roots and projects']);
  await page.click('#startScan');
  await page.waitForSelector('#view .group', { timeout: 60000 });
  const titles = await page.locator('#view .group .row .t').allTextContents();
  assert.ok(titles.includes(EVIL), 'the markup name shows as text: ' + JSON.stringify(titles));
  assert.ok(titles.includes('error.log'));
  assert.ok(titles.includes('data_old'));
  assert.equal(await page.locator('#head h1').textContent(), 'Dev servers & databases');
  assert.match(await page.locator('#scanBtn').textContent(), /Scan again/);
  const prot = page.locator('#view h3.secT', { hasText: 'Protected — never touched' });
  assert.equal(await prot.count(), 1);
  assert.equal(await page.locator('#view .row.prot input').count(), 0);
  assert.equal(await noMarkupRan(), 0);
  await app.screenshot('cleanup-room');
});

test('select safe, open the sheet, remove: the result, the report and the history follow', async () => {
  const page = app.page;
  await page.click('[data-sel="none"]');
  assert.equal(await page.locator('.actionBar .abBtns').textContent(), 'Select items to clean');
  await page.click('[data-sel="safe"]');
  const bar = await page.locator('.actionBar button').allTextContents();
  assert.deepEqual(bar, ['Empty log files2 · 2.75 MB', 'Remove2 · 2.75 MB']);
  assert.equal(await page.locator('.actionBar .abSum b').textContent(), '2.75 MB selected');

  await page.click('.actionBar [data-act="delete"]');
  const sheet = page.locator('#modal .sheet');
  await sheet.waitFor();
  assert.equal(await sheet.locator('h2').textContent(), 'Remove selected items?');
  assert.equal(await sheet.locator('.sheetHead p').textContent(), '2 items · 2.75 MB');
  // Logs are emptied in place, never recycled: no choice of where they go.
  assert.equal(await sheet.locator('input[name="mode"]').count(), 0);
  assert.equal(await sheet.locator('.note').textContent(),
    'These are caches and temporary files. Apps rebuild them, so they are removed permanently. Files that are in use are skipped.');
  assert.ok((await sheet.locator('.pathList').textContent()).includes(EVIL));
  assert.equal(await sheet.locator('#sheetOk').textContent(), 'Remove 2.75 MB');
  assert.equal(await noMarkupRan(), 0);
  await app.screenshot('cleanup-sheet');

  app.requests.length = 0;
  await page.click('#sheetOk');
  const toast = page.locator('#toasts .toast.ok', { hasText: 'freed' });
  await toast.waitFor({ timeout: 60000 });
  assert.equal(await toast.textContent(), '2.75 MB freed · 2 items done');
  const sent = JSON.parse(app.apiRequests('/api/action')[0].body);
  assert.equal(sent.module, 'devservers');
  assert.equal(sent.action, 'delete');
  assert.equal(sent.mode, 'permanent');
  assert.equal(sent.ids.length, 2);

  assert.ok(!xampp.exists('apache/logs/error.log'));
  assert.ok(!xampp.exists('apache/logs/' + EVIL));
  assert.ok(xampp.exists('mysql/data_old/ibdata1'), 'an item that was not chosen stays');
  await page.waitForFunction(() => !document.querySelector('#view .group .row .t') ||
    ![...document.querySelectorAll('#view .group .row .t')].some((t) => t.textContent === 'error.log'));
  const left = await page.locator('#view .group .row .t').allTextContents();
  assert.deepEqual(left, ['data_old']);
  // The reloaded report marks it selected, but the user had left it out.
  assert.equal(await page.locator('#view .group .row input[data-item]').isChecked(), false);

  const hist = await app.api('/api/history');
  assert.ok(Array.isArray(hist) && hist.length >= 1, 'a history entry: ' + JSON.stringify(hist));
  assert.match(JSON.stringify(hist[0]), /devservers|Dev servers/);
  assert.equal(await page.evaluate(() => S.history.length), hist.length);
  assert.equal(await noMarkupRan(), 0);
  await app.screenshot('cleanup-after');
  assert.deepEqual(app.faults, []);
});

test('the sheet for a folder that can go to the Recycle Bin offers the choice and its button follows it', async () => {
  const page = app.page;
  await page.click('[data-sel="all"]');
  await page.click('.actionBar [data-act="delete"]');
  const sheet = page.locator('#modal .sheet');
  assert.deepEqual(await sheet.locator('.radioCard b').allTextContents(), ['Move to Recycle Bin', 'Remove permanently']);
  assert.equal(await sheet.locator('input[value="recycle"]').isChecked(), true);
  assert.equal(await sheet.locator('.note').count(), 0, 'no cache note without caches');
  const ok = sheet.locator('#sheetOk');
  assert.equal(await ok.textContent(), 'Move 96.0 KB to Recycle Bin');
  assert.match(await ok.getAttribute('class'), /primary/);
  await sheet.locator('input[value="permanent"]').check();
  assert.equal(await ok.textContent(), 'Remove 96.0 KB');
  assert.match(await ok.getAttribute('class'), /danger/);
  await page.keyboard.press('Escape');
  assert.ok(xampp.exists('mysql/data_old/ibdata1'));
});

test('an item gone before its action is listed in the result sheet as text', async () => {
  const page = app.page;
  const name = '&amp;lt;b&amp;gt;bold &lt;svg onload=alert(2)&gt;.log';
  xampp.file('apache/logs/' + name, text(1.1 * MiB));
  await page.click('#scanBtn');
  await page.waitForFunction((n) => [...document.querySelectorAll('#view .row .t')].some((t) => t.textContent === n), name, { timeout: 60000 });
  await page.click('[data-sel="safe"]');
  await page.click('.actionBar [data-act="truncate"]');
  const sheet = page.locator('#modal .sheet');
  assert.equal(await sheet.locator('#sheetOk').textContent(), 'Empty 1 log');
  assert.ok((await sheet.locator('.pathList').textContent()).includes(name));
  fs.rmSync(path.join(xampp.linux, 'apache', 'logs', name));
  await page.click('#sheetOk');
  const res = page.locator('#modal .sheet.res');
  await res.waitFor({ timeout: 60000 });
  assert.equal(await res.locator('h2').textContent(), 'Done — with a few notes');
  assert.match(await res.locator('.chip.warn').last().textContent(), /^1 not removed$/);
  assert.ok((await res.locator('.pathList').textContent()).includes(name));
  assert.equal(await page.evaluate(() => document.querySelectorAll('#modal svg[onload], #modal img').length), 0);
  await app.screenshot('cleanup-result-sheet');
  await page.click('#resOk');
  assert.deepEqual(app.faults, []);
});

test('a running scan shows in the dock and Cancel ends it with the cancelled toast', async () => {
  const page = app.page;
  // Many folders to walk keep the next scan busy long enough to cancel it.
  const proj = app.fixture('projects');
  for (let i = 0; i < 400; i++) for (let j = 0; j < 50; j++) fs.mkdirSync(path.join(proj.linux, 'p' + i, 'd' + j), { recursive: true });
  const st = await app.api('/api/settings');
  await app.api('/api/settings', { ...st, projectRoots: [proj.windows] });
  // The boot's junk scan must have ended: its dock is not the one tested here.
  await app.waitJobsEnded();

  await page.click('#scanBtn');
  await page.waitForSelector('#dock:not([hidden]) [data-cancel]');
  assert.equal(await page.locator('#scanBtn').count(), 0, 'the scan button is replaced while scanning');
  await page.click('#dock [data-cancel]');
  const toast = page.locator('#toasts .toast', { hasText: 'was cancelled.' });
  await toast.waitFor({ timeout: 30000 });
  assert.match(await toast.innerHTML(), /^<b>[^<]+<\/b> was cancelled\.$/);
  await page.waitForSelector('#dock', { state: 'hidden' });
  assert.deepEqual(app.faults, []);
});
