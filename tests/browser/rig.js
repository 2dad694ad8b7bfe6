'use strict';
// The browser rig: starts Velmarind.exe under Wine with a fresh data folder,
// opens its printed address in Debian's chromium, and records every console
// error, page error, security-policy report and dialog as a fault.
//
// Environment (set by the ctest entry): VQ_EXE, VQ_WINE_RUN, VQ_ARTEFACTS;
// VELMARIND_WINEPREFIX as for scripts/wine-run.

const { spawn, spawnSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const EXE = process.env.VQ_EXE;
const WINE_RUN = process.env.VQ_WINE_RUN;
const ARTEFACTS = process.env.VQ_ARTEFACTS || path.join(os.tmpdir(), 'velmarind-browser-artefacts');

const CHROMIUM_FLAGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

function prefixDir() {
  return process.env.VELMARIND_WINEPREFIX || path.join(path.dirname(WINE_RUN), '..', '.wineprefix');
}

// Folders of tests that run in the source prefix meanwhile: never copied.
const OTHER_TESTS = /^(vq-browser-|vqtest-|vq-blackbox-)/;

// A copy of the test prefix for a program whose registry or programs a test
// changes; the copy is made before any Wine process runs in it.
function privatePrefix() {
  const source = prefixDir();
  const copy = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'vq-browser-prefix-')), 'prefix');
  // Other tests' folders may vanish while they are copied: cp then complains
  // about them, and they are removed from the copy anyway.
  spawnSync('cp', ['-a', source, copy], { stdio: 'ignore' });
  if (!fs.existsSync(path.join(copy, '.velmarind-ready'))) throw new Error('the prefix could not be copied from ' + source);
  for (const name of fs.readdirSync(path.join(copy, 'drive_c'))) {
    if (OTHER_TESTS.test(name)) fs.rmSync(path.join(copy, 'drive_c', name), { recursive: true, force: true });
  }
  return copy;
}

// A folder on the prefix's C: drive with its Linux and Windows names.
class DriveFolder {
  constructor(tag, prefix) {
    const name = 'vq-browser-' + tag + '-' + crypto.randomBytes(5).toString('hex');
    this.linux = path.join(prefix || prefixDir(), 'drive_c', name);
    this.windows = 'C:\\' + name;
    fs.mkdirSync(this.linux, { recursive: true });
  }

  // Writes a file of the given size (or text) under the folder; gives its Windows path.
  file(rel, content) {
    const full = path.join(this.linux, ...rel.split('/'));
    fs.mkdirSync(path.dirname(full), { recursive: true });
    fs.writeFileSync(full, typeof content === 'number' ? Buffer.alloc(content, 0x61) : content);
    return this.win(rel);
  }

  win(rel) {
    return this.windows + '\\' + rel.split('/').join('\\');
  }

  exists(rel) {
    return fs.existsSync(path.join(this.linux, ...rel.split('/')));
  }

  remove() {
    fs.rmSync(this.linux, { recursive: true, force: true });
  }
}

