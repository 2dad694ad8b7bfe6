'use strict';
// The rooms of the screenshots and cloud modules: the screenshots Library
// tab groups a report by month, newest first; the cloud room words its tags
// and its sheet for freeing, not removing.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { App } = require('./rig');

let app;
before(async () => { app = await App.start({ hash: 'screenshots' }); });
after(async () => { if (app) await app.close(); });

const inPage = (fn, arg) => app.page.evaluate(fn, arg);

test('the room describes the module', async () => {
  await app.page.waitForSelector('#startScan');
  assert.equal(await app.page.locator('#head h1').textContent(), 'Screenshots');
  assert.deepEqual(await app.page.locator('#view .checks li').allTextContents(), [
    'Screenshots and captures from Pictures, Desktop, Downloads and Documents',
    'Everything in your Pictures\\Screenshots folder',
    'Grouped by the month each one was saved',
    'Older than 90 days are pre-selected; WhatsApp images never are']);
  assert.deepEqual(app.faults, []);
});

test('the Library tab groups by month, newest first, and hands other tabs on', async () => {
  const r = await inPage(() => {
    const it = (id, month, group, modified) => ({ id, meta: month ? { month } : {}, group, modified });
    const groups = shotByMonth([it('a', '2024-03', 'March 2024', '2024-03-01T00:00:00Z'),
      it('b', '2024-11', '', '2024-11-02T00:00:00Z'), it('c', '2024-03', '', '2024-03-20T00:00:00Z'),
      it('d', '', 'Odd', '2020-01-01T00:00:00Z'), it('e', '', '', 'bad')]);
    const el = document.createElement('div');
    el.id = 'libExt';
    document.body.appendChild(el);
    const drawn = libExtRender('screenshots');
    const text = el.textContent;
    el.remove();
    return {
      order: groups.map((g) => g.key + ':' + g.items.map((i) => i.id).join('')),
      label: [shotMonthLabel('2024-03'), shotMonthLabel('Odd'), shotMonthLabel('2024-3')],
      files: [shotFile({ path: 'C:\\x\\Shot.PNG', size: 5, modified: '2024-03-01T00:00:00Z' }), shotFile({ path: 'C:\\x\\a.toolongext', title: 'a.toolongext' })],
      drawn, text, other: libExtRender('nothing'),
    };
  });
  assert.deepEqual(r.order, ['Odd:d', '2024-11:b', '2024-03:ca', ':e']);
  assert.match(r.label[0], /2024/);
  assert.deepEqual(r.label.slice(1), ['Odd', '2024-3']);
  assert.deepEqual(r.files[0], { path: 'C:\\x\\Shot.PNG', name: 'Shot.PNG', size: 5, mod: 1709251200, kind: 'image', ext: '.png' });
  assert.equal(r.files[1].ext, '');
  assert.equal(r.files[1].mod, 0);
  assert.equal(r.drawn, true);
  assert.match(r.text, /No screenshots scanned yet/);
  assert.equal(r.other, false);
});

test('cloud rows and sheet speak of freeing up space', async () => {
  const r = await inPage(() => {
    const it = (risk) => ({ id: 'i' + risk, title: 'a.bin', path: 'C:\\OneDrive\\a.bin', size: 6291456, risk });
    const rows = [itemRow('cloud', it('safe')), itemRow('cloud', it('review')), itemRow('junk', it('safe'))];
    openActionModal('cloud', 'free-cloud', [it('safe'), it('review')]);
    const sheet = document.querySelector('.sheetHead').parentElement;
    const seen = { head: sheet.querySelector('h2').textContent, sub: sheet.querySelector('.sheetHead p').textContent,
      ok: sheet.querySelector('#sheetOk').textContent, body: sheet.querySelector('.sheetBody p').textContent };
    sheet.querySelector('#sheetCancel').click();
    return { rows, seen, label: actionOf('free-cloud').label, after: RISK.safe };
  });
  assert.match(r.rows[0], /Safe to free up/);
  assert.match(r.rows[1], /Kept on purpose/);
  assert.match(r.rows[2], /Safe to remove/);
  assert.equal(r.after, 'Safe to remove');
  assert.equal(r.label, 'Free up space');
  assert.deepEqual(r.seen, { head: 'Free up space', sub: '2 files \u00b7 12.0 MB', ok: 'Free up space',
    body: 'The files stay in OneDrive. Only the copy on this PC is removed, and each file downloads again when you open it. Nothing is deleted.' });
  assert.deepEqual(app.faults, []);
});
