'use strict';
// The Duplicates and Apps rooms. The first test finds a set of three copies
// in a fixture folder through the real duplicate finder; the rooms' other
// logic is driven with report objects placed in the page's state, the shape
// the report route gives. Titles and publishers are named like escaped markup.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { App } = require('./rig');

const EVIL = '&lt;img src=x onerror=alert(1)&gt;';

let app, fx;
before(async () => {
  app = await App.start({
    hash: 'duplicates',
    prepare(a) {
      fx = a.fixture('dups');
      const photo = Buffer.alloc(40000, 0x5a);
      fx.file('Pictures/beach.jpg', photo);
      fx.file('Downloads/IMG_1.jpg', photo);
      fx.file('Downloads/IMG_1 (1).jpg', photo);
      fs.writeFileSync(path.join(a.data.linux, 'settings.json'), JSON.stringify({ configured: true }));
    },
  });
});
after(async () => { if (app) await app.close(); });

const noMarkupRan = () => app.page.evaluate(() => document.querySelectorAll('img[src="x"]').length);

const copy = (id, p, modified, risk) => ({ id, module: 'duplicates', group: 'g1', category: 'Photos', title: EVIL + '.jpg', path: p, size: 2 * 1048576,
  modified, risk: risk || 'review', meta: {} });
const ONE_SET = {
  module: 'duplicates',
  items: [copy('a', 'C:\\Pics\\' + EVIL + '.jpg', '2024-01-02T00:00:00Z'), copy('b', 'C:\\Backup\\long\\x.jpg', '2023-01-01T00:00:00Z', 'keep'),
    copy('c', 'C:\\B\\x.jpg', '2025-01-01T00:00:00Z')],
  extra: { wasted: 4 * 1048576, groups: 1, byKind: { Photos: 4 * 1048576 } },
};

test('Find duplicates finds the three copies of a fixture: 2 selected, ticking the keeper disables removal', async () => {
  const page = app.page;
  await page.waitForSelector('#dupStart');
  assert.equal(await page.locator('#view .empty h2').textContent(), 'Find space wasted by copies');
  await page.evaluate((root) => { S.dup.roots = [root]; S.dup.minKB = 1; }, fx.windows);
  await page.click('#dupStart');
  await page.waitForSelector('.dupSet', { timeout: 90000 });
  const body = JSON.parse(app.apiRequests('/api/duplicates/scan')[0].body);
  assert.deepEqual(body.roots, [fx.windows]);
  assert.equal(await page.locator('.dupRow').count(), 3);
  assert.equal(await page.locator('.dupRow input:checked').count(), 2);
  assert.equal(await page.locator('#dupRemove').isDisabled(), false);
  const keeper = await page.locator('.dupRow input:not(:checked)').getAttribute('data-dup');
  await page.locator('.dupRow input[data-dup="' + keeper + '"]').check();
  await page.waitForSelector('.dupSet.allSel');
  assert.equal(await page.locator('.dupSet .banner').textContent(), 'All copies are selected — keep at least one.');
  assert.equal(await page.locator('#dupRemove').isDisabled(), true);
  assert.deepEqual(app.faults, []);
});

test('with a report, "Search again" in the header searches again', async () => {
  const page = app.page;
  assert.equal(await page.locator('#head #dupScan').textContent(), 'Search again');
  const before = app.apiRequests('/api/duplicates/scan').length;
  await Promise.all([page.waitForRequest((r) => r.url().endsWith('/api/duplicates/scan')), page.click('#head #dupScan')]);
  assert.equal(app.apiRequests('/api/duplicates/scan').length, before + 1);
  await app.waitJobsEnded();
  await page.waitForSelector('.dupSet');
  assert.deepEqual(app.faults, []);
});

test('the search looks in the "Duplicate search folders" the room shows under "Look in"', async () => {
  const page = app.page;
  const st = await app.api('/api/settings');
  await app.api('/api/settings', { ...st, dupRoots: [fx.windows] });
  await page.evaluate(async () => {
    await refreshState();
    S.dup.roots = null;
    S.reports.duplicates = null;
    render();
  });
  assert.equal(await page.locator('.dupScope .chip').textContent(), fx.windows);
  const [req] = await Promise.all([page.waitForRequest((r) => r.url().endsWith('/api/duplicates/scan')), page.click('#dupStart')]);
  assert.deepEqual(JSON.parse(req.postData()).roots, [fx.windows]);
  await app.waitJobsEnded();
  await page.waitForSelector('.dupSet');
  await app.api('/api/settings', { ...st, dupRoots: [] });
  await page.evaluate(() => refreshState());
  assert.deepEqual(app.faults, []);
});

