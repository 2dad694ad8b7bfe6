'use strict';
// The page and its frame in a real browser against the real program: load,
// token, sidebar, formatters, navigation, sheets, the dock and the cover.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { App } = require('./rig');

let app;
before(async () => { app = await App.start(); });
after(async () => { if (app) await app.close(); });

const inPage = (fn, arg) => app.page.evaluate(fn, arg);

test('the page loads at / after the token redirect, without the token in reach of its scripts', async () => {
  const page = app.page;
  assert.equal(new URL(page.url()).pathname, '/');
  assert.equal(new URL(page.url()).search, '');
  assert.equal(await page.title(), 'Velmarind');
  const seen = await inPage(() => ({
    cookie: document.cookie,
    html: document.documentElement.outerHTML,
    storage: JSON.stringify(Object.assign({}, localStorage)),
  }));
  for (const [where, text] of Object.entries(seen)) assert.ok(!text.includes(app.token), 'the token shows in ' + where);
  const rooms = await page.locator('#nav .navi .navT').allTextContents();
  assert.deepEqual(rooms, ['Home', 'Check-up', 'Free up space', 'Clean up', 'Duplicates', 'Similar photos', 'Screenshots', 'WhatsApp & Telegram', 'Apps', 'App leftovers', 'Cloud cleanup', 'Move folders', 'Library', 'Space map', 'Organise', 'Startup apps', 'App updates', 'Monitor', 'AI models',
    'PDF & photo tools', 'Compress folders', 'Activity', 'Settings']);
  assert.deepEqual(await page.locator('#nav .navSec').allTextContents(), ['Overview', 'Clean', 'Files', 'System', 'Tools']);
  await page.waitForSelector('#sideFoot .ver');
  assert.match(await page.locator('#sideFoot .ver').textContent(), /^v2\.1\.0( · portable)?$/);
  await app.screenshot('home');
  assert.deepEqual(app.faults, []);
});

test('formatters give the documented texts', async () => {
  const cases = [
    ['fmtB', 0, '0 B'], ['fmtB', 1023, '1023 B'], ['fmtB', 1024, '1.00 KB'], ['fmtB', 10240, '10.0 KB'],
    ['fmtB', 102400, '100 KB'], ['fmtB', 1536000, '1.46 MB'], ['fmtB', 157286400, '150 MB'],
    ['fmtB', 'lots', '0 B'], ['fmtB', -2048, '\u22122.00 KB'], ['fmtB', 2 ** 60, '1024 PB'],
    ['fmtDur', -1, '—'], ['fmtDur', 59499, '59s'], ['fmtDur', 59500, '1m 0s'], ['fmtDur', 3600000, '1h 0m'],
    ['fmtDur', 3 * 3600000 + 125000, '3h 2m'],
    ['fmtDate', 0, '—'], ['fmtDate', 'not a date', '—'], ['fmtDate', '1989-12-31T12:00:00Z', '—'],
    ['ago', '0001-01-01T00:00:00Z', '—'], ['ago', 0, '—'], ['ago', null, '—'], ['ago', '1999-12-31T23:59:59Z', '—'],
    ['esc', null, ''], ['esc', undefined, ''], ['esc', `a&b<c>d"e'f é`, 'a&amp;b&lt;c&gt;d&quot;e&#39;f é'],
    ['hashHue', 'a', 97], ['hashHue', 'ab', 225], ['hashHue', '\u{1F600}', 55357 % 360], ['hashHue', '', 0],
  ];
  const got = await inPage((cs) => cs.map(([fn, arg]) => window[fn](arg)), cases);
  cases.forEach(([fn, arg, want], i) => assert.equal(got[i], want, fn + '(' + JSON.stringify(arg) + ')'));
  // A date after 1990 is drawn by the locale: the year must show.
  assert.match(await inPage(() => fmtDate(1700000000)), /2023/);
});

test('ago counts whole days back from now', async () => {
  const cases = [[-1, 'today'], [0, 'today'], [1, 'yesterday'], [29, '29 days ago'], [30, '1 month ago'], [59, '1 month ago'],
    [60, '2 months ago'], [364, '12 months ago'], [365, '1 year ago'], [729, '1 year ago'], [730, '2 years ago']];
  const got = await inPage((cs) => cs.map(([days]) => ago(new Date(Date.now() - days * 86400000 - 1000).toISOString())), cases);
  cases.forEach(([days, want], i) => assert.equal(got[i], want, days + ' days'));
  // Unix seconds are read as such.
  assert.equal(await inPage(() => ago(Math.floor(Date.now() / 1000) - 3 * 86400 - 10)), '3 days ago');
});

