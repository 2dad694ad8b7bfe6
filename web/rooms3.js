'use strict';
// The Monitor room: its Overview (drawn by monOverview in rooms4.js), Apps,
// Ports, History and Health tabs, the alert banners and the history's line
// chart. Reads "/api/monitor", "/api/apps", "/api/ports",
// "/api/monitor/history" and "/api/health". Each tab polls at its own pace
// through the one timer S.mon.timer, which the record's leave stops
// (stopMonitor, rooms2.js); a reply that arrives after the user left the
// room or the tab is dropped.
feature({
  id: 'monitor', title: 'Monitor', icon: 'pulse', room: monitorRoom, tile: { text: 'Processor, memory, disk, network' },
  leave: () => stopMonitor(),
});

Object.assign(S.mon, { tab: 'overview', range: '1h', sort: 'cpu', q: '', open: null, apps: null, health: null, histData: null, seq: 0 });

// ------------------------------------------------------------ formatters ----

function pct(v) {
  v = Number(v) || 0;
  return (v >= 10 ? Math.round(v) : v >= 1 ? v.toFixed(1) : v > 0 ? '<1' : '0') + '%';
}

// How long ago a start was: Unix seconds or a date text; "—" when unknown.
function since(t) {
  const ms = timeOf(t);
  if (!Number.isFinite(ms) || ms < 946684800000) return '—';
  const min = Math.max(0, Math.floor((Date.now() - ms) / 60000));
  if (min < 1) return 'just now';
  if (min < 60) return min + ' min';
  if (min < 48 * 60) return (Math.floor(min / 60) + ' h ' + (min % 60) + ' min').replace(/ 0 min$/, '');
  return Math.floor(min / 1440) + ' days';
}

function seriesCol() {
  const css = getComputedStyle(document.documentElement);
  return [css.getPropertyValue('--series-1').trim() || '#4263eb', css.getPropertyValue('--series-2').trim() || '#00917d'];
}

const monProcCount = (n) => plural(n, 'process', 'processes');

// One warning banner per alert; "Show" opens the app in the Apps tab.
function alertBanner(alerts) {
  return (alerts || []).map((a) => '<div class="banner warn monAlert">' + icon('alert') + '<span><b>' + esc(a.name) + '</b> — ' +
    esc(a.message) + '.</span><button class="btn sm" data-monapp="' + esc(a.key) + '">Show</button></div>').join('');
}

// ------------------------------------------------------------------ room ----

const MON_TABS = [
  ['overview', 'Overview', 'Live view of your processor, memory, disk and network.'],
  ['apps', 'Apps', 'Every app with all its helper processes counted together. Quit anything that misbehaves.'],
  ['ports', 'Ports', 'Programs listening for connections — local dev servers first.'],
  ['history', 'History', 'How your PC was used while Velmarind was running.'],
  ['health', 'Health', 'Temperatures, battery wear and drive health, as reported by Windows.'],
];

// Whether a reply asked for by the drawing numbered seq may still be drawn.
const monLive = (seq, tab) => S.room === 'monitor' && S.mon.seq === seq && S.mon.tab === tab;

function monPoll(fn, ms) {
  fn();
  S.mon.timer = setInterval(fn, ms);
}

function monitorRoom() {
  stopMonitor();
  const cur = MON_TABS.find((t) => t[0] === S.mon.tab) || MON_TABS[0];
  S.mon.tab = cur[0];
  const seq = ++S.mon.seq;
  header('Monitor', cur[2]);
  $('view').innerHTML = '<div class="tabs" role="tablist" aria-label="Monitor views">' + MON_TABS.map(([id, label]) =>
    '<button role="tab" class="tab" data-montab="' + id + '" aria-selected="' + (id === cur[0]) + '">' + label + '</button>').join('') +
    '</div>' + (cur[0] === 'overview' ? '' : '<div id="monTab"></div>');
  onView('click', monClick);
  onView('input', (ev) => {
    if (ev.target.id !== 'monQ') return;
    S.mon.q = ev.target.value;
    monDrawApps();
  });
  if (cur[0] === 'overview') monOverview();
  else if (cur[0] === 'apps') monAppsTab(seq);
  else if (cur[0] === 'ports') monPortsTab(seq);
  else if (cur[0] === 'history') monHistoryTab(seq);
  else monHealthTab(seq);
}

function monOpenApp(key) {
  S.mon.tab = 'apps';
  S.mon.open = key;
  monitorRoom();
}

