'use strict';
// Copy text: the Library's picture preview offers it, the sheet shows the
// text with its language and count, an empty text and a failure have sheets
// of their own, and only the newest request's answer is shown. The answers
// of "/api/ocr" are played by the browser; the page is the real one.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { App } = require('./rig');

let app;
before(async () => {
  app = await App.start({ hash: 'home' });
  await app.page.route((url) => url.pathname === '/api/library/thumb', (r) => r.fulfill({ status: 404 }));
  app.expectHttpError(/^\/api\/library\/thumb$/);
  app.expectHttpError(/^\/api\/ocr$/);
});
after(async () => { if (app) await app.close(); });

const json = (route, body, status = 200) =>
  route.fulfill({ status, contentType: 'application/json', body: JSON.stringify(body) });
const sheet = () => app.page.locator('#modal .sheet');

// Plays "/api/ocr": each path's answer, after its delay.
async function playOCR(answers) {
  const asked = [];
  await app.page.unroute((url) => url.pathname === '/api/ocr');
  await app.page.route((url) => url.pathname === '/api/ocr', async (r) => {
    const { path } = JSON.parse(r.request().postData());
    asked.push(path);
    const a = answers[path];
    await new Promise((res) => setTimeout(res, a.delay || 0));
    await json(r, a.body, a.status || 200);
  });
  return asked;
}

test('a picture preview of the Library offers Copy text; a document does not', async () => {
  const acts = await app.page.evaluate(() => {
    const box = document.createElement('div');
    const doc = document.createElement('div');
    for (let i = 0; i < 2; i++) ocrPreviewButton({ kind: 'image', path: 'C:\\P\\a.png' }, box);
    ocrPreviewButton({ kind: 'doc', path: 'C:\\P\\a.pdf' }, doc);
    ocrPreviewButton({ kind: 'image', path: '' }, doc);
    return [box.querySelectorAll('button').length, box.textContent, doc.querySelectorAll('button').length];
  });
  assert.deepEqual(acts, [1, 'Copy text', 0]);
});

test('the text found, with its language and count, and copying it', async () => {
  const asked = await playOCR({ 'C:\\P\\a.png': { delay: 300, body: { text: 'Hello\nworld', lang: 'en-US', chars: 11, lines: 2 } } });
  await app.page.evaluate(() => ocrOpen('C:\\P\\a.png'));
  assert.equal(await sheet().locator('h2').textContent(), 'Copy text');
  assert.match(await sheet().textContent(), /Reading the text in this image on this PC\./);
  assert.equal(await sheet().locator('.sr[role="status"]').textContent(), 'Reading text\u2026');
  await sheet().locator('.ocrText').waitFor();
  assert.deepEqual(asked, ['C:\\P\\a.png']);
  assert.equal(await sheet().locator('.ocrText').inputValue(), 'Hello\nworld');
  assert.equal(await sheet().locator('.ocrText').getAttribute('aria-label'), 'Text found in the image');
  assert.match(await sheet().textContent(), /Read as English \(United States\) · 11 characters/);
  await app.screenshot('ocr-text');
  await sheet().locator('[data-ocract="copy"]').click();
  const t = app.page.locator('#toasts .toast').last();
  await t.waitFor();
  assert.match(await t.textContent(), /^(Copied to the clipboard\.|Could not copy\. Select the text and press Ctrl\+C\.)$/);
  await sheet().locator('[data-ocract="close"]').click();
  assert.equal(await app.page.locator('#modal').isHidden(), true);
});

test('no text, a failure, and only the newest answer', async () => {
  await playOCR({
    'C:\\P\\blank.png': { body: { text: '', lang: 'de-DE', chars: 0, lines: 0 } },
    'C:\\P\\bad.png': { status: 400, body: { error: 'Windows could not read this image' } },
    'C:\\P\\slow.png': { delay: 600, body: { text: 'late', chars: 4, lines: 1 } },
    'C:\\P\\quick.png': { body: { text: 'quick', lang: 'xx-ZZ-bad', chars: 5, lines: 1 } },
  });
  await app.page.evaluate(() => ocrOpen('C:\\P\\blank.png'));
  await sheet().locator('text=No text was found in this image.').waitFor();
  assert.match(await sheet().textContent(), /Read as German \(Germany\)/);
  assert.match(await sheet().textContent(), /Try a larger or sharper picture\./);

  await app.page.evaluate(() => ocrOpen('C:\\P\\bad.png'));
  await sheet().locator('h2', { hasText: 'Could not read this image' }).waitFor();
  assert.match(await sheet().textContent(), /Windows could not read this image/);

  await app.page.evaluate(() => { ocrOpen('C:\\P\\slow.png'); ocrOpen('C:\\P\\quick.png'); });
  await sheet().locator('.ocrText').waitFor();
  await new Promise((r) => setTimeout(r, 900));
  assert.equal(await sheet().locator('.ocrText').inputValue(), 'quick', 'the older answer is dropped');

  // Closing the waiting sheet drops its late answer.
  await app.page.evaluate(() => ocrOpen('C:\\P\\slow.png'));
  await sheet().locator('[data-ocract="close"]').click();
  await new Promise((r) => setTimeout(r, 900));
  assert.equal(await app.page.locator('#modal').isHidden(), true);
});
