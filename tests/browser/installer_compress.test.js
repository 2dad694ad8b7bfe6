'use strict';
// The Installer fix and Compress folders rooms against the real program in a
// private copy of the test prefix: a fake PowerShell answers the diagnostics
// probe, a package made here is inspected and installed by extraction, and a
// fixture folder is analysed for compression.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { App } = require('./rig');

const PROBE = '{"hv":true,"build":"10.0.22631.0","svc":[{"n":"AppXSvc","s":"Running","t":"Disabled"}]}';
const MANIFEST = '<?xml version="1.0"?><Package xmlns="http://schemas.microsoft.com/appx/manifest/foundation/windows10">' +
  '<Identity Name="Contoso.App" Version="1.2.3.0" ProcessorArchitecture="x64"/>' +
  '<Properties><DisplayName>Contoso &lt;b&gt;App</DisplayName><PublisherDisplayName>Contoso Ltd</PublisherDisplayName></Properties>' +
  '<Applications><Application Id="App" Executable="App\\app.exe" EntryPoint="Windows.FullTrustApplication"/></Applications></Package>';

// A package written with Python's zipfile (no ZIP writer among the test packages).
function writePackage(file) {
  const script = 'import sys, zipfile\n' +
    'with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:\n' +
    '    z.writestr("AppxManifest.xml", sys.argv[2])\n' +
    '    z.writestr("App/app.exe", b"MZ" + bytes(3000))\n' +
    '    z.writestr("AppxBlockMap.xml", "<BlockMap/>")\n';
  const r = spawnSync('python3', ['-c', script, file, MANIFEST]);
  assert.equal(r.status, 0, String(r.stderr));
}

let app, pkgs, fx;
before(async () => {
  app = await App.start({
    privatePrefix: true,
    hash: 'installer',
    prepare(a) {
      const ps = path.join(a.prefix, 'drive_c', 'windows', 'system32', 'WindowsPowerShell', 'v1.0');
      fs.mkdirSync(ps, { recursive: true });
      fs.copyFileSync(path.join(a.prefix, 'drive_c', 'vq-fakes', 'fake.exe'), path.join(ps, 'powershell.exe'));
      fs.writeFileSync(path.join(ps, 'powershell.fake'), 'out ' + PROBE + '\n');
      pkgs = a.fixture('pkgs');
      writePackage(path.join(pkgs.linux, 'app.msix'));
      fx = a.fixture('compress');
      fx.file('a.log', 100000);
      fx.file('d.zip', 100000);
      fx.file('s.txt', 100);
      fs.writeFileSync(path.join(a.data.linux, 'settings.json'), JSON.stringify({ configured: true, showDevTools: true }));
    },
  });
});
after(async () => { if (app) await app.close(); });

test('Installer fix: the checks show the probe\'s rows with their fix buttons', async () => {
  const page = app.page;
  await page.click('#diagRun');
  await page.locator('.diagRow', { hasText: 'Service AppXSvc' }).waitFor({ timeout: 60000 });
  const rows = await page.locator('.diagRow').evaluateAll((els) => els.map((e) => [e.className, e.querySelector('b').textContent, e.querySelector('button') ? e.querySelector('button').textContent : '']));
  assert.deepEqual(rows.slice(0, 4), [
    ['diagRow st-ok', 'Hardware virtualization (VT-x / AMD-V)', ''],
    ['diagRow st-warn', 'Windows Developer Mode', 'Open Developer settings'],
    ['diagRow st-fail', 'Service AppXSvc', ''],
    ['diagRow st-ok', 'Pending restart', ''],
  ]);
  assert.equal(await page.locator('#diagRun').textContent(), 'Check again');
  assert.deepEqual(app.faults, []);
});