function monClick(ev) {
  const t = ev.target instanceof Element ? ev.target : null;
  if (!t) return;
  const on = (sel) => t.closest(sel);
  let el;
  if ((el = on('[data-montab]'))) {
    S.mon.tab = el.dataset.montab;
    monitorRoom();
  } else if ((el = on('[data-monapp]')) && !on('#monBody')) {
    monOpenApp(el.dataset.monapp);
  } else if ((el = on('[data-monsort]'))) {
    S.mon.sort = el.dataset.monsort;
    monDrawApps();
  } else if ((el = on('[data-monexp]'))) {
    S.mon.open = S.mon.open === el.dataset.monexp ? null : el.dataset.monexp;
    monDrawApps();
    monLoadMembers(S.mon.seq);
  } else if ((el = on('[data-monquit]'))) {
    monQuitSheet(el.dataset.monquit, el.dataset.force === '1');
  } else if ((el = on('[data-monstop]'))) {
    monStopSheet(Number(el.dataset.monstop));
  } else if ((el = on('[data-range]'))) {
    S.mon.range = el.dataset.range;
    monitorRoom();
  } else if (on('#monRecheck')) {
    monRecheckHealth();
  }
}

// ------------------------------------------------------------------ apps ----

function monAppsTab(seq) {
  $('monTab').innerHTML = '<div class="monCtl"><input class="input" id="monQ" type="search" placeholder="Find an app" aria-label="Find an app" value="' +
    esc(S.mon.q) + '"><span class="seg" id="monSorts"></span><span class="muted" id="monCount"></span></div>' +
    '<div id="monAppAlerts"></div><div class="card monTable" id="monAppList"><p class="muted">Measuring apps…</p></div>' +
    '<p class="fine">Each line counts every process that belongs to the app — browser tabs, helpers and web views included. Processor use is a share of your whole processor.</p>';
  if (S.mon.apps) monDrawApps();
  monPoll(() => monLoadApps(seq), 3000);
}

async function monLoadApps(seq) {
  let r;
  try {
    r = await api('/api/apps');
  } catch (_) {
    return;
  }
  if (!monLive(seq, 'apps')) return;
  S.mon.apps = r;
  monDrawApps();
  monLoadMembers(seq);
}

// The expanded app's processes; a failed request leaves the panel waiting.
async function monLoadMembers(seq) {
  const key = S.mon.open;
  if (!key) return;
  let app;
  try {
    app = await api('/api/apps?key=' + encodeURIComponent(key));
  } catch (_) {
    return;
  }
  const panel = $('monMembers');
  if (!monLive(seq, 'apps') || S.mon.open !== key || !panel) return;
  const ms = app.members || [];
  panel.innerHTML = '<p class="muted">' + monProcCount(ms.length) + ' counted in this line</p>' +
    '<table class="tbl"><thead><tr><th>Process</th><th>ID</th><th>Processor</th><th>Memory</th><th>Running for</th></tr></thead><tbody>' +
    ms.map((m) => '<tr><td title="' + esc(m.path || '') + '">' + esc(m.name) + '</td><td>' + esc(m.pid) + '</td><td>' + esc(pct(m.cpu)) +
      '</td><td>' + fmtB(m.mem) + '</td><td>' + esc(since(m.started)) + '</td></tr>').join('') + '</tbody></table>' +
    (app.path ? '<p class="fine">' + midPath(app.path) + '</p>' : '');
  fitMiddles(panel);
}

function monSortedApps() {
  const q = S.mon.q.trim().toLowerCase();
  const list = ((S.mon.apps && S.mon.apps.apps) || []).filter((a) => !q || String(a.name).toLowerCase().includes(q));
  const by = {
    cpu: (a, b) => (Number(b.cpu) || 0) - (Number(a.cpu) || 0) || (Number(b.mem) || 0) - (Number(a.mem) || 0),
    mem: (a, b) => (Number(b.mem) || 0) - (Number(a.mem) || 0),
    name: (a, b) => String(a.name).localeCompare(String(b.name)),
  };
  return list.sort(by[S.mon.sort] || by.cpu);
}

const monBar = (v, top) => '<span class="bar mini"><i style="width:' + Math.round((Math.max(0, Number(v) || 0) / top) * 100) + '%"></i></span>';

function monAppRow(a, topCPU, topMem) {
  const open = S.mon.open === a.key;
  const tags = (a.kind === 'dev' ? ' <span class="tag risk-keep">Dev</span>' : '') +
    (a.kind === 'system' ? ' <span class="tag">Windows</span>' : '') + (a.alert ? ' <span class="tag risk-review">Check</span>' : '');
  // Velmarind's own process is locked too, as itself: it closes through Quit.
  const acts = a.protected
    ? '<span class="monLock" title="' + (a.self ? 'This is Velmarind' : 'Part of Windows') + '">' + icon('lock') + '</span>'
    : '<button class="btn sm" data-monquit="' + esc(a.key) + '" data-force="0">Quit</button>' +
      '<button class="btn sm" data-monquit="' + esc(a.key) + '" data-force="1" title="End all its processes now">Force quit</button>';
  let h = '<tr class="monApp' + (a.alert ? ' alerted' : '') + '" data-key="' + esc(a.key) + '"><td><button class="monName" data-monexp="' + esc(a.key) +
    '" aria-expanded="' + open + '"><span class="chev">' + (open ? '▾' : '▸') + '</span>' + letterAvatar(a.name) + '<span><b>' + esc(a.name) + '</b>' + tags +
    '<small class="muted">' + monProcCount(a.procs) + (a.alert ? ' · ' + esc(a.alert) : '') + '</small></span></button></td>' +
    '<td>' + esc(pct(a.cpu)) + monBar(a.cpu, topCPU) + '</td><td>' + fmtB(a.mem) + monBar(a.mem, topMem) + '</td>' +
    '<td>' + esc(since(a.started)) + '</td><td class="monActs">' + acts + '</td></tr>';
  if (open) h += '<tr class="monPanel"><td colspan="5" id="monMembers"><p class="muted">Loading processes…</p></td></tr>';
  return h;
}

