'use strict';
// Rooms of the space finders, each in its section with its banner and
// record: AI models, WhatsApp & Telegram files, App leftovers, and the App
// caches tab of the Apps room; then the old Search room's hand-over to the
// Library with the file index helpers (the one starter of the index build),
// and the Monitor room's overview tab.

// ------------------------------------------------------------ AI models ----
// Local AI models, drawn by the generic cleanup room from the "aimodels"
// report; its own action "ollama-remove" removes a model through Ollama. No
// hooks.
feature({
  id: 'aimodels', title: 'AI models', icon: 'brain', nav: { after: ['monitor'] }, tile: { status: aiTile }, activity: true,
  icons: {
    filesearch: '<path d="M14 3H7a1 1 0 00-1 1v16a1 1 0 001 1h4"/><path d="M14 3v4h4v3"/><circle cx="16" cy="16" r="3"/><path d="M18.2 18.2L21 21"/>',
    folder2: '<path d="M3 7a1 1 0 011-1h5l2 2h9a1 1 0 011 1v9a1 1 0 01-1 1H4a1 1 0 01-1-1z"/><path d="M3 11h18"/>',
  },
  // The frame's sheet has no own text for it: title and confirm read the
  // label, there is no Recycle Bin choice, and the mode sent is "permanent".
  actions: { 'ollama-remove': { label: 'Remove from Ollama', icon: 'trash', style: 'danger' } },
  module: {
    desc: 'Local AI models from Ollama, LM Studio, Hugging Face, GPT4All, Jan, ComfyUI and Stable Diffusion take 2–70 GB each and are easy to forget. Everything here can be downloaded again.',
    checks: ['Ollama models, with shared files kept while another model needs them', 'LM Studio, Jan and GPT4All model folders',
      'Hugging Face downloads (models and datasets)', 'Loose .gguf, .safetensors and .ckpt files anywhere in your user folder and other drives'],
  },
});

function aiTile() {
  const r = reportOf('aimodels');
  if (!r) return notScanned('aimodels');
  return r.total > 0 ? fmtB(r.total) + ' of AI models' : 'None found';
}

// ------------------------------------------------- WhatsApp & Telegram ----
// Files chat apps keep on this PC, drawn by the generic cleanup room from
// the "chatmedia" report. No hooks.
feature({
  id: 'chatmedia', title: 'WhatsApp & Telegram files', short: 'WhatsApp & Telegram', icon: 'download',
  nav: { after: ['screenshots', 'similar', 'duplicates'] }, tile: { text: 'Files chat apps keep on this PC' }, activity: true,
  module: {
    desc: 'Photos, videos and documents that WhatsApp and Telegram keep on this PC, largest first. Your chats stay as they are. Nothing is pre-selected, and removed files go to the Recycle Bin.',
    checks: ['Files WhatsApp for Windows keeps after you open them', 'Files Telegram Desktop saved to Downloads\\Telegram Desktop',
      'Files you saved from WhatsApp into Downloads, Pictures, Videos, Documents or the Desktop', 'Chats, messages and logins are never listed'],
  },
});

// ---------------------------------------------------------- App leftovers ----
// Folders that removed apps left behind, drawn by the generic cleanup room
// from the "leftovers" report. No hooks.
feature({
  id: 'leftovers', title: 'Leftovers of removed apps', short: 'App leftovers', icon: 'box',
  nav: { after: ['apps'] }, tile: { text: 'Folders removed apps left behind' }, activity: true,
  module: {
    desc: 'Settings and cache folders that apps left behind after they were uninstalled. Windows does not clean these up. Each one is a careful guess, so check the name before you remove it.',
    checks: ['Folders in AppData that match no installed app', 'Only folders where nothing has changed for 180 days',
      'Windows, driver and shared folders are never listed', 'Nothing is pre-selected; removed folders go to the Recycle Bin'],
  },
});
// --------------------------------------------------------------- shared ----

Object.assign(S.apps, { tab: 'installed', openCache: null });
S.search = { q: '' };
if (S.mon.osort === undefined) S.mon.osort = 'cpu';

// A coloured initial: the first letter or digit of the name, "?" when none.
function letterAvatar(name) {
  const m = /[\p{L}\p{N}]/u.exec(String(name || ''));
  return '<span class="ava" style="background:hsl(' + hashHue(name) + ' 50% 32%)" aria-hidden="true">' +
    esc(m ? m[0].toUpperCase() : '?') + '</span>';
}

// ------------------------------------------------------------ Apps tabs ----
// The Apps room's drawing (rooms.js) wrapped with its "Installed apps" and
// "App caches" tabs.

function appsTabBar() {
  const tab = (id, label) => '<button role="tab" class="tab" data-appstab="' + id + '" aria-selected="' + (S.apps.tab === id) + '">' + label + '</button>';
  return '<div class="tabs" role="tablist" aria-label="Apps views">' + tab('installed', 'Installed apps') + tab('caches', 'App caches') + '</div>';
}

