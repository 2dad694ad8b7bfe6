'use strict';
// The launcher: a grid of every room under Home, each tile with a status
// line that is kept current in place.

const HM_TILES = [
  { room: 'checkup', title: 'Check-up', icon: 'checkcircle', status: 'checkup' },
  { room: 'goal', title: 'Free up space', icon: 'drive', text: 'Plan how much you need' },
  { room: 'tools', title: 'PDF & photo tools', icon: 'file', text: 'Resize photos, shrink and join PDFs' },
  { room: 'junk', title: 'Clean up', icon: 'broom', status: 'junk' },
  { room: 'duplicates', title: 'Duplicates', icon: 'copy', status: 'duplicates' },
  { room: 'similar', title: 'Similar photos', icon: 'images', text: 'Near-identical photos' },
  { room: 'library', title: 'Library', icon: 'image', status: 'library' },
  { room: 'library', tab: 'screenshots', title: 'Screenshots', icon: 'screenshot', status: 'screenshots' },
  { room: 'chatmedia', title: 'WhatsApp & Telegram', icon: 'download', text: 'Files chat apps keep on this PC' },
  { room: 'move', title: 'Move folders', icon: 'foldermove', status: 'move' },
  { room: 'apps', title: 'Apps', icon: 'apps', status: 'apps' },
  { room: 'leftovers', title: 'App leftovers', icon: 'box', text: 'Folders removed apps left behind' },
  { room: 'updates', title: 'App updates', icon: 'download', text: 'Check installed apps for updates' },
  { room: 'startup', title: 'Startup apps', icon: 'power', status: 'startup' },
  { room: 'monitor', title: 'Monitor', icon: 'pulse', text: 'Processor, memory, disk, network' },
  { room: 'aimodels', title: 'AI models', icon: 'brain', status: 'aimodels' },
  { room: 'cloud', title: 'Cloud cleanup', icon: 'cloud', text: 'OneDrive copies on this PC' },
  { room: 'compress', title: 'Compress folders', icon: 'zip', text: 'Shrink folders in place' },
  { room: 'activity', title: 'Activity', icon: 'clock', status: 'activity' },
  { room: 'settings', title: 'Settings', icon: 'gear', status: 'settings' },
  { room: 'devcaches', title: 'Build caches', icon: 'layers', text: 'Build tools and emulators', dev: true },
  { room: 'devservers', title: 'Dev servers', icon: 'db', text: 'Local databases and servers', dev: true },
  { room: 'dumps', title: 'SQL dumps', icon: 'file', text: 'Old SQL dump files', dev: true },
  { room: 'installer', title: 'Installer fix', icon: 'wrench', text: 'Fix a broken installer', dev: true },
];

// Status requests of their own: data is undefined until the first answer,
// null after a failure.
const hmC = {
  checkup: { route: '/api/checkup/last', ttl: 60000, t: 0, data: undefined, busy: null },
  library: { route: '/api/library?cat=image', ttl: 60000, t: 0, data: undefined, busy: null },
  startup: { route: '/api/startup/list', ttl: 300000, t: 0, data: undefined, busy: null },
};

function hmNotScanned(m) {
  return isBusy('scan:' + m) ? 'Checking…' : 'Not scanned yet';
}

function hmReport(m) {
  const r = S.reports[m];
  return r && !r.empty ? r : null;
}