function monDrawApps() {
  const list = $('monAppList');
  if (!list || !S.mon.apps) return;
  const sort = (id, label) => '<button class="btn sm" data-monsort="' + id + '" aria-pressed="' + (S.mon.sort === id) + '">' + label + '</button>';
  $('monSorts').innerHTML = sort('cpu', 'Processor') + sort('mem', 'Memory') + sort('name', 'Name');
  const apps = monSortedApps();
  $('monCount').textContent = plural(apps.length, 'app', 'apps');
  $('monAppAlerts').innerHTML = alertBanner(S.mon.apps.alerts);
  if (!apps.length) { list.innerHTML = '<p class="muted">No apps match.</p>'; return; }
  const topCPU = Math.max(1, ...apps.map((a) => Number(a.cpu) || 0));
  const topMem = Math.max(1, ...apps.map((a) => Number(a.mem) || 0));
  const members = $('monMembers');
  const kept = members && members.innerHTML;
  list.innerHTML = '<table class="tbl monApps"><thead><tr><th>App</th><th>Processor</th><th>Memory</th><th>Running for</th><th></th></tr></thead><tbody>' +
    apps.map((a) => monAppRow(a, topCPU, topMem)).join('') + '</tbody></table>';
  // The open panel keeps what it showed until its own reply comes.
  if (kept && $('monMembers')) $('monMembers').innerHTML = kept;
}

function monQuitSheet(key, force) {
  const a = ((S.mon.apps && S.mon.apps.apps) || []).find((x) => x.key === key);
  if (!a) return;
  const name = esc(a.name);
  const host = String((S.state && S.state.windowHost) || '');
  const edge = /edge/i.test(String(a.name)) && !host.startsWith('WebView2');
  const sheet = modal('<div class="sheetHead"><h2>' + (force ? 'Force quit ' : 'Quit ') + name + '?</h2></div><div class="sheetBody"><p class="muted">' + monProcCount(a.procs) + ' · ' + fmtB(a.mem) + ' of memory</p>' +
    (force
      ? '<div class="banner warn">' + icon('alert') + '<span>All of ' + name + '’s processes end immediately. <b>Anything unsaved in it is lost.</b> Use this when the app doesn’t respond.</span></div>'
      : '<p>Velmarind asks ' + name + ' to close its windows, as if you clicked ×. If it asks whether to save your work, answer it as usual.</p>') +
    (edge ? '<p class="fine">Velmarind’s own window runs on Microsoft Edge too and may close with it.</p>' : '') +
    '</div><div class="sheetFoot"><button class="btn" data-sheet="cancel">Cancel</button><button class="btn ' + (force ? 'danger' : 'primary') +
    '" data-sheet="ok">' + (force ? 'Force quit' : 'Quit') + '</button></div>', 'sm');
  sheet.addEventListener('click', async (ev) => {
    const b = ev.target instanceof Element && ev.target.closest('[data-sheet]');
    if (!b) return;
    closeModal();
    if (b.dataset.sheet !== 'ok') return;
    try {
      const r = await api('/api/apps/quit', { key, force });
      if (!force) toast('Asked ' + name + ' to close.', 'ok');
      else {
        const failures = (r && r.failed) || [];
        toast(name + ' was ended' + (failures.length ? ' — ' + plural(failures.length, 'process', 'processes') + ' couldn’t be ended' : '') + '.', 'ok');
      }
    } catch (e) {
      errToast(e);
    }
    setTimeout(() => { if (S.room === 'monitor' && S.mon.tab === 'apps') monLoadApps(S.mon.seq); }, 1200);
  });
}

// ----------------------------------------------------------------- ports ----

function monPortsTab(seq) {
  $('monTab').innerHTML = '<div id="monPorts"><p class="muted">Looking for open ports…</p></div>' +
    '<p class="fine">“This PC only” means other devices can’t connect. Dev servers are marked idle after 15 minutes without processor use.</p>';
  S.mon.ports = null;
  monPoll(() => monLoadPorts(seq), 5000);
}

async function monLoadPorts(seq) {
  let r;
  try {
    r = await api('/api/ports');
  } catch (_) {
    return;
  }
  if (!monLive(seq, 'ports')) return;
  S.mon.ports = r.ports || [];
  monDrawPorts();
}

const monLastPart = (p) => String(p || '').replace(/[\\/]+$/, '').split(/[\\/]/).pop();
const monPortName = (p) => (p.project ? monLastPart(p.project) : '') || p.app || p.process || '—';

