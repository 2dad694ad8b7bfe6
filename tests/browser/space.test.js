'use strict';
// The Space map room against the real program: mapping a fixture folder,
// drilling in and out, the first map's Changes tab, removing a ticked file
// and the two map views. One sub-folder is named like escaped markup.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { App } = require('./rig');

const EVIL = '&lt;img src=x onerror=alert(1)&gt;';
const FOLDERS = 300;

let app, fx;
before(async () => {
  app = await App.start({
    hash: 'space',
    prepare(a) {
      fx = a.fixture('space');
      // 300 non-empty sub-folders: more than the map draws as blocks.
      for (let i = 0; i < FOLDERS; i++) fx.file('d' + String(i).padStart(3, '0') + '/f.bin', 200 + i * 10);
      fx.file('big/inner1/a.bin', 300 * 1024);
      fx.file('big/inner2/b.bin', 200 * 1024);
      fx.file(EVIL + '/x.bin', 150 * 1024);
      fx.file('remove-me.bin', 250 * 1024);
      fs.writeFileSync(path.join(a.data.linux, 'settings.json'), JSON.stringify({ configured: true }));
    },
  });
});
after(async () => { if (app) await app.close(); });

const toastWith = (text) => app.page.locator('#toasts .toast', { hasText: text });
const crumbs = () => app.page.locator('#view .crumbs .crumb').allTextContents();

test('Map with an empty path asks for one and sends nothing', async () => {
  const page = app.page;
  await page.waitForSelector('#spMapBtn');
  assert.equal(await page.locator('#view .spStart h2').textContent(), 'Pick a drive or folder to map');
  await page.fill('#spPath', '   ');
  await page.click('#spMapBtn');
  await toastWith('Choose a drive or folder first.').waitFor();
  assert.equal(app.apiRequests('/api/space/scan').length, 0);
  assert.deepEqual(app.faults, []);
});

test('mapping a folder reports its files and draws at most 220 blocks', async () => {
  const page = app.page;
  await page.fill('#spPath', fx.windows);
  await page.click('#spMapBtn');
  const done = toastWith('Mapped');
  await done.waitFor({ timeout: 90000 });
  const html = await done.evaluate((el) => el.innerHTML);
  assert.match(html, /^Mapped <b>304<\/b> files \([\d.]+ (KB|MB)\) in \d+s\.$/);
  await page.waitForSelector('#spMap .tile');
  // 300 folders, 4 more entries and the files of the root: the cap holds.
  assert.equal(await page.locator('#spMap > .tile:not(.inner)').count(), 220);
  assert.deepEqual(await crumbs(), [fx.windows]);
  // The markup name reads as text in the map's tooltip and in the list.
  const names = await page.locator('#spList .spName').allTextContents();
  assert.ok(names.includes(EVIL), JSON.stringify(names.slice(0, 6)));
  assert.equal(await page.evaluate(() => document.querySelectorAll('img[src="x"]').length), 0);
  await app.screenshot('space-blocks');
  assert.deepEqual(app.faults, []);
});

test('the large folder carries nested blocks, clicking it adds a crumb, Backspace goes up', async () => {
  const page = app.page;
  const big = page.locator('#spMap > .tile[data-open$="\\\\big"]');
  assert.equal(await big.count(), 1);
  assert.ok((await page.locator('#spMap .tile.inner[title^="big › "]').count()) >= 1, 'nested blocks inside "big"');
  await big.click({ position: { x: 12, y: 10 } });
  await page.waitForFunction(() => document.querySelectorAll('#view .crumbs .crumb').length === 2);
  assert.equal((await crumbs())[1], 'big');
  // Backspace while typing edits the path; outside a field it opens the parent.
  await page.focus('#spPath');
  await page.keyboard.press('Backspace');
  assert.equal((await crumbs()).length, 2);
  await page.locator('#spPath').blur();
  await page.keyboard.press('Backspace');
  await page.waitForFunction(() => document.querySelectorAll('#view .crumbs .crumb').length === 1);
  // At the root it does nothing.
  const before = app.apiRequests('/api/space/node').length;
  await page.keyboard.press('Backspace');
  await page.waitForTimeout(300);
  assert.equal(app.apiRequests('/api/space/node').length, before);
  assert.deepEqual(app.faults, []);
});

test('Changes on a first map says so', async () => {
  const page = app.page;
  await page.click('[data-tab="changes"]');
  await page.waitForSelector('#spCompare');
  assert.equal(await page.locator('#spList .empty').textContent(),
    'This is the first map of this folder. Map it again later to see what grew.');
  assert.equal(await page.locator('#spCompare option').first().textContent(), 'Previous map');
  assert.deepEqual(app.faults, []);
});