const HM_STATUS = {
  checkup() {
    const d = S.checkupLast || hmC.checkup.data;
    if (d === undefined) return 'Checking…';
    if (!d || d.score === undefined || d.score === null) return 'Not checked yet';
    return 'Score ' + d.score + (d.grade ? ' · ' + d.grade : '');
  },
  junk() {
    const r = hmReport('junk');
    if (!r) return hmNotScanned('junk');
    const safe = (r.items || []).filter((it) => it.risk === 'safe' && it.selected && (it.actions || []).includes('delete') && !isRecyclable(it));
    const size = sumSize(safe);
    return size > 0 ? fmtB(size) + ' safe to clean' : 'Nothing to clean right now';
  },
  duplicates() {
    const r = hmReport('duplicates');
    if (!r) return hmNotScanned('duplicates');
    const wasted = r.extra && r.extra.wasted;
    return wasted > 0 ? fmtB(wasted) + ' in duplicates' : 'No duplicates found';
  },
  library() {
    const d = hmC.library.data;
    if (d === undefined) return 'Checking…';
    if (!d) return 'Not available';
    if (d.ready === false) return 'Build the index';
    const img = (d.summary && d.summary.image) || {};
    return fmtN(img.count || 0) + ' photos · ' + fmtB(img.size || 0);
  },
  screenshots() {
    const r = hmReport('screenshots');
    if (!r) return hmNotScanned('screenshots');
    const n = (r.items || []).length;
    if (!n) return 'None found';
    return fmtN(n) + (n === 1 ? ' screenshot' : ' screenshots') + ' · ' + fmtB(r.total);
  },
  move() {
    const d = ((S.state && S.state.drives) || []).find((x) => !x.system && x.type !== 'network');
    return d ? 'Move Documents, Downloads to ' + String(d.root).replace(/[\\/]+$/, '') : 'Move folders to another drive';
  },
  apps() {
    const r = hmReport('apps');
    if (!r) return hmNotScanned('apps');
    const n = (r.items || []).length;
    return fmtN(n) + (n === 1 ? ' app' : ' apps');
  },
  startup() {
    const d = hmC.startup.data;
    if (d === undefined) return 'Checking…';
    if (!d) return 'Not available';
    const list = Array.isArray(d) ? d : d.items || [];
    const n = list.filter((x) => x && x.enabled === true).length;
    if (n === 0) return 'None start with Windows';
    return n === 1 ? '1 starts with Windows' : fmtN(n) + ' start with Windows';
  },
  aimodels() {
    const r = hmReport('aimodels');
    if (!r) return hmNotScanned('aimodels');
    return r.total > 0 ? fmtB(r.total) + ' of AI models' : 'None found';
  },
  activity() {
    const h = S.history || [];
    if (!h.length) return 'Nothing freed yet';
    return fmtB(h.reduce((a, e) => a + (Number(e.freed) || 0), 0)) + ' freed so far';
  },
  settings() {
    const st = S.state && S.state.settings;
    return st && st.autoChecks === false ? 'Runs by itself · off' : 'Runs by itself · on';
  },
};

const hmText = (t) => (t.status ? HM_STATUS[t.status]() : t.text);

function hmWrite() {
  const grid = document.getElementById('hmGrid');
  if (!grid) return;
  for (const el of grid.querySelectorAll('[data-tile]')) {
    const t = HM_TILES[Number(el.dataset.tile)];
    const text = hmText(t);
    const st = el.querySelector('.tileSt');
    if (st.textContent !== text) st.textContent = text;
    el.setAttribute('aria-label', t.title + '. ' + text);
  }
}

function hmFetch(key) {
  const c = hmC[key];
  if (c.busy || Date.now() - c.t < c.ttl) return;
  c.busy = api(c.route).then((d) => { c.data = d; }, () => { c.data = null; }).then(() => {
    c.t = Date.now();
    c.busy = null;
    hmWrite();
  });
}

let hmTimer = null;
function hmWatch() {
  if (hmTimer) return;
  hmTimer = setInterval(() => {
    if (S.room !== 'home' || !document.getElementById('hmGrid')) {
      clearInterval(hmTimer);
      hmTimer = null;
      return;
    }
    for (const k of Object.keys(hmC)) hmFetch(k);
  }, 15000);
}

function hmInsert() {
  const view = $('view');
  if (document.getElementById('hmGrid')) return;
  const dev = devTools();
  const tiles = HM_TILES.map((t, i) => ({ t, i })).filter(({ t }) => dev || !t.dev);
  const sec = document.createElement('section');
  sec.className = 'launcher';
  sec.setAttribute('aria-labelledby', 'hmHead');
  sec.innerHTML = '<h2 id="hmHead">Everything Velmarind can do</h2><div class="tiles" id="hmGrid">' +
    tiles.map(({ t, i }) => '<button class="tile" data-tile="' + i + '">' + icon(t.icon) + '<b>' + esc(t.title) +
      '</b><span class="tileSt"></span></button>').join('') + '</div>';
  const host = document.getElementById('hmHost');
  (host || view).appendChild(sec);
  sec.addEventListener('click', (ev) => {
    const b = ev.target instanceof Element && ev.target.closest('[data-tile]');
    if (!b) return;
    const t = HM_TILES[Number(b.dataset.tile)];
    if (t.tab) S.libraryTab = t.tab;
    go(t.room);
  });
  hmWrite();
  for (const k of Object.keys(hmC)) hmFetch(k);
  hmWatch();
}

{
  const previousHome = ROOMS.home;
  ROOMS.home = function () {
    previousHome();
    hmInsert();
  };
}