function monPortRow(p, i) {
  const below = p.project ? '<small class="muted" title="' + esc(p.project) + '">' + esc(p.project) + '</small>' : '<small class="muted">' + esc(p.process || '') + '</small>';
  const acts = (p.dev ? '<a class="btn sm ghost" href="http://localhost:' + encodeURIComponent(p.port) + '/" target="_blank" rel="noopener">Open</a>' : '') +
    (p.canStop ? '<button class="btn sm" data-monstop="' + i + '">Stop</button>' : '');
  return '<tr class="' + (p.idle ? 'idle' : '') + '"><td><b>' + esc(p.port) + '</b></td><td><span>' + esc(monPortName(p)) +
    (p.idle ? ' <span class="tag">Idle</span>' : '') + '</span>' + below + '</td><td>' + (p.local ? 'This PC only' : 'Open to network') +
    '</td><td>' + esc(since(p.started)) + '</td><td>' + esc(pct(p.cpu)) + '</td><td>' + fmtB(p.mem) + '</td><td class="monActs">' + acts + '</td></tr>';
}

function monDrawPorts() {
  const el = $('monPorts');
  const list = S.mon.ports || [];
  if (!el) return;
  if (!list.length) {
    el.innerHTML = '<div class="card empty"><h2>Nothing is listening</h2><p class="muted">No program on this PC is waiting for connections right now.</p></div>';
    return;
  }
  const table = (title, rows) => (rows.length ? '<div class="card"><div class="cardHead"><b>' + title + '</b><span class="muted">' + fmtN(rows.length) + '</span></div>' +
    '<table class="tbl monPortT"><thead><tr><th>Port</th><th>Program</th><th>Reachable from</th><th>Running for</th><th>Processor</th><th>Memory</th><th></th></tr></thead><tbody>' +
    rows.map(([p, i]) => monPortRow(p, i)).join('') + '</tbody></table></div>' : '');
  const indexed = list.map((p, i) => [p, i]);
  el.innerHTML = table('Dev servers', indexed.filter(([p]) => p.dev)) + table('Other programs', indexed.filter(([p]) => !p.dev));
}

function monStopSheet(i) {
  const p = (S.mon.ports || [])[i];
  if (!p) return;
  const name = esc((p.project ? monLastPart(p.project) : '') || p.process || '—');
  const sheet = modal('<div class="sheetHead"><h2>Stop ' + name + '?</h2></div><div class="sheetBody"><p class="muted">Port ' + esc(p.port) + '</p><p>The process ends right away, like pressing Ctrl+C in its terminal.</p>' +
    '</div><div class="sheetFoot"><button class="btn" data-sheet="cancel">Cancel</button><button class="btn danger" data-sheet="ok">Stop</button></div>', 'sm');
  sheet.addEventListener('click', async (ev) => {
    const b = ev.target instanceof Element && ev.target.closest('[data-sheet]');
    if (!b) return;
    closeModal();
    if (b.dataset.sheet !== 'ok') return;
    try {
      await api('/api/procs/stop', { pid: p.pid, started: p.started });
      toast('Stopped.', 'ok');
    } catch (e) {
      errToast(e);
      return;
    }
    if (S.room === 'monitor' && S.mon.tab === 'ports') monLoadPorts(S.mon.seq);
  });
}

// --------------------------------------------------------------- history ----

const MON_RANGES = [['1h', 'Last hour'], ['24h', '24 hours'], ['7d', '7 days'], ['30d', '30 days']];

function monHistoryTab(seq) {
  $('monTab').innerHTML = '<div class="seg monRanges">' + MON_RANGES.map(([id, label]) =>
    '<button class="btn sm" data-range="' + id + '" aria-pressed="' + (S.mon.range === id) + '">' + label + '</button>').join('') +
    '</div><div id="monHist"><div class="monCharts">' + '<div class="card skel monSkel"></div>'.repeat(4) + '</div></div>';
  S.mon.histData = null;
  const range = S.mon.range;
  monPoll(() => monLoadHistory(seq, range), range === '1h' ? 30000 : 120000);
}

async function monLoadHistory(seq, range) {
  let r;
  try {
    r = await api('/api/monitor/history?range=' + encodeURIComponent(range));
  } catch (e) {
    if (monLive(seq, 'history') && !e.silent && !S.mon.histData && $('monHist')) $('monHist').innerHTML = '<div class="banner bad">' + icon('alert') + '<span>' + esc(e.message) + '</span></div>';
    return;
  }
  if (!monLive(seq, 'history') || S.mon.range !== range) return;
  S.mon.histData = r;
  monDrawHistory(r);
}

// The first of 1, 2, 5 and 10 times the power of ten at or below v that is at least v.
function niceMax(v) {
  if (!(v > 0)) return 1;
  const e = Math.pow(10, Math.floor(Math.log10(v)));
  for (const m of [1, 2, 5, 10]) if (m * e >= v) return m * e;
  return 10 * e;
}