test('one set of 3 copies: 2 selected; ticking the keeper disables removal', async () => {
  const page = app.page;
  await page.evaluate((rep) => { S.reports.duplicates = rep; S.sel.duplicates = null; S.dup.rule = 'suggested'; applyRule(rep, 'suggested'); render(); }, ONE_SET);
  await page.waitForSelector('.dupSet');
  assert.deepEqual(await page.locator('.dupRow input:checked').evaluateAll((l) => l.map((e) => e.dataset.dup)), ['a', 'c']);
  assert.match(await page.locator('.dupBar').textContent(), /^4\.00 MB selected · 2 extra copies · 1 set/);
  assert.equal(await page.locator('#dupRemove').isDisabled(), false);
  assert.deepEqual(await page.locator('.dupRow .tag').allTextContents(), ['Remove', 'Kept', 'Remove']);
  assert.equal(await page.locator('.dupHead .spMain b').textContent(), EVIL + '.jpg');
  await app.screenshot('duplicates');
  await page.locator('.dupRow input[data-dup="b"]').check();
  await page.waitForSelector('.dupSet.allSel');
  assert.equal(await page.locator('.dupSet .banner').textContent(), 'All copies are selected — keep at least one.');
  assert.equal(await page.locator('#dupRemove').isDisabled(), true);
  assert.match(await page.locator('.dupBar').textContent(), /1 set has every copy selected/);
  assert.equal(await noMarkupRan(), 0);
  assert.deepEqual(app.faults, []);
});

test('keep rules pick one keeper per set, the first of equals', async () => {
  const kept = await app.page.evaluate((rep) => {
    const same = { items: [
      { id: 'x1', group: 's', path: 'C:\\a\\1', modified: '2020-01-01T00:00:00Z' },
      { id: 'x2', group: 's', path: 'C:\\b', modified: '2020-01-01T00:00:00Z' },
      { id: 'x3', group: 's', path: 'C:\\c\\3', modified: '2021-01-01T00:00:00Z' }] };
    const keeper = (r, rule) => { const s = applyRule(r, rule); return dupGroups(r).map((g) => g.items.filter((it) => !s.has(it.id)).map((it) => it.id)); };
    return ['suggested', 'oldest', 'newest', 'shortest'].map((rule) => [rule, keeper(rep, rule), keeper(same, rule)]);
  }, ONE_SET);
  assert.deepEqual(kept, [
    ['suggested', [['b']], [['x1']]],
    ['oldest', [['b']], [['x1']]],
    ['newest', [['c']], [['x3']]],
    ['shortest', [['c']], [['x2']]],
  ]);
});

test('folder pairs need 3 shared photos or videos; keeping a folder selects the other', async () => {
  const r = await app.page.evaluate(() => {
    const rep = (n, cat, a, b) => {
      const items = [];
      for (let i = 0; i < n; i++) {
        items.push({ id: 'a' + i, group: 'g' + i, category: cat, path: a + '\\f' + i + '.jpg', size: 100, risk: 'keep' });
        items.push({ id: 'b' + i, group: 'g' + i, category: cat, path: b + '\\f' + i + '.jpg', size: 100 });
      }
      return { items };
    };
    const pairs = (x) => dupFolderPairs(x).map((p) => [p.a, p.b, p.count, p.bytes, p.phone]);
    const three = rep(3, 'Photos', 'C:\\Pictures', 'D:\\Phone Backup\\DCIM');
    // The first folder of the second holds two copies of one file.
    three.items.push({ id: 'b0x', group: 'g0', category: 'Photos', path: 'D:\\Phone Backup\\DCIM\\f0 (1).jpg', size: 100 });
    S.reports.duplicates = three;
    applyRule(three, 'suggested');
    dupKeepFolder('D:\\Phone Backup\\DCIM', 'C:\\Pictures');
    const keptSecond = [...S.sel.duplicates].sort();
    return {
      two: pairs(rep(2, 'Photos', 'C:\\A', 'C:\\B')),
      docs: pairs(rep(5, 'Documents', 'C:\\A', 'C:\\B')),
      three: pairs(three),
      keptSecond,
    };
  });
  assert.deepEqual(r.two, []);
  assert.deepEqual(r.docs, []);
  assert.deepEqual(r.three, [['C:\\Pictures', 'D:\\Phone Backup\\DCIM', 3, 300, true]]);
  // Only the first copy in the kept folder is unselected.
  assert.deepEqual(r.keptSecond, ['a0', 'a1', 'a2', 'b0x']);
  await app.page.evaluate(() => { S.reports.duplicates = null; S.sel.duplicates = null; });
});

