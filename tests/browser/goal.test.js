'use strict';
// Free up space against the real program: a plan for more than the drive
// has runs the planner's scans and shows the plan, the steps open the
// action sheet over the module's latest report (or say the items are gone),
// a drive that already has enough needs nothing, amounts are read with a
// comma as the decimal point, and refusals show under the button.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { App } = require('./rig');

const GIB = 1073741824;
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

test('the Free up space tile opens the planner, and a plan for more than the drive has runs the scans', async () => {
  const page = app.page;
  await page.locator('#hmGrid [data-tile="goal"]').click();
  await page.waitForSelector('#goalMake');
  assert.equal(await page.locator('#head h1').textContent(), 'Free up space');
  assert.deepEqual(await page.locator('.goalHow b').allTextContents(), ['Velmarind looks', 'It makes a plan', 'You confirm each step']);
  assert.deepEqual(await page.locator('[data-goal-pick]').allTextContents(), ['5 GB', '10 GB', '20 GB', '50 GB']);
  await page.fill('#goalGb', '2048');
  await page.press('#goalGb', 'Enter');
  await page.waitForSelector('.goalPlan', { timeout: 300000 });
  const req = app.apiRequests('/api/goal');
  assert.equal(req.length, 1);
  assert.deepEqual(JSON.parse(req[0].body), { root: 'C:\\', bytes: 2048 * GIB });
  const plan = await page.evaluate(() => goalS.plan);
  assert.ok(plan.need > 0);
  assert.equal(await page.locator('.goalPlan h2').textContent(), 'Frees ' + (await page.evaluate((n) => fmtB(n), plan.planned)));
  assert.match(await page.locator('.goalPlan').textContent(), /Still .+ short after these steps\. The suggestions below can help\./);
  const rooms = await page.locator('[data-goal-room]').evaluateAll((els) => els.map((e) => e.getAttribute('data-goal-room')));
  // Short of the target: every suggestion that applies; "move" and "cloud" depend on the PC.
  assert.deepEqual(rooms.filter((r) => r !== 'move' && r !== 'cloud'), ['space', 'apps', 'duplicates', 'similar']);
  if (plan.steps.length) {
    assert.equal(await page.locator('[data-goal-step]').first().textContent(), 'Review & clean');
    await page.locator('[data-goal-step]').first().click();
    await page.waitForSelector('#modal .sheetHead h2');
    assert.equal(await page.locator('#modal .sheetHead h2').textContent(), plan.steps[0].title);
    await page.click('#sheetCancel');
  } else {
    assert.equal(await page.locator('#view').getByText('Nothing safe to remove was found on C:. The suggestions below can help.').count(), 1);
  }
  await app.screenshot('goal-plan');
  await page.locator('[data-goal-room="duplicates"]').click();
  assert.equal(await page.evaluate(() => S.room), 'duplicates');
  assert.deepEqual(app.faults, []);
});