test('Rings draw slices and name the folder in the hole', async () => {
  const page = app.page;
  await page.click('[data-view="sunburst"]');
  await page.waitForSelector('#spMap svg.rings path.slice');
  const node = app.apiRequests('/api/space/node').at(-1);
  assert.match(node.url, /\?rings=1&path=/);
  // Names past 22 characters are cut to 21 and an ellipsis.
  assert.equal(await page.locator('#spMap .hN').textContent(), fx.windows.slice(0, 21) + '…');
  const slice = page.locator('#spMap path.slice[data-open$="\\\\big"]').first();
  await slice.dispatchEvent('mouseover');
  assert.equal(await page.locator('#spMap .hN').textContent(), 'big');
  assert.equal(await page.locator('#spMap .hS').textContent(), '500 KB');
  await slice.dispatchEvent('mouseout');
  assert.equal(await page.locator('#spMap .hS').textContent(), await page.locator('#spMap .hS').getAttribute('data-base'));
  await app.screenshot('space-rings');
  await page.click('[data-view="treemap"]');
  await page.waitForSelector('#spMap > .tile');
  assert.deepEqual(app.faults, []);
});

test('a ticked file is removed permanently and the toast says its bytes wait in the undo hold', async () => {
  const page = app.page;
  // Ticked in Largest, the file is also a child of the shown folder: one path, the child's size.
  await page.click('[data-tab="largest"]');
  const target = fx.win('remove-me.bin');
  const box = page.locator('#spList input[data-sel="' + target.replace(/\\/g, '\\\\') + '"]');
  await box.check();
  await page.click('[data-tab="contents"]');
  assert.equal(await box.isChecked(), true);
  assert.equal(await page.locator('.spSel b').textContent(), '1');
  await page.click('#spRemove');
  const sheet = page.locator('#modal .sheet');
  await sheet.waitFor();
  assert.equal(await sheet.locator('.sheetHead p').textContent(), '1 item · 250 KB');
  await sheet.locator('input[name="mode"][value="permanent"]').check();
  await sheet.locator('#sheetOk').click();
  // The undo hold is on: the bytes are freed only when it ends.
  const held = page.locator('#toasts .toast.ok', { hasText: 'moved to the undo hold' });
  await held.waitFor({ timeout: 60000 });
  assert.match(await held.textContent(), /^Moved to the undo hold, 250 KB will be freed on /);
  assert.doesNotMatch(await held.textContent(), /KB freed/);
  assert.equal(fx.exists('remove-me.bin'), false);
  assert.equal(fx.exists('big/inner1/a.bin'), true);
  const del = JSON.parse(app.apiRequests('/api/space/delete')[0].body);
  assert.deepEqual(del, { paths: [target], mode: 'permanent' });
  await page.waitForFunction(() => !document.querySelector('.spSel'));
  assert.deepEqual(app.faults, []);
});

test('a second start with --map hands its folder over, and the map reports as any other', async () => {
  const page = app.page;
  await page.evaluate(() => document.querySelectorAll('#toasts .toast').forEach((t) => t.remove()));
  const before = app.apiRequests('/api/space/scan').length;
  assert.equal(await app.secondStart('--map', fx.windows), 0);
  const done = toastWith('Mapped');
  await done.waitFor({ timeout: 90000 });
  assert.match(await done.evaluate((el) => el.innerHTML), /^Mapped <b>\d+<\/b> files /);
  const scans = app.apiRequests('/api/space/scan');
  assert.equal(scans.length, before + 1);
  assert.deepEqual(JSON.parse(scans[before].body), { path: fx.windows });
  assert.deepEqual(app.faults, []);
});

test('the untouched figure names a year from 365 days on, else the days', async () => {
  const labels = await app.page.evaluate(() => [400, 365, 180].map((d) => {
    S.state.settings.untouchedDays = d;
    render();
    return document.querySelectorAll('.spFigs .fig span')[3].textContent;
  }));
  assert.deepEqual(labels, ['Big files not opened in a year', 'Big files not opened in a year', 'Big files not opened in 180 days']);
});