test('with a report, "Refresh" in the Apps header lists the apps again', async () => {
  const page = app.page;
  // The listing itself is played: only the request is of interest here.
  await page.route((u) => u.pathname === '/api/scan', (r) => r.fulfill({ json: { jobId: 'apps-again' } }));
  await page.route((u) => u.pathname === '/api/job' && u.searchParams.get('id') === 'apps-again',
    (r) => r.fulfill({ json: { job: { id: 'apps-again', kind: 'scan:apps', title: '', state: 'done' }, result: {} } }));
  await page.route((u) => u.pathname === '/api/report' && u.searchParams.get('module') === 'apps',
    (r) => r.fulfill({ json: { module: 'apps', items: [] } }));
  try {
    await page.evaluate(() => { S.reports.apps = { module: 'apps', items: [] }; S.apps.tab = 'installed'; go('apps'); });
    assert.equal(await page.locator('#head #appsScan').textContent(), 'Refresh');
    app.requests.length = 0;
    // The played listing ends, with its report read, before its routes go.
    const reported = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/report');
    await Promise.all([page.waitForRequest((r) => r.url().endsWith('/api/scan')), page.click('#head #appsScan')]);
    assert.deepEqual(app.apiRequests('/api/scan').map((r) => JSON.parse(r.body)), [{ module: 'apps' }]);
    await reported;
  } finally {
    await page.unrouteAll({ behavior: 'wait' });
    await page.evaluate(() => { S.reports.apps = null; go('duplicates'); });
  }
  assert.deepEqual(app.faults, []);
});

test('Apps: filter, search and sort; the count is of every installed app; pseudo-paths get no reveal', async () => {
  const page = app.page;
  const app1 = (id, title, kind, size, installed, p, publisher) => ({ id, module: 'apps', title, path: p, size, actions: ['uninstall'], category: 'Installed',
    meta: { kind, publisher, version: '1.0', installed, program: String(size / 2), data: String(size / 2) } });
  const rep = { module: 'apps', items: [
    app1('1', 'Zeta Editor', 'desktop', 300, '2023-05-01', 'C:\\Program Files\\Zeta', EVIL),
    app1('2', 'alpha Notes', 'store', 100, '2024-02-01', '::store/alpha', 'Contoso'),
    app1('3', 'Beta Player', 'desktop', 200, '2022-01-01', 'C:\\Program Files\\Beta', 'Fabrikam'),
    { id: '4', module: 'apps', title: 'OldApp', path: 'C:\\Users\\u\\AppData\\OldApp', size: 50, actions: ['delete'], category: 'Leftovers after uninstall', recycle: true },
  ] };
  await page.evaluate((r) => { S.reports.apps = r; S.sel.apps = new Set(); go('apps'); }, rep);
  await page.waitForSelector('#appsList .appRow');
  const titles = () => page.locator('#appsList .appRow .spMain b').allTextContents();
  assert.deepEqual(await titles(), ['Zeta Editor', 'Beta Player', 'alpha Notes']);
  assert.equal(await page.locator('.appCtl .muted').textContent(), '3 apps · 600 B');
  assert.equal(await page.locator('#appsLeft').isDisabled(), true);
  await page.selectOption('#appsSort', 'name');
  assert.deepEqual(await titles(), ['alpha Notes', 'Beta Player', 'Zeta Editor']);
  await page.selectOption('#appsSort', 'date');
  assert.deepEqual(await titles(), ['alpha Notes', 'Zeta Editor', 'Beta Player']);
  await page.selectOption('#appsFilter', 'store');
  assert.deepEqual(await titles(), ['alpha Notes']);
  assert.equal(await page.locator('.appCtl .muted').textContent(), '3 apps · 600 B');
  assert.equal(await page.locator('#appsList .appRow [data-reveal]').count(), 0);
  await page.selectOption('#appsFilter', 'all');
  // The search looks in the publisher too, and keeps the caret in the box.
  await page.fill('#appsQ', 'img src');
  await page.waitForFunction(() => document.querySelectorAll('#appsList .appRow').length === 1);
  assert.deepEqual(await titles(), ['Zeta Editor']);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'appsQ');
  assert.ok((await page.locator('#appsList .appRow .muted').first().textContent()).startsWith(EVIL));
  await page.fill('#appsQ', 'nothing like it');
  await page.locator('#appsList .empty', { hasText: 'No apps match.' }).waitFor();
  assert.equal(await noMarkupRan(), 0);
  assert.deepEqual(app.faults, []);
});