test('navAfter inserts after the first anchor found, else appends', async () => {
  const r = await inPage(() => {
    const base = () => [{ sec: 'Files' }, { id: 'space' }, { sec: 'Tools' }, { id: 'settings' }];
    const ids = (l) => l.map((e) => e.id || e.sec).join(',');
    return [
      ids(navAfter(base(), 'space', { id: 'x' })),
      ids(navAfter(base(), ['nope', 'Tools'], { id: 'x' })),
      ids(navAfter(base(), ['nope', 'also-not'], { id: 'x' })),
    ];
  });
  assert.deepEqual(r, ['Files,space,x,Tools,settings', 'Files,space,Tools,x,settings', 'Files,space,Tools,settings,x']);
});

test('an unknown icon draws the generic one and warns once', async () => {
  const warnings = [];
  const onMsg = (m) => { if (m.type() === 'warning') warnings.push(m.text()); };
  app.page.on('console', onMsg);
  const same = await inPage(() => icon('no-such-icon') === icon('circledot') && icon('no-such-icon') === icon('circledot'));
  await app.page.waitForTimeout(100);
  app.page.off('console', onMsg);
  assert.ok(same);
  assert.deepEqual(warnings, ['Velmarind: unknown icon "no-such-icon"']);
});

test('the API call: a 2xx reply that is not JSON, a refusal with the route\'s own error', async () => {
  app.expectHttpError(/^\/api\/job$/);
  const r = await inPage(async () => {
    const plain = await api('/');
    let refused;
    try { await api('/api/job?id=no-such-job'); } catch (e) { refused = e.message; }
    return { plain, refused };
  });
  assert.deepEqual(r.plain, { error: 'OK' });
  assert.equal(r.refused, 'no such job');
});

test('cachedGet asks once while a reply is fresh or on its way, anew when asked for a fresh one, and holds a failure only when given a stand-in', async () => {
  const P = '/api/cache-probe';
  let served = 0, fail = false;
  await app.page.route('**' + P, (r) => {
    served++;
    if (fail) return r.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify({ error: 'down' }) });
    return r.fulfill({ contentType: 'application/json', body: JSON.stringify({ n: served }) });
  });
  app.expectHttpError(/^\/api\/cache-probe$/);
  try {
    const ok = await inPage(async (p) => {
      const both = await Promise.all([cachedGet(p, 60000), cachedGet(p, 60000)]);
      const fresh = await cachedGet(p, 60000);
      const anew = await Promise.all([cachedGet(p, 0), cachedGet(p, 0)]);
      dropGet(p);
      const dropped = heldGet(p);
      const after = await cachedGet(p, 60000);
      return { both: both.map((x) => x.n), fresh: fresh.n, anew: anew.map((x) => x.n).sort(), dropped: dropped === undefined, after: after.n };
    }, P);
    assert.deepEqual(ok, { both: [1, 1], fresh: 1, anew: [2, 3], dropped: true, after: 4 });
    fail = true;
    const bad = await inPage(async (p) => {
      const refused = await cachedGet(p, 0).then(() => null, (e) => e.message);
      const kept = heldGet(p).n;
      const standIn = await cachedGet(p, 0, { none: true });
      const heldStandIn = await cachedGet(p, 60000, { none: true });
      return { refused, kept, standIn, heldStandIn, young: heldGet(p, 60000), old: heldGet(p, 0) };
    }, P);
    assert.deepEqual(bad, { refused: 'down', kept: 4, standIn: { none: true }, heldStandIn: { none: true }, young: { none: true }, old: undefined });
    assert.equal(served, 6, 'one request per ask that found no fresh reply');
  } finally {
    await app.page.unroute('**' + P);
  }
  assert.deepEqual(app.faults, []);
});

test('a refusal reaches the user as a sentence with the program’s own text after it', async () => {
  const page = app.page;
  for (const route of [/^\/api\/fix$/, /^\/api\/open$/, /^\/api\/space\/scan$/]) app.expectHttpError(route);
  // [how the request is made, the toast]
  const cases = [
    [async () => { await page.evaluate(() => go('junk')); await page.click('#storageBtn'); },
      /^Could not open Windows Storage Sense: ShellExecute failed \(code \d+\)$/],
    [async () => {
      // Outside the parts the page redraws.
      await page.evaluate(() => document.body.insertAdjacentHTML('beforeend', '<button id="gone1" data-reveal="C:\\no such folder\\a.txt">x</button>'));
      await page.click('#gone1');
      await page.evaluate(() => document.getElementById('gone1').remove());
    }, /^Could not show “a\.txt” in File Explorer: path not found$/],
    [async () => { await page.evaluate(() => { S.space.path = 'C:\\no such folder'; startSpaceScan(false); }); },
      /^Could not map C:\\no such folder: folder not found$/],
  ];
  for (const [act, want] of cases) {
    await page.evaluate(() => document.querySelectorAll('#toasts .toast').forEach((t) => t.remove()));
    await act();
    const toast = page.locator('#toasts .toast.bad').first();
    await toast.waitFor();
    assert.match(await toast.textContent(), want);
  }
  await page.evaluate(() => go('home'));
  assert.deepEqual(app.faults, []);
});