// The ceiling of a byte chart: the nice ceiling in the value's 1024-based unit.
function monByteTop(v) {
  v = Math.max(1024, v);
  let unit = 1;
  while (v / unit >= 1024) unit *= 1024;
  return niceMax(v / unit) * unit;
}

// A byte axis label: the ceilings are round, so at most one decimal.
function monAxisBytes(v) {
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  let u = 0;
  while (v >= 1024 && u < units.length - 1) { v /= 1024; u++; }
  return String(Math.round(v * 10) / 10) + ' ' + units[u];
}

function tfmt(t, range, where) {
  const d = new Date(t * 1000);
  const hm = { hour: '2-digit', minute: '2-digit' };
  if (range === '24h') return d.toLocaleString(undefined, where === 'axis' ? { weekday: 'short', hour: 'numeric' } : { weekday: 'short', ...hm });
  if (range === '7d' || range === '30d') {
    const md = { month: 'short', day: 'numeric' };
    return d.toLocaleString(undefined, where === 'axis' && range === '30d' ? md : { ...md, ...hm });
  }
  return d.toLocaleTimeString(undefined, hm);
}

const MON_CHARTS = new Map();
let monChartSeq = 0;

// A line chart as scalable vector graphics; series: [{name, values}] over
// the points' times. opts: percent (the axis tops at 100), fmt (a value's
// text), range, from, to, step, tip (a point's tooltip text, optional).
function lineChart(el, pts, series, opts) {
  const W = Math.max(260, el.clientWidth), H = 188, L = 50, R = 8, T = 10, B = 26;
  const pw = W - L - R, ph = H - T - B;
  const times = pts.map((p) => Number(p.t));
  const x0 = Math.min(opts.from, times[0]);
  const x1 = Math.max(opts.to, times[times.length - 1], x0 + opts.step);
  const top = opts.percent ? 100 : monByteTop(Math.max(0, ...series.flatMap((s) => s.values)));
  const X = (t) => L + ((t - x0) / (x1 - x0)) * pw;
  const Y = (v) => T + ph - (Math.min(Math.max(0, v), top) / top) * ph;
  const col = seriesCol();
  const gap = 2.5 * opts.step;
  let g = '';
  for (const f of [0, 0.5, 1]) {
    g += '<line class="grid" x1="' + L + '" x2="' + (L + pw) + '" y1="' + Y(top * f) + '" y2="' + Y(top * f) + '"/>' +
      '<text class="yl" x="' + (L - 6) + '" y="' + (Y(top * f) + 4) + '" text-anchor="end">' + esc(opts.percent ? pct(top * f) : monAxisBytes(top * f)) + '</text>';
  }
  const n = Math.min(4, Math.max(2, Math.floor(pw / 105)));
  for (let i = 0; i < n; i++) {
    const t = x0 + ((x1 - x0) * i) / (n - 1);
    g += '<text class="xl" x="' + X(t) + '" y="' + (H - 8) + '" text-anchor="' + (i === 0 ? 'start' : i === n - 1 ? 'end' : 'middle') + '">' + esc(tfmt(t, opts.range, 'axis')) + '</text>';
  }
  // Runs of points each within 2.5 steps of the one before.
  const runs = [];
  times.forEach((t, i) => {
    if (i && t - times[i - 1] <= gap) runs[runs.length - 1].push(i);
    else runs.push([i]);
  });
  series.forEach((s, k) => {
    for (const run of runs) {
      if (run.length === 1) {
        const i = run[0];
        g += '<circle class="dot" cx="' + X(times[i]) + '" cy="' + Y(s.values[i]) + '" r="2.5" fill="' + esc(col[k]) + '"/>';
        continue;
      }
      const d = run.map((i, j) => (j ? 'L' : 'M') + X(times[i]).toFixed(1) + ' ' + Y(s.values[i]).toFixed(1)).join(' ');
      if (series.length === 1) {
        g += '<path class="area" d="' + d + ' L' + X(times[run[run.length - 1]]).toFixed(1) + ' ' + Y(0) + ' L' + X(times[run[0]]).toFixed(1) + ' ' + Y(0) +
          ' Z" fill="' + esc(col[k]) + '" fill-opacity="0.1"/>';
      }
      g += '<path class="line" d="' + d + '" fill="none" stroke="' + esc(col[k]) + '" stroke-width="1.6"/>';
    }
  });
  const last = pts.length - 1;
  const label = series.map((s) => s.name + ' ' + opts.fmt(s.values[last])).join(', ') + ' at the latest reading. Use the arrow keys to move along the chart.';
  const id = 'lc' + ++monChartSeq;
  MON_CHARTS.set(id, { pts, series, opts, X, Y, col, at: last });
  el.innerHTML = '<svg class="lineChart" id="' + id + '" width="' + W + '" height="' + H + '" viewBox="0 0 ' + W + ' ' + H + '" tabindex="0" role="img" aria-label="' +
    esc(label) + '">' + g + '<g class="cross"></g></svg><div class="lcTip" hidden></div>';
}

