'use strict';
// The PDF & photo tools room against the real program in a private copy of
// the test prefix: a fake PowerShell answers the file dialog with the paths
// the test writes into a file, and all five tools run on pictures and PDFs
// made here, with one file in each of the ways a run fails.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');
const { spawnSync } = require('node:child_process');
const { App } = require('./rig');

// A grey PNG of w x h, each pixel from shade(x, y).
function png(w, h, shade) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, body) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(body.length);
    const tb = Buffer.concat([Buffer.from(type), body]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(tb));
    return Buffer.concat([len, tb, sum]);
  };
  const raw = Buffer.alloc((w + 1) * h);
  for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) raw[y * (w + 1) + 1 + x] = shade(x, y);
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 8;
  return Buffer.concat([Buffer.from('\x89PNG\r\n\x1a\n', 'latin1'), chunk('IHDR', ihdr), chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

const noisy = (seed) => (x, y) => ((x * 255) / 600 + (y * 255) / 800) / 2 + (((x * 7919 + y * 104729 + seed) % 97) % 40);

function run(cmd, args) {
  const r = spawnSync(cmd, args);
  assert.equal(r.status, 0, cmd + ': ' + String(r.stderr));
}

// Text pages through Ghostscript's ps2pdf.
function textPdf(file, title, pages) {
  const ps = file + '.ps';
  fs.writeFileSync(ps, '%!PS\n/Helvetica findfont 24 scalefont setfont\n' +
    Array.from({ length: pages }, (_, i) => '72 700 moveto (' + title + ' ' + (i + 1) + ') show showpage\n').join(''));
  run('ps2pdf', [ps, file]);
  fs.rmSync(ps);
}

let app, fx;
before(async () => {
  app = await App.start({
    privatePrefix: true,
    hash: 'tools',
    prepare(a) {
      fx = a.fixture('tools');
      const ps = path.join(a.prefix, 'drive_c', 'windows', 'system32', 'WindowsPowerShell', 'v1.0');
      fs.mkdirSync(ps, { recursive: true });
      fs.copyFileSync(path.join(a.prefix, 'drive_c', 'vq-fakes', 'fake.exe'), path.join(ps, 'powershell.exe'));
      fs.writeFileSync(path.join(ps, 'powershell.fake'), 'outfile ' + fx.win('answer.txt') + '\n');
      fx.file('flat.png', png(300, 200, () => 140));
      fx.file('broken.png', 'this is no picture');
      for (const [i, name] of ['a.png', 'b.png', 'c.png'].entries()) fx.file(name, png(400, 300, noisy(i)));
      for (let i = 0; i < 3; i++) fx.file('page' + i + '.png', png(600, 800, noisy(i + 5)));
      run('img2pdf', [0, 1, 2].map((i) => path.join(fx.linux, 'page' + i + '.png')).concat(['-o', path.join(fx.linux, 'scan.pdf')]));
      textPdf(path.join(fx.linux, 'report.pdf'), 'Report page', 6);
      textPdf(path.join(fx.linux, 'notes.pdf'), 'Notes page', 3);
      fx.file('broken.pdf', '%PDF-1.7 and nothing else');
      fs.writeFileSync(path.join(a.data.linux, 'settings.json'), JSON.stringify({ configured: true }));
    },
  });
  await app.waitJobsEnded();
});
after(async () => { if (app) await app.close(); });

// The dialog's next answer: these files of the fixture folder.
function answer(...names) {
  fs.writeFileSync(path.join(fx.linux, 'answer.txt'), names.map((n) => fx.win(n)).join('\n'));
}

const listed = () => app.page.locator('.tlFile .tlName').allTextContents();
const runButton = () => app.page.locator('[data-tlrun]');

async function tab(title) {
  await app.page.locator('.tlTab', { hasText: title }).click();
}

// Chooses the files through the dialog with the step's main button.
async function choose(...names) {
  answer(...names);
  const before = (await listed()).join('|');
  await app.page.locator('[data-tlpick="replace"]').click();
  await app.page.waitForFunction((b) => !TL.picking && [...document.querySelectorAll('.tlFile .tlName')].map((e) => e.textContent).join('|') !== b, before);
}

// Runs the tool and waits for its outcome box.
async function runTool() {
  await runButton().click();
  await app.page.waitForSelector('.tlOut');
  await app.page.waitForFunction(() => !TL.busy);
  // One line a paragraph: innerText puts a blank line between some.
  return (await app.page.locator('.tlOut').innerText()).replace(/\n+/g, '\n');
}

function lastRun() {
  const asked = app.apiRequests('/api/tools/run');
  return JSON.parse(asked[asked.length - 1].body);
}

test('the sidebar entry and the Home tile open the room with its five tools', async () => {
  const page = app.page;
  await page.click('#nav [data-go="home"]');
  await page.locator('#hmGrid [data-tile="tools"]').click();
  assert.equal(await page.locator('#head h1').textContent(), 'PDF & photo tools');
  await page.click('#nav [data-go="home"]');
  const entries = await page.locator('#nav > *').evaluateAll((els) => els.map((e) => e.textContent));
  assert.equal(entries[entries.indexOf('Tools') + 1], 'PDF & photo tools');
  await page.click('#nav [data-go="tools"]');
  assert.deepEqual(await page.locator('.tlTab b').allTextContents(),
    ['Resize photo or signature', 'Make a PDF smaller', 'Pictures to PDF', 'Join PDFs', 'Take pages out']);
  assert.equal(await page.locator('.tlStep h3').first().innerText(), '1\nChoose a picture');
  assert.equal(await page.locator('.tlFoot').textContent(), 'These tools work on this PC only. Your photos and documents are not uploaded anywhere.');
  assert.deepEqual(app.faults, []);
});

test('photo: presets and fields, an unreadable picture, then a padded result', async () => {
  const page = app.page;
  await page.click('#nav [data-go="tools"]');
  await tab('Resize photo or signature');
  await choose('broken.png');
  assert.equal(await page.locator('.tlFile .bad').textContent(), 'This picture could not be read. Use a JPG or PNG file.');
  assert.equal(await runButton().isDisabled(), true);
  await choose('flat.png');
  assert.match(await page.locator('.tlFile').innerText(), /300 × 200 px/);
  assert.equal(await page.locator('[data-tlpick="replace"]').textContent(), 'Choose another');
  await page.locator('.tlChips .chip', { hasText: 'Up to 100 KB' }).click();
  assert.deepEqual([await page.inputValue('[data-tlfield="maxKB"]'), await page.inputValue('[data-tlfield="minKB"]')], ['100', '']);
  await page.fill('[data-tlfield="maxKB"]', '49.6');
  await page.fill('[data-tlfield="dpi"]', 'many');
  await page.fill('[data-tlfield="minKB"]', '20');
  assert.equal(await page.locator('.tlChips .chip.on').count(), 0);
  await page.fill('[data-tlfield="maxKB"]', '50');
  assert.equal(await page.locator('.tlChips .chip.on').textContent(), 'Up to 50 KB');
  await page.fill('[data-tlfield="maxKB"]', '49.6');
  const out = await runTool();
  assert.deepEqual(lastRun(), { tool: 'photo', files: [fx.win('flat.png')], maxKB: 50, minKB: 20, width: 0, height: 0, dpi: 0 });
  assert.match(out, /^Saved as flat \(21 KB\)\.jpg\n/);
  assert.match(out, /20\.0 KB · 300 × 200 px/);
  assert.match(out, /It is next to the original, which was not changed\./);
  assert.match(out, /filler was added to reach the smallest size the form allows/);
  assert.equal(await page.locator('.tlOut').getAttribute('class'), 'banner ok tlOut');
  assert.ok(fx.exists('flat (21 KB).jpg'));
  await app.screenshot('tools-photo');
  // "Show in folder" asks for the new file in File Explorer.
  app.expectHttpError(/^\/api\/open$/);
  await page.click('[data-tlshow]');
  await page.waitForFunction(() => true);
  await new Promise((r) => setTimeout(r, 500));
  const opened = app.apiRequests('/api/open');
  assert.deepEqual(JSON.parse(opened[opened.length - 1].body), { path: fx.win('flat (21 KB).jpg'), reveal: true });
});

test('make a PDF smaller: a scan shrinks, a text-only PDF does not', async () => {
  const page = app.page;
  await tab('Make a PDF smaller');
  assert.equal(await page.inputValue('[data-tlfield="pdfKB"]'), '200');
  await choose('notes.pdf');
  assert.match(await page.locator('.tlFile').innerText(), /3 pages/);
  await page.locator('.tlChips .chip', { hasText: 'Just smaller' }).click();
  assert.equal(await page.inputValue('[data-tlfield="pdfKB"]'), '');
  // Ghostscript's text pages pack smaller once; the packed copy does not.
  let out = await runTool();
  assert.match(out, /^Saved as notes \(smaller\)\.pdf\n.* · 3 pages · was /);
  await choose('notes (smaller).pdf');
  out = await runTool();
  assert.equal(out, 'That did not work\nthis PDF cannot be made smaller: it is mostly text, or its pictures are already small');
  await page.waitForFunction(() => document.querySelector('#toasts').textContent.includes('Making the PDF smaller failed'));
  await choose('scan.pdf');
  assert.equal(await page.locator('.tlOut').count(), 0, 'a new choice clears the outcome');
  out = await runTool();
  assert.deepEqual(lastRun(), { tool: 'compress', files: [fx.win('scan.pdf')], maxKB: 0 });
  assert.match(out, /^Saved as scan \(smaller\)\.pdf\n.* · 3 pages · was .*\n/);
  assert.ok(fx.exists('scan (smaller).pdf'));
});

test('pictures to PDF: added once, in the order shown', async () => {
  const page = app.page;
  await tab('Pictures to PDF');
  assert.equal(await page.locator('[data-tlpick="replace"]').textContent(), 'Choose pictures');
  await choose('a.png', 'b.png');
  answer('b.png', 'c.png');
  await page.click('[data-tlpick="add"]');
  await page.waitForFunction(() => document.querySelectorAll('.tlFile').length === 3);
  assert.deepEqual(await listed(), ['a.png', 'b.png', 'c.png']);
  assert.equal(await page.locator('[data-tlmove="0"][data-dir="-1"]').isDisabled(), true);
  assert.equal(await page.locator('[data-tlmove="2"][data-dir="1"]').isDisabled(), true);
  await page.click('[data-tlmove="0"][data-dir="1"]');
  assert.deepEqual(await listed(), ['b.png', 'a.png', 'c.png']);
  await page.uncheck('[data-tla4]');
  const out = await runTool();
  assert.deepEqual(lastRun(), { tool: 'img2pdf', files: ['b.png', 'a.png', 'c.png'].map((n) => fx.win(n)), maxKB: 0, a4: false });
  assert.match(out, /^Saved as b \(PDF\)\.pdf\n.* · 3 pages\n/);
});

test('join PDFs: a damaged file and a lone PDF keep the button off', async () => {
  const page = app.page;
  await tab('Join PDFs');
  assert.equal(await page.locator('.tlStep h3').nth(1).innerText(), '2\nCheck the order');
  await choose('report.pdf', 'broken.pdf');
  assert.equal(await page.locator('.tlFile .bad').textContent(), 'this file is not a PDF, or it is damaged');
  assert.equal(await runButton().isDisabled(), true);
  await page.click('[data-tldrop="1"]');
  assert.equal(await page.locator('.tlStep .note', { hasText: 'Add at least one more PDF.' }).count(), 1);
  assert.equal(await runButton().isDisabled(), true);
  answer('notes.pdf');
  await page.click('[data-tlpick="add"]');
  await page.waitForFunction(() => document.querySelectorAll('.tlFile').length === 2);
  assert.equal(await runButton().isDisabled(), false);
  const out = await runTool();
  assert.match(out, /^Saved as report \(joined\)\.pdf\n[^\n·]* · 9 pages\n/);
});

test('take pages out: the hint, Enter to run, and a page the PDF lacks', async () => {
  const page = app.page;
  await tab('Take pages out');
  assert.equal(await page.locator('.tlField small').textContent(), 'Example: 1-3, 5');
  await choose('report.pdf');
  assert.equal(await page.locator('.tlField small').textContent(), 'This PDF has 6 pages. Example: 1-3, 5');
  await page.fill('[data-tlfield="pages"]', '9');
  let out = await runTool();
  assert.equal(out, 'That did not work\nthis PDF has only 6 pages');
  await page.fill('[data-tlfield="pages"]', '1 – 3, 5');
  await page.press('[data-tlfield="pages"]', 'Enter');
  await page.waitForSelector('.tlOut.ok');
  out = (await page.locator('.tlOut').innerText()).replace(/\n+/g, '\n');
  assert.deepEqual(lastRun(), { tool: 'split', files: [fx.win('report.pdf')], pages: '1 – 3, 5' });
  assert.match(out, /^Saved as report \(pages 1-3,5\)\.pdf\n[^\n·]* · 4 pages\n/);
  // Another tab and back: the result is gone, both lists are kept.
  await tab('Join PDFs');
  assert.deepEqual(await listed(), ['report.pdf', 'notes.pdf']);
  await tab('Take pages out');
  assert.equal(await page.locator('.tlOut').count(), 0);
  assert.deepEqual(await listed(), ['report.pdf']);
  assert.equal(await page.inputValue('[data-tlfield="pages"]'), '1 – 3, 5');
  await app.screenshot('tools-split');
  assert.deepEqual(app.faults, []);
});