test('Installer fix: inspect a package, then extract and install it with a Start menu shortcut only', async () => {
  const page = app.page;
  await page.fill('#pkgPath', pkgs.win('app.msix'));
  await page.click('#pkgInspect');
  await page.locator('.fact', { hasText: 'Publisher' }).waitFor();
  const facts = await page.locator('.fact').evaluateAll((els) => els.map((e) => e.textContent));
  assert.equal(facts[0], 'AppContoso <b>App 1.2.3.0');
  assert.equal(facts[2], 'PackageContoso.App · x64');
  assert.equal(facts[3], 'LaunchesApp/app.exe');
  assert.match(facts[4], /^Install to.*\\AppData\\Local\\Programs\\Contoso  b App$/);
  assert.equal(await page.locator('.banner.warn').count(), 1);
  await page.locator('#pkgDesk').uncheck();
  await page.click('#pkgInstall');
  await page.locator('.banner.ok', { hasText: 'Installed Contoso <b>App' }).waitFor({ timeout: 60000 });
  const sent = app.apiRequests('/api/msix/install').map((r) => JSON.parse(r.body));
  assert.deepEqual(sent, [{ path: pkgs.win('app.msix'), desktop: false, startMenu: true }]);
  const users = path.join(app.prefix, 'drive_c', 'users');
  const user = fs.readdirSync(users).filter((u) => u !== 'Public').sort()[0];
  const home = path.join(users, user);
  assert.ok(fs.existsSync(path.join(home, 'AppData', 'Local', 'Programs', 'Contoso  b App', 'App', 'app.exe')));
  assert.ok(fs.existsSync(path.join(home, 'AppData', 'Roaming', 'Microsoft', 'Windows', 'Start Menu', 'Programs', 'Contoso  b App.lnk')));
  assert.ok(!fs.existsSync(path.join(home, 'Desktop', 'Contoso  b App.lnk')));
  assert.deepEqual(app.faults, []);
});

test('Compress folders: the analysis fills the figures and enables compressing the worthwhile file', async () => {
  const page = app.page;
  await page.evaluate(() => go('compress'));
  await page.fill('#cmpPath', fx.windows);
  await page.click('#cmpAnalyze');
  await page.locator('.cmpFigs').first().waitFor({ timeout: 60000 });
  const figs = await page.locator('.cmpFigs .fig b').evaluateAll((els) => els.map((e) => e.textContent));
  assert.equal(figs[0], '3');
  assert.equal(figs[2], '1 file');
  assert.equal(await page.locator('.cmpFigs .fig .mono').textContent(), fx.windows);
  assert.equal(await page.locator('#cmpRun').isDisabled(), false);
  assert.equal(await page.locator('#cmpRun').textContent(), 'Compress 1 file');
  assert.equal(await page.locator('.banner.bad').count(), 0);
  assert.deepEqual(app.faults, []);
});

test('Compress folders: a run in which every file fails says so and claims no saving', async () => {
  const page = app.page;
  const totals = () => page.evaluate(async () => historyTotals(await api('/api/history')));
  const before = await totals();
  // Wine has no transparent compression: the worthwhile file of the run fails.
  await page.click('#cmpRun');
  await page.locator('#toasts .toast.bad', { hasText: 'no file was compressed: 1 failed' }).waitFor({ timeout: 60000 });
  const why = page.locator('.banner.bad', { hasText: 'a.log' });
  await why.waitFor();
  assert.match(await why.textContent(), /^Nothing was done: 1 file failed:C:\\.*\\a\.log: /);
  // Nothing saved is shown as no saving: no ratio, no "Space saved".
  assert.equal(await page.locator('.fig', { hasText: 'Space saved' }).count(), 0);
  assert.equal(await page.locator('.fig', { hasText: 'Compression ratio' }).count(), 0);
  assert.equal(await page.locator('#toasts .toast', { hasText: 'Saved' }).count(), 0);
  await app.screenshot('compress-failed');
  const entry = (await page.evaluate(() => api('/api/history')))[0];
  assert.equal(entry.module, 'compress');
  assert.equal(entry.freed, 0);
  assert.match(entry.summary, /: nothing done \(failed: no file was compressed: 1 failed /);
  // Activity lists the run and counts it as no clean-up that saved space.
  const after = await totals();
  assert.deepEqual({ freed: after.freed, cleanups: after.cleanups }, { freed: before.freed, cleanups: before.cleanups });
  await page.evaluate(() => go('activity'));
  await page.locator('.actRow', { hasText: 'nothing done' }).waitFor();
  const across = await page.evaluate((n) => 'across ' + plural(n, 'clean-up', 'clean-ups') + ' since ', before.cleanups);
  assert.ok((await page.locator('#actAcross').textContent()).startsWith(across));
  assert.equal(await page.locator('.actTotal').textContent(), await page.evaluate((b) => fmtB(b), before.freed));
  await app.screenshot('activity-compress-failed');
  assert.deepEqual(app.faults, []);
});