function monChartPoint(svg, i) {
  const c = MON_CHARTS.get(svg.id);
  if (!c || !c.pts.length) return;
  i = Math.max(0, Math.min(c.pts.length - 1, i));
  c.at = i;
  const p = c.pts[i], x = c.X(Number(p.t));
  let g = '<line class="crossL" x1="' + x + '" x2="' + x + '" y1="10" y2="' + (188 - 26) + '"/>';
  c.series.forEach((s, k) => { g += '<circle cx="' + x + '" cy="' + c.Y(s.values[i]) + '" r="3.5" fill="' + esc(c.col[k]) + '"/>'; });
  svg.querySelector('.cross').innerHTML = g;
  const tip = svg.nextElementSibling;
  tip.hidden = false;
  tip.innerHTML = '<b>' + esc(tfmt(Number(p.t), c.opts.range, 'tip')) + '</b>' +
    c.series.map((s) => '<div>' + esc(s.name) + ': ' + esc(c.opts.tip ? c.opts.tip(s.values[i], p) : c.opts.fmt(s.values[i])) + '</div>').join('');
  tip.style.left = Math.min(x + 8, svg.clientWidth - 150) + 'px';
}

function monChartOff(svg) {
  svg.querySelector('.cross').innerHTML = '';
  svg.nextElementSibling.hidden = true;
}

document.addEventListener('pointermove', (ev) => {
  const svg = ev.target instanceof Element && ev.target.closest('svg.lineChart');
  if (!svg) return;
  const c = MON_CHARTS.get(svg.id);
  if (!c) return;
  const x = ev.clientX - svg.getBoundingClientRect().left;
  let best = 0;
  c.pts.forEach((p, i) => { if (Math.abs(c.X(Number(p.t)) - x) < Math.abs(c.X(Number(c.pts[best].t)) - x)) best = i; });
  monChartPoint(svg, best);
});
document.addEventListener('pointerout', (ev) => {
  const svg = ev.target instanceof Element && ev.target.closest('svg.lineChart');
  if (svg && !svg.contains(ev.relatedTarget)) monChartOff(svg);
});
document.addEventListener('keydown', (ev) => {
  const svg = ev.target instanceof Element && ev.target.closest('svg.lineChart');
  if (!svg || (ev.key !== 'ArrowLeft' && ev.key !== 'ArrowRight')) return;
  ev.preventDefault();
  const c = MON_CHARTS.get(svg.id);
  if (c) monChartPoint(svg, c.at + (ev.key === 'ArrowLeft' ? -1 : 1));
});

const monAvg = (v) => (v.length ? v.reduce((a, b) => a + b, 0) / v.length : 0);
const monPeak = (v) => Math.max(0, ...v);

function monChartCard(id, title, stats, names) {
  const col = seriesCol();
  const legend = names.length > 1 ? '<span class="lcLegend">' + names.map((n, k) => '<span><i style="background:' + esc(col[k]) + '"></i>' + n + '</span>').join('') + '</span>' : '';
  return '<div class="card monChart"><div class="cardHead"><b>' + title + '</b>' + legend + '</div><div class="lcStats">' +
    stats.map(([label, value]) => '<span><small class="muted">' + label + '</small> <b>' + esc(value) + '</b></span>').join('') +
    '</div><div class="lcBox" id="' + id + '"></div></div>';
}

function monAppBars(list, title, sub, val, text) {
  list = list || [];
  const top = list.length ? Math.max(0.000001, val(list[0])) : 1;
  return '<div class="card"><div class="cardHead"><b>' + title + '</b><small class="muted">' + sub + '</small></div>' +
    (list.length ? list.map((a) => '<button class="monRow" data-monapp="' + esc(a.key) + '">' + letterAvatar(a.name) + '<span class="t">' + esc(a.name) + '</span>' +
      '<span class="bar"><i style="width:' + Math.round((val(a) / top) * 100) + '%"></i></span><span>' + esc(text(a)) + '</span></button>').join('')
      : '<p class="muted">No data.</p>') + '</div>';
}

