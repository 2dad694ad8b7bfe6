'use strict';
// When the program behind the page ends, the page covers itself.
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { App } = require('./rig');

let app;
after(async () => { if (app) await app.close(); });

test('after a quit from outside the page shows "Velmarind has closed" within about 4 s', async () => {
  app = await App.start();
  const page = app.page;
  await page.waitForSelector('#sideFoot .ver');
  // The boot's junk scan ends first: the quit is timed, not the scan's cancel.
  await app.waitJobsEnded();
  // With the program gone every request of the page fails to connect, the
  // polls already on their way while it quits among them.
  app.expectHttpError(/^\/api\//);
  await app.api('/api/quit', {});
  await new Promise((resolve) => app.proc.once('exit', resolve));
  const t0 = Date.now();
  await page.waitForSelector('#gone [role="alertdialog"]', { timeout: 4500 });
  assert.ok(Date.now() - t0 < 4500);
  assert.equal(await page.locator('#goneHead').textContent(), 'Velmarind has closed');
  assert.equal(await page.locator('#goneText').textContent(),
    'This window is no longer connected to Velmarind. Close it and open Velmarind again from the Start menu.');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Close this window');
  // Later failures stay silent: no toast is added under the cover.
  await page.evaluate(() => {
    window.vqAdded = 0;
    new MutationObserver((list) => { for (const m of list) window.vqAdded += m.addedNodes.length; })
      .observe(document.getElementById('toasts'), { childList: true });
  });
  const err = await page.evaluate(() => api('/api/state').then(() => null, (e) => ({ message: e.message, silent: !!e.silent })));
  assert.deepEqual(err, { message: 'Velmarind is not running any more', silent: true });
  await page.waitForTimeout(3500);
  assert.equal(await page.evaluate(() => window.vqAdded), 0);
  assert.equal(await page.locator('#gone').count(), 1);
  await app.screenshot('closed');
  assert.deepEqual(app.faults, []);
});
