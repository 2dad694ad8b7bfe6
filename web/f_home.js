'use strict';
// The launcher: a grid of every room under Home (part of Home, whose record
// is in rooms.js), each tile with a status line that is kept current in
// place. The tiles are the records' tile entries; three status lines read a
// route of their own ("/api/checkup/last", "/api/library?cat=image",
// "/api/startup/list") through cachedGet. Extends Home's drawing.

// The launcher's tiles in their order: the features whose records carry a
// tile (a tile of a feature not listed here follows at the end).
const HM_TILES = ['checkup', 'goal', 'tools', 'junk', 'duplicates', 'similar', 'library', 'screenshots', 'chatmedia', 'move',
  'apps', 'leftovers', 'updates', 'startup', 'monitor', 'aimodels', 'cloud', 'compress', 'activity', 'settings',
  'devcaches', 'devservers', 'dumps', 'installer'];

// The launcher names every room; those this version does not have yet open
// the placeholder room until their own records come.
feature({ id: 'checkup', planned: true, title: 'Check-up', icon: 'checkcircle', tile: { status: true } });
feature({ id: 'goal', planned: true, title: 'Free up space', icon: 'drive', tile: { text: 'Plan how much you need' } });
feature({ id: 'tools', planned: true, title: 'PDF & photo tools', icon: 'file', tile: { text: 'Resize photos, shrink and join PDFs' } });

// Status lines with a request of their own, asked again once their reply is
// older than ttl and only when their feature is here.
const HM_ASK = {
  checkup: { route: '/api/checkup/last', ttl: 60000 },
  library: { route: '/api/library?cat=image', ttl: 60000 },
  startup: { route: '/api/startup/list', ttl: 300000 },
};

// A status line's reply: undefined until the first answer, null after a
// failure, and null for a feature that is not here (nothing to ask).
const hmData = (key) => (built(key) ? heldGet(HM_ASK[key].route) : null);

function hmNotScanned(m) {
  return isBusy('scan:' + m) ? 'Checking…' : 'Not scanned yet';
}

function hmReport(m) {
  const r = S.reports[m];
  return r && !r.empty ? r : null;
}

const HM_STATUS = {
  checkup() {
    const d = S.checkupLast || hmData('checkup');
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
    const d = hmData('library');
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
    const d = hmData('startup');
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

const hmText = (f) => (f.tile.status ? HM_STATUS[f.id]() : f.tile.text);

// The tiles' features in order; the developer tools' only when they are on.
function hmTiles() {
  const listed = HM_TILES.map((id) => FEATURES.get(id));
  const rest = [...FEATURES.values()].filter((f) => !HM_TILES.includes(f.id));
  return listed.concat(rest).filter((f) => f && f.tile && (!f.dev || devTools()));
}

function hmWrite() {
  const grid = document.getElementById('hmGrid');
  if (!grid) return;
  for (const el of grid.querySelectorAll('[data-tile]')) {
    const f = FEATURES.get(el.dataset.tile);
    const text = hmText(f);
    const st = el.querySelector('.tileSt');
    if (st.textContent !== text) st.textContent = text;
    el.setAttribute('aria-label', shortTitle(f) + '. ' + text);
  }
}

// A failure is held like an answer, so a failing route waits out its ttl.
function hmFetch(key) {
  if (!built(key)) return;
  const ask = HM_ASK[key];
  cachedGet(ask.route, ask.ttl, null).then(hmWrite);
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
    for (const k of Object.keys(HM_ASK)) hmFetch(k);
  }, 15000);
}

function hmInsert() {
  const view = $('view');
  if (document.getElementById('hmGrid')) return;
  const sec = document.createElement('section');
  sec.className = 'launcher';
  sec.setAttribute('aria-labelledby', 'hmHead');
  sec.innerHTML = '<h2 id="hmHead">Everything Velmarind can do</h2><div class="tiles" id="hmGrid">' +
    hmTiles().map((f) => '<button class="tile" data-tile="' + esc(f.id) + '">' + icon(f.icon) + '<b>' + esc(shortTitle(f)) +
      '</b><span class="tileSt"></span></button>').join('') + '</div>';
  const host = document.getElementById('hmHost');
  (host || view).appendChild(sec);
  sec.addEventListener('click', (ev) => {
    const b = ev.target instanceof Element && ev.target.closest('[data-tile]');
    if (!b) return;
    const f = FEATURES.get(b.dataset.tile);
    if (f.tile.tab) S.libraryTab = f.tile.tab;
    go(f.tile.room || f.id);
  });
  hmWrite();
  for (const k of Object.keys(HM_ASK)) hmFetch(k);
  hmWatch();
}

extendRoom('home', hmInsert);