function monDrawHistory(r) {
  const el = $('monHist');
  if (!el) return;
  const pts = r.points || [];
  const rec = Number(r.recordedMinutes) || 0;
  let h = rec > 0 ? '<p class="muted">Recorded while Velmarind was running: ' + esc(fmtDur(rec * 60000)) + '</p>' : '';
  if (!pts.length) {
    el.innerHTML = h + '<div class="card empty"><h2>Nothing recorded yet</h2><p class="muted">Velmarind records usage every few seconds while its window or its notification-area icon is open. Check back in a few minutes.</p></div>';
    return;
  }
  const get = (k) => pts.map((p) => Number(p[k]) || 0);
  const cpu = get('cpu'), mem = get('mem'), dr = get('dr'), dw = get('dw'), nd = get('nd'), nu = get('nu');
  const memTop = Number(r.memTotal) > 0 ? Number(r.memTotal) : monPeak(mem) || 1;
  const rateT = (v) => rate(v);
  h += '<div class="monCharts">' +
    monChartCard('lcCpu', 'Processor', [['Average', pct(monAvg(cpu))], ['Peak', pct(monPeak(cpu))]], ['Processor']) +
    monChartCard('lcMem', 'Memory in use', [['Average', fmtB(monAvg(mem))], ['Peak', fmtB(monPeak(mem))]], ['Memory']) +
    monChartCard('lcDisk', 'Disk activity', [['Peak read', rateT(monPeak(dr))], ['Peak write', rateT(monPeak(dw))]], ['Read', 'Write']) +
    monChartCard('lcNet', 'Network', [['Peak down', rateT(monPeak(nd))], ['Peak up', rateT(monPeak(nu))]], ['Download', 'Upload']) + '</div>' +
    '<div class="twoCol">' + monAppBars(r.cpuApps, 'Busiest apps', 'Average share of the processor', (a) => Number(a.cpu) || 0, (a) => pct(a.cpu)) +
    monAppBars(r.memApps, 'Most memory', 'Average, with the peak in brackets', (a) => Number(a.mem) || 0, (a) => fmtB(a.mem) + ' (' + fmtB(a.memPeak) + ')') + '</div>' +
    '<div class="card"><details><summary>Show as a table</summary><table class="tbl"><thead><tr><th>Time</th><th>Processor</th><th>Memory</th><th>Disk read</th><th>Disk write</th><th>Download</th><th>Upload</th></tr></thead><tbody>' +
    pts.map((p, i) => i).reverse().map((i) => '<tr><td>' + esc(tfmt(Number(pts[i].t), r.range, 'table')) + '</td><td>' + esc(pct(cpu[i])) + '</td><td>' + fmtB(mem[i]) +
      '</td><td>' + esc(rate(dr[i])) + '</td><td>' + esc(rate(dw[i])) + '</td><td>' + esc(rate(nd[i])) + '</td><td>' + esc(rate(nu[i])) + '</td></tr>').join('') +
    '</tbody></table></details></div>';
  el.innerHTML = h;
  MON_CHARTS.clear();
  const base = { range: r.range, from: Number(r.from), to: Number(r.to), step: Number(r.step) || 30 };
  lineChart($('lcCpu'), pts, [{ name: 'Processor', values: cpu }], { ...base, percent: true, fmt: pct });
  lineChart($('lcMem'), pts, [{ name: 'Memory', values: mem.map((m) => (m / memTop) * 100) }],
    { ...base, percent: true, fmt: pct, tip: (v, p) => fmtB(p.mem) + ' (' + pct(v) + ')' });
  lineChart($('lcDisk'), pts, [{ name: 'Read', values: dr }, { name: 'Write', values: dw }], { ...base, fmt: rate });
  lineChart($('lcNet'), pts, [{ name: 'Download', values: nd }, { name: 'Upload', values: nu }], { ...base, fmt: rate });
}

// ---------------------------------------------------------------- health ----

function monHealthTab(seq) {
  if (S.mon.health) monDrawHealth(S.mon.health);
  else {
    $('monTab').innerHTML = '<div class="card empty"><h2>Reading sensors…</h2><p class="muted">This takes a few seconds.</p></div>';
    monLoadHealth(seq, false);
  }
}

async function monLoadHealth(seq, refresh) {
  let r;
  try {
    r = await api('/api/health' + (refresh ? '?refresh=1' : ''));
  } catch (e) {
    errToast(e, 'Could not read the device health');
    return;
  }
  S.mon.health = r;
  if (monLive(seq, 'health')) monDrawHealth(r);
}

function monRecheckHealth() {
  const b = $('monRecheck');
  if (b) b.disabled = true;
  monLoadHealth(S.mon.seq, true).finally(() => { if ($('monRecheck')) $('monRecheck').disabled = false; });
}

const monTone = (bad, warn) => (bad ? 'bad' : warn ? 'warn' : 'ok');

function monHealthPill(text) {
  const t = String(text || '');
  const low = t.toLowerCase();
  const cls = low === 'healthy' ? 'ok' : low.includes('unhealthy') ? 'bad' : low.includes('warning') ? 'warn' : '';
  return '<span class="pill ' + cls + '">' + (t ? esc(t) : 'Unknown') + '</span>';
}

function monTileCard(label, value, sub, cls) {
  return '<div class="card tile ' + (cls || '') + '"><div class="tileHead"><b>' + label + '</b></div><div class="tileVal">' + value + '</div><div class="tileSub muted">' + sub + '</div></div>';
}