test('a fragment naming no room draws Home and keeps the id, so no sidebar item is current', async () => {
  const page = app.page;
  await page.evaluate(() => { location.hash = 'settings'; });
  await page.waitForSelector('#sySave');
  await page.evaluate(() => { location.hash = 'no-such-room'; });
  await page.waitForSelector('#hmGrid');
  assert.equal(await inPage(() => S.room), 'no-such-room');
  assert.equal(await inPage(() => localStorage.getItem('vq.room')), 'no-such-room');
  assert.equal(await page.locator('#nav [aria-current="page"]').count(), 0);
  await page.click('#nav [data-go="home"]');
  assert.equal(await page.locator('#nav [aria-current="page"]').textContent(), 'Home');
  assert.equal(new URL(page.url()).hash, '#home');
});

test('the first room comes from the fragment, else the stored room, else Home', async () => {
  const cases = [
    // [fragment, stored "vq.room", room shown]
    ['settings', 'compress', 'settings'],
    ['', 'settings', 'settings'],
    ['', 'dumps', 'home'], // a developer room while the developer tools are off
    ['', 'no-such-room', 'home'],
    ['%E0%A4%A', 'settings', 'settings'], // a malformed fragment names nothing
  ];
  for (const [hash, stored, want] of cases) {
    await inPage((v) => localStorage.setItem('vq.room', v), stored);
    // A new document each time: a change of the fragment alone would not boot the page again.
    await app.page.goto('about:blank');
    await app.page.goto(app.base + '/' + (hash ? '#' + hash : ''));
    await app.page.waitForSelector('#nav .navi');
    assert.equal(await inPage(() => S.room), want, JSON.stringify([hash, stored]));
  }
  assert.deepEqual(app.faults, []);
});

test('a sheet keeps the focus inside, cycles with Tab, closes on Escape and gives the focus back', async () => {
  const page = app.page;
  // An opener outside the parts the page redraws, so it is still there to get the focus back.
  await inPage(() => document.body.insertAdjacentHTML('beforeend', '<button id="opener">Open</button>'));
  await page.focus('#opener');
  await inPage(() => modal('<h2>Test sheet</h2><input id="t1"><button id="b1">One</button><button id="b2">Two</button>', 'sm'));
  await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'b1');
  const label = await inPage(() => { const s = document.querySelector('#modal .sheet'); return document.getElementById(s.getAttribute('aria-labelledby')).textContent; });
  assert.equal(label, 'Test sheet');
  await page.keyboard.press('Tab');
  assert.equal(await inPage(() => document.activeElement.id), 'b2');
  await page.keyboard.press('Tab');
  assert.equal(await inPage(() => document.activeElement.id), 't1');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await inPage(() => document.activeElement.id), 'b2');
  await page.keyboard.press('Escape');
  assert.ok(await page.locator('#modal').isHidden());
  assert.equal(await inPage(() => document.activeElement.id), 'opener');
  // A press on the dimmed backdrop closes it too; one on the sheet does not.
  await inPage(() => modal('<h2>Again</h2><button>OK</button>'));
  const box = await page.locator('#modal .sheet').boundingBox();
  await page.mouse.click(box.x + 10, box.y + 10);
  assert.ok(await page.locator('#modal').isVisible());
  await page.mouse.click(5, 5);
  assert.ok(await page.locator('#modal').isHidden());
  await inPage(() => document.getElementById('opener').remove());
});