function bindAppsTabs() {
  const bar = $('view').querySelector('[aria-label="Apps views"]');
  if (!bar) return;
  bar.addEventListener('click', (ev) => {
    const b = ev.target instanceof Element && ev.target.closest('[data-appstab]');
    if (!b) return;
    S.apps.tab = b.dataset.appstab;
    render();
  });
}

{
  const baseApps = ROOMS.apps;
  ROOMS.apps = function () {
    if (S.apps.tab === 'caches') {
      renderAppCaches();
      return;
    }
    if (baseApps) baseApps();
    else { header(titleOf('apps'), ''); $('view').innerHTML = ''; }
    $('view').insertAdjacentHTML('afterbegin', appsTabBar());
    bindAppsTabs();
  };
}

// ----------------------------------------------------------- App caches ----
// The Apps room's second tab: the caches each app keeps, from the "appcache"
// report, cleared through the action sheet. No hooks.
feature({ id: 'appcache', title: 'App caches', icon: 'broom', activity: true });

async function scanCaches() {
  await scanModule('appcache', S.room === 'apps');
  if (S.room === 'apps') render();
}

function cacheGroups(rep) {
  return groupItems(rep.items || []).map((g) => ({ name: g.category, items: g.items, size: sumSize(g.items) }))
    .filter((g) => g.size > 0);
}

function cacheRow(g, largest, busy) {
  const open = S.apps.openCache === g.name;
  const pct = Math.round((g.size / Math.max(1, largest)) * 100);
  let h = '<div class="card cacheApp' + (open ? ' open' : '') + '"><div class="cacheRow">' +
    '<button class="cacheHead" data-cacheopen="' + esc(g.name) + '" aria-expanded="' + open + '">' + letterAvatar(g.name) +
    '<span class="cacheName"><b>' + esc(g.name) + '</b><small class="muted">' + plural(g.items.length, 'folder', 'folders') + '</small></span>' +
    '<span class="bar"><i style="width:' + pct + '%"></i></span><span class="rowSize">' + fmtB(g.size) + '</span>' + icon('chev', 'chev') + '</button>' +
    '<button class="btn sm" data-cacheclear="' + esc(g.name) + '"' + (busy ? ' disabled' : '') + '>Clear cache</button></div>';
  if (open) {
    h += '<div class="pathList">' + g.items.map((it) => '<div class="pl"><span class="mono">\u200e' + esc(it.path) + '</span><span>' + fmtB(it.size) + '</span></div>').join('') + '</div>';
  }
  return h + '</div>';
}

function renderAppCaches() {
  const rep = S.reports.appcache;
  const has = !!(rep && !rep.empty);
  const busy = isBusy('scan:appcache') || isBusy('action:appcache');
  const btn = busy
    ? '<button class="btn" disabled>' + icon('refresh', 'spinning') + '<span>Working…</span></button>'
    : '<button class="btn' + (has ? '' : ' primary') + '" data-cachescan="1">' + icon(has ? 'refresh' : 'search') + '<span>' + (has ? 'Check again' : 'Find app caches') + '</span></button>';
  header(titleOf('apps'), 'Clear the caches each app keeps — browsers, chat and music apps, editors, launchers and graphics drivers. Logins, settings and your files are never touched.', btn);
  let h = appsTabBar();
  if (!has) {
    h += busy
      ? '<div class="card empty"><h2>Measuring caches…</h2></div>'
      : '<div class="card empty"><div class="hero">' + icon('apps') + '</div><h2>See which apps keep the biggest caches</h2>' +
        '<p class="muted">Apps rebuild these folders by themselves. Clearing them frees space and can fix apps that act up.</p>' +
        '<button class="btn primary lg" data-cachescan="1">' + icon('search') + '<span>Find app caches</span></button></div>';
  } else {
    const groups = cacheGroups(rep);
    const total = groups.reduce((a, g) => a + g.size, 0);
    const largest = groups.reduce((a, g) => Math.max(a, g.size), 0);
    h += '<div class="summary card"><div class="sumFig"><b>' + fmtB(total) + '</b><span>in caches across ' + plural(groups.length, 'app', 'apps') + '</span></div>' +
      '<div class="sumBtns"><button class="btn primary" data-cacheall="1"' + (busy ? ' disabled' : '') + '>Clear all safe caches</button></div></div>';
    h += groups.map((g) => cacheRow(g, largest, busy)).join('');
    h += '<p class="muted note">Close an app before clearing its cache for the best result. Files in use are skipped.</p>';
  }
  $('view').innerHTML = h;
  bindAppsTabs();
  onView('click', (ev) => {
    const t = ev.target instanceof Element ? ev.target : null;
    if (!t) return;
    if (t.closest('[data-cachescan]')) { scanCaches(); return; }
    const items = has ? rep.items || [] : [];
    const open = t.closest('[data-cacheopen]');
    if (open) {
      const name = open.dataset.cacheopen;
      S.apps.openCache = S.apps.openCache === name ? null : name;
      render();
      return;
    }
    const one = t.closest('[data-cacheclear]');
    if (one) {
      const name = one.dataset.cacheclear;
      openActionModal('appcache', 'delete', items.filter((it) => (it.category || '') === name), { title: 'Clear ' + name + ' cache' });
      return;
    }
    if (t.closest('[data-cacheall]')) {
      openActionModal('appcache', 'delete', items.filter((it) => it.risk === 'safe' && Number(it.size) > 0), { title: 'Clear all safe caches' });
    }
  });
}