test('a step opens the action sheet over its items, or says they are gone', async () => {
  const page = app.page;
  const items = [
    { id: 'a', module: 'junk', category: 'Temp', title: '<b>odd</b>', path: 'C:\\a', size: 3 * GIB, risk: 'review', selected: false, actions: ['delete'] },
    { id: 'b', module: 'junk', category: 'Temp', title: 'other', path: 'C:\\b', size: GIB, risk: 'review', selected: true, actions: ['delete'] },
  ];
  let report = { module: 'junk', items, protected: [], total: 4 * GIB, selected: GIB };
  await page.route('**/api/report?module=junk', (route) => route.fulfill({ contentType: 'application/json', body: JSON.stringify(report) }));
  await page.evaluate((G) => {
    goalS.root = 'C:\\';
    goalS.done = {};
    goalS.plan = { root: 'C:\\', free: G, target: 10 * G, need: 9 * G, planned: 3 * G, reached: false,
      steps: [{ id: 'junk-review-0', module: 'junk', action: 'delete', ids: ['a'], title: 'Old <i>stuff</i>', detail: 'Look first & decide', size: 3 * G, count: 1, risk: 'review' }],
      suggestions: [{ room: 'space', title: '<img data-evil=1>', detail: 'x' }], skipped: ['AI models'] };
    go('goal');
  }, GIB);
  assert.equal(await page.locator('#view [data-evil]').count(), 0);
  assert.ok((await page.locator('#view').textContent()).includes('Skipped because they took too long or were not available: AI models.'));
  const stepTitle = await page.locator('.goalStepRow b').first().textContent();
  assert.ok(stepTitle.startsWith('Old <i>stuff</i>'), stepTitle);
  await page.locator('[data-goal-step="0"]').click();
  await page.waitForSelector('#modal .sheetHead h2');
  assert.equal(await page.locator('#modal .sheetHead h2').textContent(), 'Old <i>stuff</i>');
  // Only the step's own items, never another of the report.
  const sheet = await page.locator('#modal').textContent();
  assert.ok(sheet.includes('C:\\a') && !sheet.includes('C:\\b'), sheet);
  assert.ok(sheet.includes('Look first & decide'), sheet);
  await page.click('#sheetCancel');

  report = { ...report, items: [items[1]] };
  await page.locator('[data-goal-step="0"]').click();
  await page.waitForSelector('.toast.bad');
  assert.ok((await page.locator('.toast.bad').allTextContents()).includes('These items are no longer in the latest scan. Make the plan again.'));
  await page.unroute('**/api/report?module=junk');
  assert.deepEqual(app.faults, []);
});

test('enough free space already: nothing to remove', async () => {
  const page = app.page;
  await page.evaluate(() => { goalS.plan = null; go('goal'); });
  await page.fill('#goalGb', '0,1');
  await page.click('#goalMake');
  await page.waitForSelector('.goalPlan');
  const h2 = await page.locator('.goalPlan h2').textContent();
  assert.match(h2, /^You already have .+ free on C:$/);
  assert.equal(await page.locator('.goalPlan p').textContent(), 'That is at least the 102 MB you asked for. Nothing needs to be removed.');
  assert.equal(JSON.parse(app.apiRequests('/api/goal').pop().body).bytes, Math.round(0.1 * GIB));
  assert.deepEqual(app.faults, []);
});

test('amounts: a comma is the decimal point, GB means GiB, and a bad amount is refused in place', async () => {
  const page = app.page;
  const parsed = await page.evaluate(() => ['10', ' 2,5 ', '0.1', '2048', '0.09', '2048.5', '', 'ten', '1e1'].map(goalParse));
  assert.deepEqual(parsed, [10 * GIB, 2.5 * GIB, Math.round(0.1 * GIB), 2048 * GIB, null, null, null, null, 10 * GIB]);
  const before = app.apiRequests('/api/goal').length;
  await page.fill('#goalGb', '5000');
  await page.click('#goalMake');
  await page.waitForSelector('.goalErr');
  assert.equal(await page.locator('.goalErr').textContent(), 'Enter an amount between 0.1 and 2048 GB.');
  assert.equal(await page.evaluate(() => document.activeElement && document.activeElement.id), 'goalGb');
  assert.equal(app.apiRequests('/api/goal').length, before);

  // The program's refusal shows under the button too.
  app.expectHttpError(/^\/api\/goal$/);
  await page.route('**/api/goal', (route) => route.fulfill({ status: 400, contentType: 'application/json', body: JSON.stringify({ error: 'that drive was not found' }) }));
  await page.fill('#goalGb', '5');
  await page.click('#goalMake');
  await page.waitForFunction(() => (document.querySelector('.goalErr') || {}).textContent === 'that drive was not found');
  await page.unroute('**/api/goal');
  assert.deepEqual(app.faults, []);
});

test('a target left by Home is planned at once, in whole GB rounded up', async () => {
  const page = app.page;
  await page.evaluate((G) => { S.goalPrefill = { root: 'C:\\', bytes: 0.2 * G }; go('goal'); }, GIB);
  await page.waitForSelector('.goalPlan');
  assert.equal(await page.inputValue('#goalGb'), '1');
  assert.equal(JSON.parse(app.apiRequests('/api/goal').pop().body).bytes, GIB);
  assert.deepEqual(app.faults, []);
});
