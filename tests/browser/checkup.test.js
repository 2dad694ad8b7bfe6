'use strict';
// The Check-up against the real program: "Check my PC" on Home runs it and
// the page shows the score and the findings, Home's card and hero take the
// result over, the clean-junk button opens the action sheet over the live
// junk report, and every text of a result reaches the page escaped.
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

test('Check my PC runs the check-up and shows the score and the findings', async () => {
  const page = app.page;
  await page.click('#nav [data-go="home"]');
  await page.waitForSelector('#chkHome');
  assert.equal(await page.locator('#chkHome').getByText('Nothing checked yet', { exact: true }).count() +
    await page.locator('#chkHome').getByText('Junk files', { exact: true }).count() +
    await page.locator('#chkHome .chkRow').count() > 0, true);
  await page.getByRole('button', { name: 'Check my PC' }).click();
  assert.equal(await page.evaluate(() => S.room), 'checkup');
  await page.waitForSelector('.chkScore', { timeout: 240000 });
  const last = await app.api('/api/checkup/last');
  assert.equal(typeof last.score, 'number');
  assert.equal(await page.locator('.chkScore .heroPct b').textContent(), String(last.score));
  assert.equal(await page.locator('.chkSum h2').textContent(), last.grade);
  assert.equal(await page.locator('.chkSum .fine').textContent(), 'Checked just now');
  const titles = await page.locator('.chkGroup .chkMain b').allTextContents();
  assert.deepEqual(titles, last.items.map((it) => it.title));
  assert.ok(titles.includes('Duplicate files and similar photos'));
  assert.deepEqual(await page.locator('.chkGroup h3').evaluateAll((els) => els.map((e) => e.firstChild.textContent.trim())),
    ['Clean', 'Review', 'Good to know'].filter((g, i) => last.items.some((it) => it.kind === ['clean', 'review', 'info'][i])));
  assert.equal(await page.locator('#head').getByRole('button', { name: 'Check again' }).count(), 1);
  await app.screenshot('checkup-result');

  // Home shows the score in the hero and the card's last line.
  await page.click('#nav [data-go="home"]');
  await page.waitForSelector('#chkHome .chkLast');
  assert.equal(await page.locator('#chkHome .chkLast b').textContent(), 'Check-up score ' + last.score + ' · ' + last.grade);
  assert.equal(await page.locator('#homeActs [data-go="checkup"]').textContent(), 'Score ' + last.score + ' ' + last.grade);
  assert.equal(await page.locator('#hmGrid [data-tile="checkup"] .tileSt').textContent(), 'Score ' + last.score + ' · ' + last.grade);
  await app.screenshot('checkup-home');
  assert.deepEqual(app.faults, []);
});

test('every text of a result is escaped', async () => {
  const page = app.page;
  const evil = '<img src=x data-evil=1>&amp;';
  const shown = await page.evaluate((bad) => {
    chkS.last = {
      score: 42, grade: bad, checked: new Date().toISOString(), skipped: [bad],
      items: [{ id: 'x', kind: 'review', title: bad, detail: bad, action: { type: 'go', room: 'space', label: bad } },
        { id: 'y', kind: bad, title: 'odd kind', detail: '' }],
    };
    go('checkup');
    const view = document.getElementById('view');
    return { evil: view.querySelectorAll('[data-evil]').length, text: view.textContent };
  }, evil);
  assert.equal(shown.evil, 0);
  assert.ok(shown.text.includes(evil));
  assert.ok(shown.text.includes('Skipped because they took too long or were not available: ' + evil + '.'));
  await page.evaluate(() => { chkS.last = undefined; go('home'); });
  assert.deepEqual(app.faults, []);
});

test('the clean-junk button opens the action sheet over the live junk report, or says nothing is left', async () => {
  const page = app.page;
  const safe = { id: 'j1', module: 'junk', category: 'Temporary files', title: 'Temp', path: 'C:\\t', size: 5242880, risk: 'safe', selected: true, actions: ['delete'] };
  let report = { module: 'junk', items: [safe], protected: [], total: 5242880, selected: 5242880 };
  await page.route('**/api/report?module=junk', (route) => route.fulfill({ contentType: 'application/json', body: JSON.stringify(report) }));
  const act = { id: 'junk', kind: 'clean', title: 'Safe to clean', detail: '', action: { type: 'clean-junk', room: 'junk', label: 'Clean now' } };
  await page.evaluate((it) => chkAct(it), act);
  await page.waitForSelector('#modal .sheetHead h2');
  assert.equal(await page.locator('#modal .sheetHead h2').textContent(), 'Clean up');
  await page.click('#sheetCancel');
  report = { ...report, items: [{ ...safe, selected: false, risk: 'review' }] };
  await page.evaluate(() => { S.sel.junk = new Set(); });
  await page.evaluate((it) => chkAct(it), act);
  await page.waitForSelector('.toast');
  assert.ok((await page.locator('.toast').allTextContents()).includes('Nothing safe is left to clean. Check again to see the latest.'));
  await page.unroute('**/api/report?module=junk');
  assert.deepEqual(app.faults, []);
});