// --------------------------------------------------- search and the index ----
// Old links and hand-offs to "search" land in the Library with their query.
// buildIndex is the one start of the index build (the Library and its
// origins tab call it); indexingLabel says how far a build is.
feature({
  id: 'search', title: 'Search', icon: 'search',
  room() {
    S.libraryTab = S.libraryTab || 'all';
    S.libraryQuery = S.search.q;
    S.search.q = '';
    go('library');
  },
});

// The progress line of an index build: of the job given, else of the one
// running.
function indexingLabel(job) {
  const v = job || [...S.jobs.values()].find((j) => j && j.state === 'running' && j.kind === 'search-index');
  const resumed = v ? Number((v.stats || {}).resumed) || 0 : 0;
  return resumed > 0 ? 'Resuming from ' + plural(resumed, 'file', 'files') + '…' : 'Indexing your files…';
}

// The one start of the file-index build, for every room that offers one:
// the job is followed in the dock and, once done, a toast tells how many
// entries the index holds, unless how.quiet (a room that shows the index
// itself). how.title, how.fail and how.started as for startJob. Resolves
// with the job's end, or null when the build was refused.
async function buildIndex(how) {
  how = how || {};
  const end = await startJob('/api/search/build', {}, {
    kind: 'search-index', title: how.title, fail: how.fail || 'Could not start indexing', started: how.started,
  });
  if (end && end.done && !how.quiet) toast('Index ready — ' + fmtN((end.result && end.result.entries) || 0) + ' files and folders.', 'ok');
  return end;
}

// ----------------------------------------------------- Monitor overview ----
// The Monitor room's first tab (its record is in rooms3.js): live tiles,
// the busiest apps and the drives from "/api/monitor" every 1.5 s.

const monOverviewShown = () => S.room === 'monitor' && (S.mon.tab || 'overview') === 'overview';

function rateHtml(v) {
  const text = rate(v);
  const i = text.indexOf(' ');
  return i < 0 ? esc(text) : esc(text.slice(0, i)) + ' <small>' + esc(text.slice(i + 1)) + '</small>';
}

function monTile(id, label) {
  return '<div class="card tile" id="mt-' + id + '"><div class="tileHead"><b>' + label + '</b><small class="muted">last 90 s</small></div>' +
    '<div class="tileVal">—</div><div class="tileSub muted"></div><canvas class="tileChart" id="mc-' + id + '"></canvas></div>';
}

// The Monitor room draws its overview tab through this function.
function monOverview() {
  if (S.mon.timer) clearInterval(S.mon.timer);
  const sortBtn = (id, label) => '<button class="btn sm" data-osort="' + id + '" aria-pressed="' + ((S.mon.osort === 'mem') === (id === 'mem')) + '">' + label + '</button>';
  // A fresh element each time, so its listener is the only one.
  const old = $('monBody');
  if (old) old.remove();
  $('view').insertAdjacentHTML('beforeend', '<div id="monBody"></div>');
  const slot = $('monBody');
  slot.innerHTML = '<div id="monAlerts"></div><div class="tiles">' + monTile('cpu', 'Processor') + monTile('mem', 'Memory') +
    monTile('disk', 'Disk') + monTile('net', 'Network') + '</div>' +
    '<div class="card monApps"><div class="cardHead"><b>Apps right now</b><span class="seg">' + sortBtn('cpu', 'Processor') + sortBtn('mem', 'Memory') + '</span></div>' +
    '<div class="monHead muted"><span>App</span><span>Processor</span><span>Memory</span></div>' +
    '<div id="monList"><p class="muted">Measuring…</p></div><button class="btn ghost sm" data-monall="1">See all apps →</button></div>' +
    '<div class="card"><div class="cardHead"><b>Drives</b></div><div id="monDrives"></div></div>';
  slot.addEventListener('click', (ev) => {
    const t = ev.target instanceof Element ? ev.target : null;
    if (!t) return;
    const o = t.closest('[data-osort]');
    if (o) {
      S.mon.osort = o.dataset.osort;
      monOverview();
      return;
    }
    const app = t.closest('[data-monapp]');
    if (t.closest('[data-monall]') || app) {
      S.mon.tab = 'apps';
      if (app) S.mon.open = app.dataset.monapp;
      if (ROOMS.monitor) ROOMS.monitor();
    }
  });
  monTick();
  S.mon.timer = setInterval(monTick, 1500);
}

