'use strict';
// The page in a 1280 × 800 window: every sidebar entry in view with its label
// whole beside its badge, the folder pairs of Duplicates side by side with
// long paths shortened in the middle, and a map block's size above its
// nested blocks. Geometry is asserted; screenshots go to the artefacts.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { App } = require('./rig');

let app;
before(async () => {
  app = await App.start({
    viewport: { width: 1280, height: 800 },
    prepare(a) { fs.writeFileSync(path.join(a.data.linux, 'settings.json'), JSON.stringify({ configured: true })); },
  });
  // The boot's junk scan puts a spinner in place of a badge until it ends.
  await app.waitJobsEnded();
});
after(async () => { if (app) await app.close(); });

const inPage = (fn, arg) => app.page.evaluate(fn, arg);

// Rectangles as plain numbers; two boxes overlap when they share more than a pixel.
const overlap = (a, b) => Math.min(a.right, b.right) - Math.max(a.left, b.left) > 1 && Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 1;
const inside = (a, b) => a.left >= b.left - 0.5 && a.right <= b.right + 0.5 && a.top >= b.top - 0.5 && a.bottom <= b.bottom + 0.5;

test('every sidebar entry is in view and no badge cuts its label', async () => {
  // The widest badge fmtB writes, on every entry that can carry one.
  const geo = await inPage(() => {
    const most = 1023.9 * 1024 ** 3;
    for (const m of ['junk', 'duplicates', 'similar', 'screenshots', 'chatmedia', 'leftovers', 'cloud', 'aimodels']) {
      S.reports[m] = { module: m, total: most, selected: most, extra: { wasted: most }, items: [] };
    }
    // Similar photos badges what could go of its sets.
    S.reports.similar.items = [{ id: 'k', group: 'Set 1', size: 1, meta: { keep: '1' } }, { id: 'c', group: 'Set 1', size: most, actions: ['delete'], meta: {} }];
    go('home');
    const box = (el) => { const r = el.getBoundingClientRect(); return { left: r.left, right: r.right, top: r.top, bottom: r.bottom }; };
    const nav = document.getElementById('nav');
    return {
      nav: box(nav), hidden: nav.scrollHeight - nav.clientHeight, window: window.innerHeight,
      items: [...nav.querySelectorAll('.navi')].map((b) => {
        const t = b.querySelector('.navT'), badge = b.querySelector('.badge');
        return { id: b.dataset.go, button: box(b), label: box(t), cut: t.scrollWidth > t.clientWidth || t.scrollHeight > t.clientHeight, badge: badge && box(badge) };
      }),
    };
  });
  await app.screenshot('layout-sidebar');
  assert.equal(geo.hidden, 0, 'the list scrolls');
  assert.ok(geo.nav.bottom <= geo.window);
  for (const id of ['activity', 'settings']) assert.ok(geo.items.some((it) => it.id === id), id + ' is listed');
  assert.equal(geo.items.filter((it) => it.badge).length, 8);
  for (const it of geo.items) {
    assert.ok(inside(it.button, geo.nav), it.id + ' lies in the visible list');
    assert.equal(it.cut, false, it.id + ': the label is cut');
    assert.ok(inside(it.label, it.button), it.id + ': the label leaves its entry');
    if (it.badge) {
      assert.ok(inside(it.badge, it.button), it.id + ': the badge leaves its entry');
      assert.equal(overlap(it.badge, it.label), false, it.id + ': the badge covers the label');
    }
  }
  await inPage(() => { for (const m of ['junk', 'duplicates', 'similar', 'screenshots', 'chatmedia', 'leftovers', 'cloud', 'aimodels']) delete S.reports[m]; renderSide(); });
  assert.deepEqual(app.faults, []);
});

test('the folders of a pair stand side by side, long paths shortened in the middle', async () => {
  const A = 'C:\\Users\\somebody\\Pictures\\Imported from the old laptop in 2019\\Family holidays and trips\\Italy';
  const B = 'D:\\Backups\\Phone Backup 2020-05-04 before the reset\\DCIM\\Camera\\Italy trip copies';
  const items = [];
  for (let i = 0; i < 3; i++) {
    items.push({ id: 'a' + i, module: 'duplicates', group: 'g' + i, category: 'Photos', title: i + '.jpg', path: A + '\\' + i + '.jpg', size: 1000, risk: 'keep' });
    items.push({ id: 'b' + i, module: 'duplicates', group: 'g' + i, category: 'Photos', title: i + '.jpg', path: B + '\\' + i + '.jpg', size: 1000 });
  }
  const geo = await inPage((rep) => {
    S.reports.duplicates = rep;
    applyRule(rep, 'suggested');
    go('duplicates');
    const row = document.querySelector('.pairRow');
    const box = (el) => { const r = el.getBoundingClientRect(); return { left: r.left, right: r.right, top: r.top, bottom: r.bottom }; };
    return {
      row: box(row),
      paths: [...row.querySelectorAll('[data-mid]')].map((el) => ({ box: box(el), text: el.textContent, title: el.title, cut: el.scrollWidth > el.clientWidth })),
      others: [...row.querySelectorAll('.pairActs > *')].map(box),
    };
  }, { module: 'duplicates', items, extra: { wasted: 3000, groups: 3, byKind: { Photos: 3000 } } });
  await app.screenshot('layout-duplicate-pairs');
  assert.equal(geo.paths.length, 2);
  assert.deepEqual(geo.paths.map((p) => p.title), [A, B]);
  assert.equal(overlap(geo.paths[0].box, geo.paths[1].box), false, 'the two paths overlap');
  for (const [i, p] of geo.paths.entries()) {
    assert.equal(p.cut, false, 'path ' + i + ' runs past its box');
    assert.ok(inside(p.box, geo.row), 'path ' + i + ' leaves its row');
    for (const o of geo.others) assert.equal(overlap(p.box, o), false, 'path ' + i + ' covers a control');
    const full = i ? B : A;
    const shown = p.text.replace('\u200e', '');
    // Shortened, it keeps the drive at the front and the folder at the end.
    if (shown !== full) {
      assert.match(shown, /…/);
      const [head, tail] = shown.split('…');
      assert.ok(full.startsWith(head) && full.endsWith(tail) && head.length >= 3 && tail.length >= 3, shown);
    }
  }
  assert.ok(geo.paths.some((p) => p.text.includes('…')), 'paths this long are shortened at this width');
  await inPage(() => { S.reports.duplicates = null; S.sel.duplicates = null; go('home'); });
  assert.deepEqual(app.faults, []);
});