test('layout: the block cap, zero sizes, nested thresholds and thin ring slices', async () => {
  const r = await app.page.evaluate(() => {
    const area = document.createElement('div');
    area.style.cssText = 'position:absolute;width:800px;height:500px';
    document.body.appendChild(area);
    const saved = { node: S.space.node, rings: S.space.rings, view: S.space.view };
    const kids = [];
    for (let i = 0; i < 300; i++) kids.push({ name: 'k' + i, path: 'C:\\k' + i, kind: 'dir', size: 1000 - i, files: 1 });
    kids.push({ name: 'zero', path: 'C:\\zero', kind: 'dir', size: 0, files: 0 });
    S.space.view = 'treemap';
    S.space.node = { name: 'x', size: 1e6, children: kids };
    drawTreemap(area);
    const blocks = area.querySelectorAll('.tile').length;
    const zero = area.querySelectorAll('[data-open="C:\\\\zero"]').length;
    const entry = { path: 'p', children: [{ name: 'a', size: 3, kind: 'dir', path: 'p\\a' }, { name: 'b', size: 1, kind: 'dir', path: 'p\\b' }] };
    const nested = (w, h) => spNested({ x: 0, y: 0, w, h, item: { size: 4 } }, entry).length;
    // A slice of 0.05 % of the folder is under 0.004 radians: not drawn, nor its children.
    S.space.view = 'sunburst';
    S.space.node = { name: 'x', size: 2000 };
    S.space.rings = [{ name: 'big', path: 'C:\\big', kind: 'dir', size: 1999 },
      { name: 'tiny', path: 'C:\\tiny', kind: 'dir', size: 1, children: [{ name: 'deep', path: 'C:\\tiny\\deep', kind: 'dir', size: 1 }] }];
    drawSunburst(area);
    const slices = [...area.querySelectorAll('path.slice')].map((p) => p.getAttribute('data-name'));
    area.remove();
    Object.assign(S.space, saved);
    return { blocks, zero, n139: nested(139, 200), n140: nested(140, 96), n140x95: nested(140, 95), slices };
  });
  assert.deepEqual(r, { blocks: 220, zero: 0, n139: 0, n140: 2, n140x95: 0, slices: ['big'] });
});

test('squarify fills the area with its items in order', async () => {
  const cases = [
    { items: [6, 6, 4, 3, 2, 2, 1], w: 6, h: 4 },
    { items: [1], w: 10, h: 3 },
    { items: [5, 1, 1], w: 3, h: 9 },
  ];
  for (const c of cases) {
    const rects = await app.page.evaluate((c) => squarify(c.items.map((size) => ({ size })), 0, 0, c.w, c.h)
      .map((r) => ({ x: r.x, y: r.y, w: r.w, h: r.h, size: r.item.size })), c);
    assert.equal(rects.length, c.items.length);
    const total = c.items.reduce((a, v) => a + v, 0);
    let area = 0;
    rects.forEach((r, i) => {
      assert.equal(r.size, c.items[i]);
      assert.ok(Math.abs(r.w * r.h - (c.items[i] / total) * c.w * c.h) < 1e-6, 'area of item ' + i);
      assert.ok(r.x >= -1e-9 && r.y >= -1e-9 && r.x + r.w <= c.w + 1e-9 && r.y + r.h <= c.h + 1e-9, 'inside');
      area += r.w * r.h;
    });
    assert.ok(Math.abs(area - c.w * c.h) < 1e-6);
  }
  // The classic example: the first row is a column of the two 6s at the left.
  const first = await app.page.evaluate(() => squarify([6, 6, 4, 3, 2, 2, 1].map((size) => ({ size })), 0, 0, 6, 4).slice(0, 2));
  assert.deepEqual(first.map((r) => [r.x, r.y, r.w, r.h]), [[0, 0, 3, 2], [0, 2, 3, 2]]);
  assert.deepEqual(await app.page.evaluate(() => [squarify([{ size: 0 }], 0, 0, 5, 5).length, squarify([{ size: 1 }], 0, 0, 0, 5).length]), [0, 0]);
});

test('colours: ink by contrast, extension classes and age buckets', async () => {
  const r = await app.page.evaluate(() => ({
    ink: ['#ffffff', '#000000', '#4263eb', '#f59f00', 'rgb(255,255,255)', 'hsl(60 58% 90%)', 'hsl(200 58% 20%)', 'nonsense'].map(spInk),
    cls: ['a.MP4', 'b.tar.gz', 'c', 'd.json', 'e.DLL', 'f.pst', 'g.heic', 'h.flac', 'noext.'].map(extClass),
    age: [1, 100, 300, 500, 1000].map((d) => ageBucket(Date.now() / 1000 - d * 86400)),
    mix: [ageColor(0), ageColor(4), ageColor(-1)],
  }));
  assert.deepEqual(r.ink, ['#1d1d1f', '#fff', '#fff', '#1d1d1f', '#1d1d1f', '#1d1d1f', '#fff', '#fff']);
  assert.deepEqual(r.cls, ['video', 'archive', 'doc', 'code', 'exe', 'data', 'image', 'audio', 'doc']);
  assert.deepEqual(r.age, [0, 1, 2, 3, 4]);
  assert.deepEqual(r.mix, ['rgb(43,122,58)', 'rgb(201,42,42)', 'rgb(43,122,58)']);
});