async function monTick() {
  let r;
  try {
    r = await api('/api/monitor');
  } catch (_) {
    return;
  }
  if (!r || !monOverviewShown() || !$('monBody')) return;
  if (r.m) {
    S.mon.hist.push(r.m);
    if (S.mon.hist.length > 60) S.mon.hist.splice(0, S.mon.hist.length - 60);
  }
  drawMonTiles(r);
  const alerts = $('monAlerts');
  if (alerts) alerts.innerHTML = alertBanner(r.alerts || []);
  drawMonApps(r);
  drawMonDrives(r.drives || []);
}

function setTile(id, valueHtml, sub, level) {
  const el = $('mt-' + id);
  if (!el) return;
  el.classList.toggle('hot', level === 'hot');
  el.classList.toggle('warm', level === 'warm');
  el.querySelector('.tileVal').innerHTML = valueHtml;
  el.querySelector('.tileSub').textContent = sub;
}

function drawMonTiles(r) {
  const m = r.m || {};
  const cpu = Number(m.cpu) || 0;
  const memPct = (x) => (Number(x.memTotal) > 0 ? (Number(x.memUsed) / Number(x.memTotal)) * 100 : 0);
  const mem = memPct(m);
  const apps = Number(r.appCount) > 0 ? plural(Number(r.appCount), 'app', 'apps') + ' · ' : '';
  setTile('cpu', Math.round(cpu) + '%', apps + 'up ' + fmtDur((Number(m.uptimeSec) || 0) * 1000), cpu > 85 ? 'hot' : cpu > 60 ? 'warm' : '');
  setTile('mem', Math.round(mem) + '%', fmtB(m.memUsed) + ' of ' + fmtB(m.memTotal), mem > 90 ? 'hot' : mem > 80 ? 'warm' : '');
  setTile('disk', rateHtml((Number(m.diskRead) || 0) + (Number(m.diskWrite) || 0)), 'Read ' + rate(m.diskRead) + ' · Write ' + rate(m.diskWrite), '');
  setTile('net', rateHtml((Number(m.netDown) || 0) + (Number(m.netUp) || 0)), 'Down ' + rate(m.netDown) + ' · Up ' + rate(m.netUp), '');
  const h = S.mon.hist, col = seriesCol();
  const get = (k) => h.map((x) => Number(x[k]) || 0);
  chart('mc-cpu', [get('cpu')], col, 100);
  chart('mc-mem', [h.map(memPct)], col, 100);
  chart('mc-disk', [get('diskRead'), get('diskWrite')], col);
  chart('mc-net', [get('netDown'), get('netUp')], col);
}

function drawMonApps(r) {
  const el = $('monList');
  if (!el) return;
  const byMem = S.mon.osort === 'mem';
  const list = ((byMem ? r.topMem : r.topCPU) || []).slice(0, 7);
  if (!list.length) { el.innerHTML = '<p class="muted">Measuring…</p>'; return; }
  const val = (a) => Number(byMem ? a.mem : a.cpu) || 0;
  const top = Math.max(0.000000001, ...list.map(val));
  el.innerHTML = list.map((a) => '<button class="monRow" data-monapp="' + esc(a.key || a.name) + '">' + letterAvatar(a.name) +
    '<span class="t">' + esc(a.name) + (a.alert ? ' <span class="tag risk-review">Check</span>' : '') + '</span>' +
    '<span class="bar"><i style="width:' + Math.round((val(a) / top) * 100) + '%"></i></span>' +
    '<span>' + esc(pct(a.cpu)) + '</span><span>' + fmtB(a.mem) + '</span></button>').join('');
}

function drawMonDrives(drives) {
  const el = $('monDrives');
  if (!el) return;
  el.innerHTML = drives.map((d) => {
    const total = Number(d.total) || 0;
    const used = d.used !== undefined ? Number(d.used) || 0 : total - (Number(d.free) || 0);
    const p = Math.round(total > 0 ? (used / total) * 100 : 0);
    const tone = p > 90 ? 'bad' : p > 80 ? 'warn' : 'ok';
    return '<div class="monDrive"><span class="ring ' + tone + '" style="--p:' + p + '">' + p + '%</span><span><b>' +
      esc(String(d.root || '').replace(/\\$/, '')) + '</b> ' + esc(d.label || '') + '<small class="muted">' +
      fmtB(d.free) + ' free of ' + fmtB(total) + '</small></span></div>';
  }).join('');
}
