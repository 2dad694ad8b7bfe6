'use strict';
// The free-space forecast on Home: the line the program's own forecast
// gives for a drive whose history says it fills fast, the wording of every
// state on a table of replies, which drives are shown, and the free-up
// target handed to the planner.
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
    prepare(a) {
      fs.writeFileSync(path.join(a.data.linux, 'settings.json'), JSON.stringify({ configured: true }));
      // Ten daily samples of C: that lose 50 GiB a day up to what it has now.
      const st = fs.statfsSync(a.data.linux);
      const free = st.bavail * st.bsize;
      const total = st.blocks * st.bsize;
      const now = Math.floor(Date.now() / 1000);
      const points = [];
      for (let back = 10; back >= 1; back--) points.push({ t: now - back * 86400, free: free + back * 50 * GIB, total });
      fs.writeFileSync(path.join(a.data.linux, 'freespace.json'), JSON.stringify({ 'C:\\': points }));
    },
  });
  await app.open('home');
});
after(async () => { if (app) await app.close(); });

test('Home shows when the system drive will be full at its present rate', async () => {
  const page = app.page;
  await page.waitForSelector('#fcHome .fcLine');
  const line = await page.locator('#fcHome .fcLine').textContent();
  assert.match(line, /^Full (within a few days|in about \d+ (days|weeks|months)) at this rate, losing about 50\.0 GB a day, around \d{1,2} [A-Z][a-z]+$/);
  const reply = await app.api('/api/forecast');
  const c = reply.drives.find((d) => d.root === 'C:\\');
  assert.equal(c.system, true);
  assert.equal(c.confidence, 'medium');
  assert.equal(c.samples, 12);  // ten, the one the program records as it starts, and now
  assert.ok(c.daysLeft >= 0);
  await app.screenshot('forecast-home');
  assert.deepEqual(app.faults, []);
});

test('the line for each state of a drive', async () => {
  const cases = [
    [{ confidence: 'none', daysLeft: null }, '', ''],
    [{ confidence: 'medium', daysLeft: null, perDay: 0 }, 'Free space is steady. This drive is not filling up.', 'fcLine steady'],
    [{ confidence: 'high', daysLeft: 40, perDay: GIB, fullDate: '2026-11-12T10:00:00Z' },
      'Full in about 6 weeks at this rate, losing about 1.00 GB a day, around 12 November', 'fcLine'],
    [{ confidence: 'low', daysLeft: 3.49, perDay: 5 * GIB, fullDate: '2026-03-02T10:00:00Z' },
      'Full within a few days at this rate, losing about 5.00 GB a day, around 2 March (a rough guess, from only a few days)', 'fcLine warn'],
    [{ confidence: 'medium', daysLeft: 14, perDay: 300 * 1048576 }, 'Full in about 2 weeks at this rate, losing about 300 MB a day', 'fcLine warn'],
    [{ confidence: 'medium', daysLeft: 45, perDay: GIB }, 'Full in about 2 months at this rate, losing about 1.00 GB a day', 'fcLine'],
    [{ confidence: 'medium', daysLeft: 3.5, perDay: GIB }, 'Full in about 4 days at this rate, losing about 1.00 GB a day', 'fcLine warn'],
  ];
  const got = await app.page.evaluate((list) => list.map(([d]) => {
    const box = document.createElement('div');
    box.innerHTML = fcLine(d);
    const el = box.firstElementChild;
    return [box.textContent, el ? el.className : ''];
  }), cases);
  assert.deepEqual(got, cases.map(([, text, cls]) => [text, cls]));
});

test('the shown drives: the system drive, then others filling within 90 days', async () => {
  const shown = await app.page.evaluate(() => {
    const d = (root, system, daysLeft) => ({ root, system, daysLeft, confidence: 'medium' });
    const roots = (data) => fcShownDrives(data).map((x) => x.root);
    return [
      roots({ drives: [d('D:\\', true, null), d('C:\\', false, 90), d('E:\\', false, 91), d('F:\\', false, null), d('G:\\', false, 3)] }),
      roots({ drives: [d('C:\\', false, null), d('E:\\', false, 20)] }),
      roots({ drives: [] }),
      roots(null),
    ];
  });
  assert.deepEqual(shown, [['D:\\', 'C:\\', 'G:\\'], ['C:\\', 'E:\\'], [], []]);
});

test('the free-up target: the full level plus 60 days, or 5 GiB more than now, in whole GiB', async () => {
  const targets = await app.page.evaluate((G) => [
    // 3 % of 1000 GiB = 30 GiB, plus 60 days of 1 GiB: 90 GiB.
    fcTarget({ total: 1000 * G, free: 50 * G, perDay: G }),
    // Free space growing: the full level alone is under free + 5 GiB.
    fcTarget({ total: 1000 * G, free: 50 * G, perDay: -G }),
    // A small drive: 2 GiB full level, plus 60 × 0.5 GiB.
    fcTarget({ total: 40 * G, free: 1.2 * G, perDay: G / 2 }),
    fcTarget({ total: 100 * G, free: 10.2 * G, perDay: 0 }),
  ], GIB);
  assert.deepEqual(targets, [90 * GIB, 55 * GIB, 32 * GIB, 16 * GIB]);
  // A drive with next to nothing free and no trend: 5 GiB more than now, 6 GiB
  // in all, which this PC has, so the plan needs no scan.
  const room = await app.page.evaluate((G) => {
    fcFreeUp({ root: 'C:\\', total: 100 * G, free: G, perDay: 0 });
    return S.room;
  }, GIB);
  assert.equal(room, 'goal');
  // The planner takes the target over and plans for it at once.
  await app.page.waitForSelector('.goalPlan');
  assert.equal(await app.page.inputValue('#goalGb'), '6');
  assert.deepEqual(app.apiRequests('/api/goal').map((r) => JSON.parse(r.body)), [{ root: 'C:\\', bytes: 6 * GIB }]);
  assert.deepEqual(app.faults, []);
});