test('a folder block shows its name and size above its nested blocks', async () => {
  const geo = await inPage(() => {
    const kids = [{ name: 'big', path: 'C:\\x\\big', kind: 'dir', size: 5e8, files: 9 }, { name: 'other', path: 'C:\\x\\o', kind: 'dir', size: 1e8, files: 3 },
      { name: 'f.bin', path: 'C:\\x\\f.bin', kind: 'file', size: 5e7 }];
    S.space.view = 'treemap';
    S.space.node = { path: 'C:\\x', name: 'C:\\x', root: 'C:\\x', size: 6.5e8, files: 12, dirs: 3, children: kids, crumbs: [{ name: 'C:\\x', path: 'C:\\x' }],
      nest: [{ path: 'C:\\x\\big', children: [{ name: 'in1', path: 'C:\\x\\big\\in1', kind: 'dir', size: 3e8 }, { name: 'in2', path: 'C:\\x\\big\\in2', kind: 'dir', size: 2e8 }] }] };
    S.space.lists = {};
    go('space');
    drawSpace();
    const box = (el) => { const r = el.getBoundingClientRect(); return { left: r.left, right: r.right, top: r.top, bottom: r.bottom }; };
    const tile = document.querySelector('#spMap > .tile[data-open="C:\\\\x\\\\big"]');
    return { tile: box(tile), labels: [...tile.children].map(box), inner: [...document.querySelectorAll('#spMap .tile.inner')].map(box) };
  });
  await app.screenshot('layout-map-nested');
  assert.equal(geo.labels.length, 2, 'name and size');
  assert.ok(geo.inner.length >= 2, 'nested blocks are drawn');
  for (const l of geo.labels) {
    assert.ok(inside(l, geo.tile), 'a label leaves its block');
    for (const t of geo.inner) assert.equal(overlap(l, t), false, 'a nested block covers the label');
  }
  await inPage(() => { S.space.node = null; S.space.lists = null; go('home'); });
  assert.deepEqual(app.faults, []);
});

test('a room\'s header keeps its buttons on one row beside its title, Clean up\'s two included', async () => {
  const rooms = await inPage(() => {
    S.reports.junk = { module: 'junk', items: [], protected: [], total: 0, selected: 0 };
    const out = {};
    for (const room of ['junk', 'duplicates', 'library', 'similar']) {
      go(room);
      const head = document.getElementById('head').getBoundingClientRect();
      const buttons = [...document.querySelectorAll('#head .headA > *')].map((b) => b.getBoundingClientRect());
      out[room] = { count: buttons.length, tops: [...new Set(buttons.map((b) => Math.round(b.top)))], inHead: buttons.every((b) => b.right <= head.right + 0.5) };
    }
    delete S.reports.junk;
    return out;
  });
  await inPage(() => go('junk'));
  await app.screenshot('layout-cleanup-header');
  assert.equal(rooms.junk.count, 2, 'Storage Sense and Scan again');
  for (const [room, r] of Object.entries(rooms)) {
    assert.equal(r.tops.length, 1, room + ': the buttons take ' + r.tops.length + ' rows');
    assert.equal(r.inHead, true, room + ': a button leaves the header');
  }
  await inPage(() => go('home'));
  assert.deepEqual(app.faults, []);
});

test('before the first index, the Library\'s card takes the page\'s width', async () => {
  const page = app.page;
  await inPage(() => go('library'));
  await page.waitForSelector('#libRoom .libBuild');
  const geo = await inPage(() => ({
    card: document.querySelector('#libRoom .libBuild').getBoundingClientRect().width,
    room: document.getElementById('libRoom').getBoundingClientRect().width,
  }));
  await app.screenshot('layout-library-first-build');
  assert.ok(geo.card >= geo.room - 1, 'the card is ' + geo.card + ' px of ' + geo.room);
  await inPage(() => go('home'));
  assert.deepEqual(app.faults, []);
});