test('the dock shows the job tracked last with the count of others, and a sliding bar without a percent', async () => {
  // The boot's junk scan must not be among the jobs counted here.
  await app.waitJobsEnded();
  const dock = await inPage(() => {
    S.jobs.set('a', { id: 'a', kind: 'scan:junk', title: 'First <b>job</b>', state: 'running', phase: 'Reading', percent: 40, etaMs: 5000, files: 3 });
    S.jobs.set('b', { id: 'b', kind: 'space', title: 'Second <img src=x>', state: 'running', phase: '', percent: -1, etaMs: -1, current: 'C:\\x<y>' });
    renderDock();
    const d = document.getElementById('dock');
    const out = { hidden: d.hidden, title: d.querySelector('.dTitle').textContent, more: d.querySelector('.dMore').textContent,
      phase: d.querySelector('.dPhase').textContent, pct: d.querySelector('.dPct').textContent,
      indet: d.querySelector('.bar').classList.contains('indet'), imgs: d.querySelectorAll('img').length };
    S.jobs.delete('b');
    renderDock();
    out.after = { title: d.querySelector('.dTitle').textContent, pct: d.querySelector('.dPct').textContent,
      indet: d.querySelector('.bar').classList.contains('indet'), width: d.querySelector('.bar i').style.width };
    S.jobs.delete('a');
    renderDock();
    out.finally = d.hidden;
    return out;
  });
  assert.deepEqual(dock, {
    hidden: false, title: 'Second <img src=x>', more: ' +1 more', phase: 'Working…', pct: '', indet: true, imgs: 0,
    after: { title: 'First <b>job</b>', pct: '40% · about 5s left', indet: false, width: '40%' }, finally: true,
  });
});

test('a report naming <img src=x onerror=alert(1)>.tmp shows it as text in the list, the sheet and the toasts', async () => {
  const page = app.page;
  const NAME = '<img src=x onerror=alert(1)>.tmp';
  const PATH = 'C:\\Temp\\' + NAME;
  // A report of the server's shape with the name in every text it carries.
  await inPage(({ NAME, PATH }) => {
    S.reports.devservers = {
      module: 'devservers', total: 2048, selected: 2048, protected: [],
      items: [{ id: '0123456789abcdef', module: 'devservers', category: NAME, group: NAME, title: NAME, path: PATH, size: 2048, files: 2,
        note: NAME, risk: 'safe', selected: true, actions: ['delete', NAME], recycle: false, modified: '0001-01-01T00:00:00Z', meta: { versions: NAME } }],
      info: [{ label: NAME, value: NAME, tone: 'warn' }], warnings: [NAME], extra: { neverTouch: [NAME] },
    };
    S.sel.devservers = new Set(['0123456789abcdef']);
    go('devservers');
  }, { NAME, PATH });
  const view = page.locator('#view');
  assert.equal(await view.locator('.row .t').textContent(), NAME);
  assert.equal(await view.locator('.row .path').textContent(), '\u200e' + PATH);
  assert.equal(await view.locator('.row .note').textContent(), NAME);
  assert.equal(await view.locator('.subgroup').textContent(), NAME);
  assert.equal(await view.locator('.gTitle').textContent(), NAME);
  assert.equal(await view.locator('.banner').textContent(), NAME);
  assert.equal(await view.locator('.chips .chip').textContent(), NAME + ': ' + NAME);
  assert.equal(await view.locator('.tag', { hasText: 'versions' }).textContent(), NAME + ' versions');
  assert.match(await view.locator('.privacy').textContent(), new RegExp(': ' + NAME.replace(/[()]/g, '\\$&') + '$'));
  assert.deepEqual(await view.locator('.actionBar button span').allTextContents(), ['Remove', NAME]);

  await page.click('.actionBar [data-act="delete"]');
  assert.equal(await page.locator('#modal .pathList .mono').textContent(), '\u200e' + PATH);
  await page.click('#sheetCancel');
  await inPage(({ NAME, PATH }) => {
    showResult({ action: 'delete', items: 1, freed: 2048, messages: [NAME], failed: [PATH + ' — in use'] }, { title: NAME });
    showResult({ action: 'delete', items: 0, freed: 0 }, { title: NAME });
    errToast(new Error(NAME));
  }, { NAME, PATH });
  const toasts = await page.locator('#toasts .toast').allTextContents();
  assert.ok(toasts.includes('2.00 KB freed · 1 item done · ' + NAME), JSON.stringify(toasts));
  assert.ok(toasts.includes(NAME + ' finished'));
  assert.ok(toasts.includes(NAME));
  const res = page.locator('#modal .sheet.res');
  assert.equal(await res.locator('p.note').textContent(), NAME);
  assert.equal(await res.locator('.pathList .mono').textContent(), '\u200e' + PATH + ' — in use');
  assert.equal(await inPage(() => document.querySelectorAll('img[src="x"], [onerror]').length), 0);
  await page.click('#resOk');
  await inPage(() => { delete S.reports.devservers; delete S.sel.devservers; go('home'); });
  assert.deepEqual(app.faults, []);
});