function monDrawHealth(h) {
  const el = $('monTab');
  if (!el) return;
  const zones = h.thermal || [], disks = h.disks || [], devices = h.devices || [];
  const hot = zones.length ? Math.max(...zones.map((z) => Number(z.c) || 0)) : null;
  const batt = Number(h.batteryPercent);
  const bh = Number(h.batteryHealth) || 0;
  const state = (d) => String(d.health || '').toLowerCase();
  const healthy = disks.filter((d) => state(d) === 'healthy').length;
  const trouble = disks.some((d) => state(d).includes('warning') || state(d).includes('unhealthy'));
  const missing = (v) => v === undefined || v === null;
  let x = '<div class="monHealthBar"><span class="muted">Checked ' + esc(new Date(h.checked).toLocaleTimeString()) + '</span>' +
    '<button class="btn sm" id="monRecheck">Check again</button></div>' +
    (h.note ? '<div class="banner warn">' + icon('alert') + '<span>' + esc(h.note) + '</span></div>' : '') + '<div class="tiles">' +
    (hot === null ? monTileCard('Hottest zone', 'Not reported', '') : monTileCard('Hottest zone', esc(Math.round(hot)) + ' °C', hot >= 90 ? 'Running hot' : hot >= 80 ? 'Warm' : 'Normal', hot >= 90 ? 'hot' : hot >= 80 ? 'warm' : '')) +
    (batt < 0 ? monTileCard('Battery', 'No battery', '')
      : monTileCard('Battery', esc(Math.round(batt)) + '%', h.charging ? 'Charging' : bh ? esc(Math.round(bh)) + '% of its original capacity' : 'On battery', bh && bh < 60 ? 'hot' : bh && bh < 80 ? 'warm' : '')) +
    (disks.length ? monTileCard('Drives', fmtN(healthy) + ' of ' + fmtN(disks.length) + ' healthy', trouble ? 'Check the table below' : 'No problems reported', trouble ? 'warm' : '') : monTileCard('Drives', 'Not reported', '')) +
    '</div>';
  x += '<div class="twoCol"><div class="card"><div class="cardHead"><b>Temperatures</b></div>' +
    zones.map((z) => {
      const c = Number(z.c) || 0;
      return '<div class="hRow"><span>' + esc(z.name) + '</span><b>' + esc(Math.round(c)) + ' °C</b><span class="bar ' + monTone(c >= 90, c >= 80) + '"><i style="width:' +
        Math.min(100, Math.round((c / 110) * 100)) + '%"></i></span></div>';
    }).join('') +
    '<p class="fine">' + (zones.length ? 'Reported by your PC’s firmware. Processor cores can run hotter than these zones.' : 'This PC doesn’t share temperature readings with Windows.') + '</p></div>';
  x += '<div class="card"><div class="cardHead"><b>Battery</b></div>';
  if (batt < 0) x += '<p class="muted">No battery — this looks like a desktop PC.</p>';
  else {
    const wh = (mwh) => (Number(mwh) / 1000).toFixed(1) + ' Wh';
    x += '<div class="fact"><span>Charge</span><b>' + esc(Math.round(batt)) + '%</b></div>';
    if (bh) {
      x += '<div class="fact"><span>Health</span><b>' + esc(Math.round(bh)) + '%</b></div>' +
        (h.fullMWh ? '<div class="fact"><span>Holds now</span><b>' + esc(wh(h.fullMWh)) + '</b></div>' : '') +
        (h.designMWh ? '<div class="fact"><span>Held when new</span><b>' + esc(wh(h.designMWh)) + '</b></div>' : '') +
        (h.cycles ? '<div class="fact"><span>Charge cycles</span><b>' + fmtN(h.cycles) + '</b></div>' : '') +
        '<p class="fine">Batteries usually need replacing below about 60–70% of their original capacity.</p>';
    }
  }
  x += '</div></div><div class="card"><div class="cardHead"><b>Drives</b></div>';
  if (!disks.length) x += '<p class="muted">Windows didn’t report any drives.</p>';
  else {
    const dash = (v, unit) => (missing(v) ? '—' : esc(v) + unit);
    x += '<table class="tbl monDisks"><thead><tr><th>Drive</th><th>Type</th><th>Size</th><th>Health</th><th>Temperature</th><th>Wear</th><th>Powered on</th><th>Read errors</th></tr></thead><tbody>' +
      disks.map((d) => '<tr><td>' + esc(d.name) + '</td><td>' + esc([d.media, d.bus].filter((v) => v && v !== 'Unspecified').join(' · ') || '—') + '</td><td>' +
        (Number(d.size) > 0 ? fmtB(d.size) : '—') + '</td><td>' + monHealthPill(d.health) + '</td><td>' + dash(d.temp, ' °C') + '</td><td>' + dash(d.wear, '% used') +
        '</td><td>' + dash(d.hours, ' h') + '</td><td>' + dash(d.readErrors, '') + '</td></tr>').join('') + '</tbody></table>';
    if (!h.admin) x += '<p class="fine">Temperature, wear and error counts need administrator rights — use “Run as administrator” in the sidebar.</p>';
  }
  x += '</div>';
  if (devices.length) {
    x += '<div class="card"><div class="cardHead"><b>Bluetooth devices</b></div>' + devices.map((d) => {
      const p = Number(d.pct) || 0;
      return '<div class="hRow"><span>' + esc(d.name) + '</span><b>' + esc(Math.round(p)) + '%</b><span class="bar ' + (p < 20 ? 'bad' : '') + '"><i style="width:' + Math.min(100, Math.max(0, p)) + '%"></i></span></div>';
    }).join('') + '</div>';
  }
  el.innerHTML = x;
}