function startProgram(data, env) {
  const proc = spawn(WINE_RUN, [EXE, '--no-window', '--port', '0'], {
    env: { ...env, VELMARIND_HOME: data.windows },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  // The last of what the program wrote to stderr goes into the error of a
  // start that failed: it is all there is to tell why.
  let errTail = '';
  proc.stderr.on('data', (chunk) => { errTail = (errTail + chunk.toString('utf8')).slice(-2000); });
  const first = new Promise((resolve, reject) => {
    let buf = '';
    const timer = setTimeout(() => reject(new Error('the program printed no address within 90 s')), 90000);
    timer.unref();
    proc.stdout.on('data', (chunk) => {
      buf += chunk.toString('utf8');
      const nl = buf.indexOf('\n');
      if (nl >= 0) {
        clearTimeout(timer);
        resolve(buf.slice(0, nl).replace(/\r$/, ''));
      }
    });
    proc.on('exit', (code) => { clearTimeout(timer); reject(new Error('the program ended with ' + code + ' before printing its address; its last output: ' + errTail)); });
  });
  return { proc, first };
}

// One program and one browser page. `faults` lists what went wrong in the page.
// opts: privatePrefix (the program runs in a copy of the test prefix), env
// (more environment for Wine programs), prepare (runs before the program
// starts), hash, viewport, open (false: the page is opened by the test).
class App {
  static async start(opts = {}) {
    const app = new App();
    if (opts.privatePrefix) app.prefix = privatePrefix();
    app.env = { ...process.env, ...(app.prefix ? { VELMARIND_WINEPREFIX: app.prefix } : {}), ...(opts.env || {}) };
    app.data = new DriveFolder('data', app.prefix);
    if (opts.prepare) await opts.prepare(app);
    const { proc, first } = startProgram(app.data, app.env);
    app.proc = proc;
    app.url = await first;
    const m = /^http:\/\/(127\.0\.0\.1:\d+)\/\?t=([0-9a-f]{48})$/.exec(app.url);
    if (!m) throw new Error('unexpected first line ' + JSON.stringify(app.url));
    app.addr = m[1];
    app.token = m[2];
    app.base = 'http://' + app.addr;
    app.profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vq-chromium-'));
    app.context = await chromium.launchPersistentContext(app.profile, {
      executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_FLAGS,
      viewport: opts.viewport || { width: 1360, height: 900 },
    });
    app.page = app.context.pages()[0] || (await app.context.newPage());
    app.watch(app.page);
    if (opts.open !== false) await app.open(opts.hash || '');
    return app;
  }

  constructor() {
    this.faults = [];
    this.allowedHttp = [];
    this.requests = [];
    this.inFlight = new Set();
  }

  watch(page) {
    page.addInitScript(() => {
      document.addEventListener('securitypolicyviolation', (e) => {
        console.error('CSP report: ' + e.violatedDirective + ' blocked ' + e.blockedURI);
      });
    });
    page.on('console', (msg) => {
      if (msg.type() !== 'error') return;
      const text = msg.text();
      const url = (msg.location() && msg.location().url) || '';
      if (/^Failed to load resource/.test(text) && this.httpAllowed(url, text)) return;
      this.faults.push('console error: ' + text + (url ? ' (' + url + ')' : ''));
    });
    page.on('pageerror', (err) => this.faults.push('page error: ' + err.message));
    page.on('dialog', (d) => {
      this.faults.push('dialog opened: ' + d.message());
      d.dismiss().catch(() => {});
    });
    page.on('request', (req) => {
      if (!req.url().startsWith(this.base + '/api/')) return;
      this.requests.push({ method: req.method(), url: req.url(), body: req.postData() });
      this.inFlight.add(req);
    });
    page.on('requestfinished', (req) => this.inFlight.delete(req));
    page.on('requestfailed', (req) => this.inFlight.delete(req));
  }

  httpAllowed(url, text) {
    let p;
    try { p = new URL(url).pathname; } catch (_) { return false; }
    return this.allowedHttp.some((re) => re.test(p));
  }

  // A failed reply of a route whose path matches is part of the test.
  expectHttpError(re) {
    this.allowedHttp.push(re);
  }

  async open(hash) {
    await this.page.goto(this.url + (hash ? '#' + hash : ''));
    await this.page.waitForSelector('#nav .navi');
  }

  // Runs a Windows program (such as reg) in the program's prefix; gives its
  // exit code and output.
  wine(...args) {
    const r = spawnSync(WINE_RUN, args, { env: this.env, encoding: 'utf8', timeout: 120000 });
    return { code: r.status, out: r.stdout || '', err: r.stderr || '' };
  }

  // A job started from outside the page, followed to its end.
  async finish(route, body, timeout = 120000) {
    const { jobId } = await this.api(route, body);
    const deadline = Date.now() + timeout;
    for (;;) {
      const r = await this.api('/api/job?id=' + encodeURIComponent(jobId));
      if (r.job.state !== 'running') return r;
      if (Date.now() > deadline) throw new Error(route + ' still running after ' + timeout / 1000 + ' s');
      await new Promise((res) => setTimeout(res, 300));
    }
  }

  // A call to the program's API from outside the page.
  async api(route, body) {
    const init = { headers: { 'X-Velmarind-Token': this.token } };
    if (body !== undefined) {
      init.method = 'POST';
      init.headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(body);
    }
    const r = await fetch(this.base + route, init);
    const json = await r.json().catch(() => null);
    if (!r.ok) throw new Error(route + ': ' + r.status + ' ' + JSON.stringify(json));
    return json;
  }

  apiRequests(route) {
    return this.requests.filter((r) => new URL(r.url).pathname === route);
  }

  async screenshot(name) {
    fs.mkdirSync(ARTEFACTS, { recursive: true });
    await this.page.screenshot({ path: path.join(ARTEFACTS, name + '.png'), fullPage: false });
  }

  // Waits until the program runs no job, the page follows none and no request
  // that could start one is on its way, the same on two looks a second apart.
  // The page starts a quiet junk scan as it boots on a fresh data folder: a
  // test that counts the page's jobs or toasts waits for it to end first.
  async waitJobsEnded(timeout = 180000) {
    const deadline = Date.now() + timeout;
    let quietLooks = 0;
    while (quietLooks < 2) {
      if (Date.now() > deadline) throw new Error('jobs still running after ' + timeout / 1000 + ' s');
      await new Promise((r) => setTimeout(r, quietLooks ? 1000 : 300));
      const sending = [...this.inFlight].some((req) => req.method() === 'POST' && !/\/api\/heartbeat$/.test(new URL(req.url()).pathname));
      const quiet = !sending && !(await this.api('/api/state')).running &&
        (await this.page.evaluate(() => S.jobs.size === 0 && document.querySelector('#nav .navi') !== null));
      quietLooks = quiet ? quietLooks + 1 : 0;
    }
  }

  async close() {
    // Neither a stuck browser nor a program that ignores the signal may keep
    // the test file from ending.
    const bounded = (promise, ms) => Promise.race([promise, new Promise((r) => setTimeout(r, ms).unref())]);
    try {
      if (this.context) await bounded(this.context.close().catch(() => {}), 15000);
    } finally {
      if (this.proc) {
        for (const signal of ['SIGTERM', 'SIGKILL']) {
          if (this.proc.exitCode !== null || this.proc.signalCode !== null) break;
          this.proc.kill(signal);
          await bounded(new Promise((r) => this.proc.once('exit', r)), 5000);
        }
        // Wine's helper processes may hold the output pipes open after the
        // program ended: let go of them, or this process would wait for them.
        this.proc.stdout.destroy();
        this.proc.stderr.destroy();
        this.proc.unref();
      }
      // Whatever else may still hold this process (a helper of Wine or of
      // the browser), the file's results are in by now.
      setTimeout(() => process.exit(), 30000).unref();
      if (this.profile) fs.rmSync(this.profile, { recursive: true, force: true });
      if (this.data) this.data.remove();
      for (const f of this.fixtures || []) f.remove();
      if (this.prefix) {
        // Its server writes the registry out as it ends: wait for it first.
        spawnSync('wineserver', ['-w'], { env: { ...process.env, WINEPREFIX: this.prefix }, stdio: 'ignore', timeout: 60000 });
        // Its scratch home and lock lie beside it in the same folder.
        fs.rmSync(path.dirname(this.prefix), { recursive: true, force: true });
      }
    }
  }

  // Starts a second copy of the program on the same data folder, as
  // "Map with Velmarind" in File Explorer does; resolves with its exit code.
  secondStart(...args) {
    return new Promise((resolve, reject) => {
      const proc = spawn(WINE_RUN, [EXE, ...args], {
        env: { ...this.env, VELMARIND_HOME: this.data.windows },
        stdio: 'ignore',
      });
      const timer = setTimeout(() => { proc.kill('SIGKILL'); reject(new Error('the second copy ran on past 60 s')); }, 60000);
      proc.on('exit', (code) => { clearTimeout(timer); resolve(code); });
    });
  }

  fixture(tag) {
    const f = new DriveFolder(tag, this.prefix);
    (this.fixtures = this.fixtures || []).push(f);
    return f;
  }
}

module.exports = { App, DriveFolder };