test('counts agree with their nouns in the Duplicates room', async () => {
  const page = app.page;
  const two = { module: 'duplicates', items: [copy('a', 'C:\\A\\x.jpg', '2024-01-02T00:00:00Z', 'keep'), copy('b', 'C:\\B\\x.jpg', '2024-01-02T00:00:00Z')],
    extra: { wasted: 2 * 1048576, groups: 1, byKind: { Photos: 2 * 1048576 } } };
  const said = () => page.evaluate(() => ({
    figs: [...document.querySelectorAll('.dupFigs .fig span')].map((s) => s.textContent),
    head: document.querySelector('.dupHead .muted').textContent,
    bar: document.querySelector('.dupBar > span').textContent,
  }));
  await page.evaluate((r) => { S.reports.duplicates = r; applyRule(r, 'suggested'); go('duplicates'); }, two);
  assert.deepEqual(await said(), {
    figs: ['wasted in 1 set of duplicates', '1 extra copy selected'],
    head: '2 copies · 2.00 MB each · Photos',
    bar: '2.00 MB selected · 1 extra copy · 1 set',
  });
  await page.locator('.dupRow input[data-dup="a"]').check();
  assert.equal((await said()).bar, '4.00 MB selected · 2 extra copies · 1 set · 1 set has every copy selected');
  await page.evaluate(() => { S.reports.duplicates = null; S.sel.duplicates = null; go('duplicates'); });
  assert.deepEqual(app.faults, []);
});

// With no app listed, both rooms show their report's warning (the sentence
// the scanners share; their own tests hold it) and neither blames a filter
// or calls the list clean. The reports are the page's: the shared test
// prefix may hold programs other tests registered.
test('with no app listed, Apps and App leftovers say the same sentence', async () => {
  const page = app.page;
  const NONE = 'The list of installed apps is empty or could not be read';
  await page.evaluate((none) => {
    S.reports.apps = { module: 'apps', items: [], warnings: [none + '.'], total: 0, selected: 0 };
    S.reports.leftovers = { module: 'leftovers', items: [], warnings: [none + ', so nothing can be judged a leftover.'], total: 0, selected: 0 };
    S.apps.tab = 'installed';
    go('apps');
  }, NONE);
  const banner = async (text) => {
    await page.locator('#view .banner.warn', { hasText: text }).waitFor();
    return page.locator('#view .banner.warn').allTextContents();
  };
  assert.deepEqual(await banner('could not be read.'), [NONE + '.']);
  assert.equal(await page.locator('#view .empty', { hasText: 'No apps match.' }).count(), 0);
  assert.equal(await page.locator('#appsQ').count(), 0);
  await app.screenshot('apps-none-listed');
  await page.evaluate(() => go('leftovers'));
  assert.deepEqual(await banner('leftover'), [NONE + ', so nothing can be judged a leftover.']);
  assert.equal(await page.locator('#view h2', { hasText: 'All clean' }).count(), 0);
  await app.screenshot('leftovers-none-listed');
  await page.evaluate(() => { S.reports.apps = null; S.reports.leftovers = null; go('duplicates'); });
  assert.deepEqual(app.faults, []);
});
