'use strict';
// The Library: every file of the file index by kind, with a rail of
// categories and presets, one search box that understands a few clues, a
// grid or list with pictures, a docked preview, selection and removal.
// Reads "/api/library" (with "/api/library/thumb" and "/api/library/file"
// for pictures and previews), removes through "/api/library/delete" and
// updates the index with buildIndex. Uses the records' libraryTab (the tabs
// other features draw: "screenshots", "origins") and libraryPreview (their
// preview buttons); opens previews for them through libShowPreview.
feature({
  id: 'library', title: 'Library', icon: 'image', activity: true,
  tile: { status: libraryTile, ask: { route: '/api/library?cat=image', ttl: 60000 } },
  nav: { after: ['Files'] },
  room() { libRoom(); },
});

// The launcher's line, from the photos' summary of the Library's reply.
function libraryTile(d) {
  if (d === undefined) return 'Checking…';
  if (!d) return 'Not available';
  if (d.ready === false) return 'Build the index';
  const img = (d.summary && d.summary.image) || {};
  return plural(Number(img.count) || 0, 'photo', 'photos') + ' · ' + fmtB(img.size || 0);
}

const LIB_PAGE = 120;
const LIB_RAIL = [
  [['all', 'All files', 'grid'], ['image', 'Photos', 'image'], ['video', 'Videos', 'video'], ['audio', 'Music', 'music'],
    ['doc', 'Documents', 'doc'], ['archive', 'Archives', 'zip'], ['app', 'Apps', 'apps']],
  [['screenshots', 'Screenshots', 'screenshot'], ['origins', 'Downloaded from', 'globe']],
  [['large', 'Large files', 'layers'], ['stale', 'Not opened in a year', 'clock']],
];
const LIB_CATS = ['image', 'video', 'audio', 'doc', 'archive', 'app'];
const LIB_OTHER_TABS = ['screenshots', 'origins'];
const LIB_WHEN = [['recent', 'Last 30 days'], ['year', 'This year'], ['old', 'Not opened in a year']];
const LIB_SIZE = [['100', 'Over 100 MB'], ['1024', 'Over 1 GB']];
const LIB_SORTS = [['date', 'Newest'], ['oldest', 'Oldest'], ['size', 'Largest'], ['name', 'Name']];
const LIB_KIND = { image: 'Photo', video: 'Video', audio: 'Music', doc: 'Document', archive: 'Archive', app: 'App', code: 'Code', other: 'File' };
const LIB_KIND_ICON = { image: 'image', video: 'video', audio: 'music', doc: 'doc', archive: 'zip', app: 'apps', code: 'code', other: 'file' };
const LIB_PLAY_VIDEO = ['mp4', 'm4v', 'webm', 'mov', 'mkv'];
const LIB_PLAY_AUDIO = ['mp3', 'm4a', 'aac', 'wav', 'ogg', 'opus', 'flac'];
const LIB_TEXT = ('TXT MD CSV LOG INI CFG CONF JSON XML YAML YML TOML HTML HTM CSS JS TS PY GO JAVA C CPP H CS PHP RB RS SQL SH PS1 BAT KT SWIFT SRT TEX').split(' ');
const LIB_OFFICE = ['DOCX', 'XLSX', 'PPTX', 'ODT', 'ODS', 'ODP'];
const LIB_TOOLS_PROMISES = ['Keeps names, sizes and dates only, never what is inside your files', 'Stays on this PC', 'Usually takes 1 to 3 minutes'];

const L = {
  tab: 'all', sub: '', dir: '', sort: 'date', sortChosen: false, when: '', size: '', q: '', page: 0,
  view: store.get('vq.lib.view') === 'list' ? 'list' : 'grid',
  files: [], subs: null, total: 0, summary: null, presets: null, ready: null, built: '', live: null,
  gone: libGoneLoad(), shown: [], preview: null, selecting: false, chosen: new Map(), seq: 0, loaded: false,
  liveTimer: null, typing: null, heads: new Map(), error: '',
};

// ------------------------------------------------------------- clues ----

// The clues of a search text: each rule takes its first match out of the
// text and adds a chip; what is left are the search words.
function libParse(text) {
  let t = ' ' + String(text || '') + ' ';
  const out = { words: '', minMB: 0, days: 0, older: false, chips: [] };
  const take = (re, fn) => {
    const m = re.exec(t);
    if (!m) return;
    t = t.slice(0, m.index) + ' ' + t.slice(m.index + m[0].length);
    fn(m);
  };
  take(/\s(?:bigger|larger|over|above|more)(?:\s+than)?\s+(\d+(?:\.\d+)?)\s*(kb|mb|gb|tb)(?=\s)/i, (m) => {
    const unit = m[2].toLowerCase();
    const per = { kb: 1 / 1024, mb: 1, gb: 1024, tb: 1048576 }[unit];
    out.minMB = Math.max(1, Math.round(Number(m[1]) * per));
    out.chips.push({ label: 'Over ' + m[1] + ' ' + unit.toUpperCase(), text: m[0] });
  });
  take(/\s(?:not\s+opened\s+in\s+a\s+year|older\s+than\s+a\s+year|older\s+than\s+1\s+year|over\s+a\s+year\s+old)(?=\s)/i, (m) => {
    out.days = 365;
    out.older = true;
    out.chips.push({ label: 'Not opened in a year', text: m[0] });
  });
  take(/\s(?:in\s+the\s+)?(?:last|past)\s+(\d+)\s+days?(?=\s)/i, (m) => {
    out.days = Number(m[1]);
    out.older = false;
    out.chips.push({ label: 'Last ' + m[1] + ' days', text: m[0] });
  });
  take(/\s(?:in\s+the\s+)?(?:last|past|this)\s+(week|month|year)(?=\s)/i, (m) => {
    const p = m[1].toLowerCase();
    out.days = { week: 7, month: 30, year: 365 }[p];
    out.older = false;
    out.chips.push({ label: 'Last ' + { week: '7 days', month: '30 days', year: 'year' }[p], text: m[0] });
  });
  take(/\stoday(?=\s)/i, (m) => {
    out.days = 1;
    out.older = false;
    out.chips.push({ label: 'Today', text: m[0] });
  });
  out.words = t.replace(/\s+/g, ' ').trim();
  return out;
}

// The filters in force: chips, clues and the tab.
function libEff() {
  let days = 0, older = false, minMB = Number(L.size) || 0;
  if (L.when === 'recent') days = 30;
  else if (L.when === 'year') {
    const now = new Date();
    days = Math.max(1, Math.ceil((now - new Date(now.getFullYear(), 0, 1)) / 86400000));
  } else if (L.when === 'old') { days = 365; older = true; }
  const clue = libParse(L.q);
  if (clue.days) { days = clue.days; older = clue.older; }
  minMB = Math.max(minMB, clue.minMB);
  if (L.tab === 'large') minMB = Math.max(minMB, 100);
  if (L.tab === 'stale') { days = 365; older = true; }
  const cat = LIB_CATS.includes(L.tab) ? L.tab : 'all';
  return { days, older, minMB, cat, words: clue.words, chips: clue.chips };
}

// ------------------------------------------------------- removed set ----

function libGoneLoad() {
  try {
    const v = JSON.parse(store.get('vq.library.gone') || 'null');
    if (v && Array.isArray(v.items)) return { built: String(v.built || ''), items: v.items };
  } catch (_) { /* a damaged value counts as none */ }
  return { built: '', items: [] };
}

function libGoneSave() {
  if (!L.gone.items.length) {
    try { window.localStorage.removeItem('vq.library.gone'); } catch (_) { /* dropped */ }
    return;
  }
  store.set('vq.library.gone', JSON.stringify(L.gone));
}

const libGoneSet = () => new Set(L.gone.items.map((f) => f.path));

// Whether a removed file counts in the current list's total.
function libGonePasses(f, eff) {
  if (eff.cat !== 'all' && f.kind !== eff.cat) return false;
  if (eff.minMB > 0 && Number(f.size) < eff.minMB * 1048576) return false;
  if (eff.days > 0) {
    const cut = Date.now() / 1000 - eff.days * 86400;
    if (eff.older ? !(Number(f.mod) < cut) : !(Number(f.mod) >= cut)) return false;
  }
  const name = String(f.name || '').toLowerCase();
  return eff.words.toLowerCase().split(' ').filter(Boolean).map((w) => w.replace(/^\*/, '')).every((w) => !w || name.includes(w));
}

// ------------------------------------------------------------ helpers ----

function libDispExt(name) {
  const m = /\.([A-Za-z0-9]{1,5})$/.exec(String(name || ''));
  return m ? m[1].toUpperCase() : '';
}

const libFolderOf = (p) => String(p || '').replace(/[\\/][^\\/]*$/, '');
const libLastName = (p) => String(p || '').replace(/[\\/]+$/, '').split(/[\\/]/).pop() || String(p || '');
const libThumb = (f, size) => '/api/library/thumb?path=' + encodeURIComponent(f.path) + '&size=' + size;
const libFileURL = (f) => '/api/library/file?path=' + encodeURIComponent(f.path);
const libIsOther = () => LIB_OTHER_TABS.includes(L.tab);

function libLabel(tab) {
  for (const g of LIB_RAIL) for (const [id, label] of g) if (id === tab) return label;
  return 'All files';
}

function libCount(id) {
  const sum = L.summary || {};
  const pre = L.presets || {};
  let c = { count: 0, size: 0 };
  if (id === 'all') {
    for (const k of Object.keys(sum)) { c.count += Number(sum[k].count) || 0; c.size += Number(sum[k].size) || 0; }
  } else if (id === 'large' || id === 'stale') {
    c = { count: Number((pre[id] || {}).count) || 0, size: Number((pre[id] || {}).size) || 0 };
  } else if (id === 'screenshots') {
    const items = (S.reports.screenshots && S.reports.screenshots.items) || [];
    return { count: items.length, size: sumSize(items) };
  } else if (id === 'origins') {
    return null;
  } else {
    c = { count: Number((sum[id] || {}).count) || 0, size: Number((sum[id] || {}).size) || 0 };
  }
  const yearAgo = Date.now() / 1000 - 365 * 86400;
  for (const f of L.gone.items) {
    const hit = id === 'all' || f.kind === id || (id === 'large' && Number(f.size) >= 104857600) ||
      (id === 'stale' && Number(f.mod) > 0 && Number(f.mod) < yearAgo);
    if (hit) { c.count = Math.max(0, c.count - 1); c.size = Math.max(0, c.size - (Number(f.size) || 0)); }
  }
  return c;
}

// --------------------------------------------------------------- room ----

function libRoom() {
  if (S.libraryDir) { L.dir = S.libraryDir; L.tab = S.libraryTab || 'all'; L.sub = ''; L.page = 0; }
  else if (S.libraryTab) { L.tab = S.libraryTab; L.sub = ''; L.page = 0; }
  if (S.libraryQuery !== undefined && S.libraryQuery !== null && S.libraryQuery !== '') { L.q = String(S.libraryQuery); L.page = 0; }
  S.libraryDir = ''; S.libraryTab = ''; S.libraryQuery = '';
  if (!L.sortChosen) L.sort = libTabSort();
  header('Library', 'Every photo, video, song and document on this PC.',
    '<button class="btn" data-lib="refresh" title="Read the list again">' + icon('refresh') + 'Refresh</button>' +
    '<button class="btn" data-lib="update" title="Look through your drives again for new and changed files">' + icon('search') + 'Update index</button>');
  $('view').innerHTML = '<div class="libRoom" id="libRoom"></div>';
  libBind();
  libDraw();
  libLoad();
  libLiveWatch();
}

const libTabSort = () => (L.tab === 'large' ? 'size' : L.tab === 'stale' ? 'oldest' : 'date');

function libDraw() {
  const root = $('libRoom');
  if (!root) return;
  if (L.ready === false) return libNotReady(root);
  const docked = L.preview && window.innerWidth >= 1100;
  root.className = 'libRoom' + (docked ? ' docked' : '');
  root.innerHTML = '<nav class="libRail" id="libRail" aria-label="Library"></nav>' +
    '<div class="libMain"><div class="libSearch"><input type="search" id="libQ" placeholder="Search, e.g. invoice *.pdf bigger than 2 gb last month" aria-label="Search the Library" value="' + esc(L.q) + '"></div>' +
    '<div class="libChips" id="libChips"></div><div id="libBody"></div></div>' +
    '<aside class="libDock" id="libDock"' + (docked ? '' : ' hidden') + '></aside>';
  libPaintRail();
  libPaintMain();
  if (docked) libPaintPreview($('libDock'));
}

function libPaintRail() {
  const el = $('libRail');
  if (!el) return;
  const loaded = !!L.summary;
  let h = '';
  for (const group of LIB_RAIL) {
    h += '<div class="libGroup">';
    for (const [id, label, ic] of group) {
      const c = loaded ? libCount(id) : null;
      const preset = id === 'large' || id === 'stale';
      const fig = !loaded ? '<span class="ph"></span>' : c === null ? '' : preset
        ? '<small>' + fmtN(c.count) + ' \u00b7 ' + fmtB(c.size) + '</small>'
        : '<em>' + fmtN(c.count) + '</em>';
      h += '<button class="libRow' + (L.tab === id ? ' on' : '') + '" data-libtab="' + id + '"' + (L.tab === id ? ' aria-current="page"' : '') + '>' +
        icon(ic) + '<span>' + esc(label) + (preset ? fig : '') + '</span>' + (preset ? '' : fig) + '</button>';
    }
    h += '</div>';
  }
  if (L.built) h += '<p class="libFoot muted fine">Index updated ' + esc(ago(L.built)) + '</p>';
  el.innerHTML = h;
}

function libChipsHtml(eff) {
  if (L.tab === 'screenshots') return '<p class="muted">Screenshots and screen captures from Pictures, Desktop, Downloads and Documents, grouped by month.</p>';
  if (L.tab === 'origins') return '<p class="muted">The websites your downloads came from, read from the note Windows keeps with each file.</p>';
  let h = '';
  if (L.dir) h += '<button class="chip on" data-libdir>' + icon('folder') + 'In ' + esc(libLastName(L.dir)) + icon('x') + '</button>';
  for (const [v, label] of LIB_WHEN) h += '<button class="chip' + (L.when === v ? ' on' : '') + '" data-libwhen="' + v + '" aria-pressed="' + (L.when === v) + '">' + esc(label) + '</button>';
  for (const [v, label] of LIB_SIZE) h += '<button class="chip' + (L.size === v ? ' on' : '') + '" data-libsize="' + v + '" aria-pressed="' + (L.size === v) + '">' + esc(label) + '</button>';
  if (eff.chips.length) {
    h += '<span class="libClues" role="group" aria-label="Understood from your search">' +
      eff.chips.map((c, i) => '<button class="chip clue" data-libclue="' + i + '" title="Remove from the search">' + esc(c.label) + icon('x') + '</button>').join('') + '</span>';
  }
  return h;
}

function libPaintChips() {
  const el = $('libChips');
  if (el) el.innerHTML = libChipsHtml(libEff());
}

function libPaintMain() {
  libPaintChips();
  const body = $('libBody');
  if (!body) return;
  if (libIsOther()) {
    body.innerHTML = '<div id="libExt"></div>';
    let ok = false;
    try { ok = libExtRender(L.tab); } catch (_) { ok = false; }
    if (!ok) body.innerHTML = '<div class="card"><p>Not available in this version.</p></div>';
    return;
  }
  if (L.error) {
    body.innerHTML = '<div class="card"><h3>Could not load the Library</h3><p>' + esc(L.error) + '</p><button class="btn" data-lib="retry">Try again</button></div>';
    return;
  }
  if (!L.loaded) {
    body.innerHTML = '<div class="libGrid">' + '<div class="libTile ph"></div>'.repeat(12) + '</div>';
    return;
  }
  const eff = libEff();
  const gone = libGoneSet();
  L.shown = L.files.filter((f) => !gone.has(f.path));
  const goneHere = L.gone.items.filter((f) => libGonePasses(f, eff)).length;
  const total = Math.max(0, L.total - goneHere);
  const label = libLabel(L.tab);
  const searching = !!eff.words;
  let title = esc(label);
  if (searching) title = esc(L.tab === 'all' ? 'Results' : label) + ' for \u201c' + esc(eff.words) + '\u201d';
  const filtered = searching || eff.chips.length || L.when || L.size || L.dir || L.sub || L.tab === 'large' || L.tab === 'stale';
  const first = L.page * LIB_PAGE + 1;
  let line = total ? 'Showing ' + fmtN(first) + '\u2013' + fmtN(first + L.shown.length - 1) + ' of ' + fmtN(total) : '0 files';
  if (total && !filtered && L.tab !== 'large' && L.tab !== 'stale') line += ' \u00b7 ' + fmtB(libCount(L.tab).size);
  let h = '<div class="libTitle"><h2>' + title + (L.live && L.live.on ? ' <span class="badge live" title="New, changed and deleted files show up here within seconds">Live</span>' : '') + '</h2>' +
    '<p class="muted" id="libLine">' + line + (searching && L.tab !== 'all' ? ' \u00b7 <button class="link" data-lib="searchall">Search all files</button>' : '') + '</p></div>';
  if (L.gone.items.length) {
    h += '<div class="banner">' + icon('info') + '<span>Removed files are hidden here until the file index is updated.</span> <button class="link" data-lib="update">Update the file index</button></div>';
  }
  const subs = Array.isArray(L.subs) ? L.subs : [];
  if (LIB_CATS.includes(L.tab) && (subs.length >= 2 || L.sub)) {
    const c = libCount(L.tab);
    h += '<div class="libSubs" role="group" aria-label="Kinds">' +
      '<button class="chip' + (!L.sub ? ' on' : '') + '" data-libsub="">All ' + esc(label.toLowerCase()) + ' <em>' + fmtN(c.count) + '</em></button>' +
      subs.map((s) => '<button class="chip' + (L.sub === s.id ? ' on' : '') + '" data-libsub="' + esc(s.id) + '">' + esc(s.label) + ' <em>' + fmtN(s.count) + '</em></button>').join('') + '</div>';
  }
  h += '<div class="libTools"><select id="libSort" aria-label="Sort">' + LIB_SORTS.map(([v, l]) => '<option value="' + v + '"' + (L.sort === v ? ' selected' : '') + '>' + l + '</option>').join('') + '</select>' +
    '<button class="btn' + (L.view === 'grid' ? ' on' : '') + '" data-libview="grid" aria-pressed="' + (L.view === 'grid') + '" title="Grid">' + icon('grid') + '</button>' +
    '<button class="btn' + (L.view === 'list' ? ' on' : '') + '" data-libview="list" aria-pressed="' + (L.view === 'list') + '" title="List">' + icon('list') + '</button>' +
    '<button class="btn" data-lib="select">' + (L.selecting ? 'Done' : 'Select') + '</button></div>';
  if (L.selecting) h += libSelBar();
  if (!L.shown.length) {
    h += libEmpty(eff, filtered);
  } else if (L.view === 'list') {
    h += '<div class="libList" role="table"><div class="libLh" role="row"><span></span><span>Name</span><span>Folder</span><span>Size</span><span>Modified</span></div>' +
      L.shown.map((f, i) => libRowHtml(f, i)).join('') + '</div>';
  } else {
    h += '<div class="libGrid">' + L.shown.map((f, i) => libTileHtml(f, i)).join('') + '</div>';
  }
  const pages = Math.ceil(total / LIB_PAGE);
  if (pages > 1) {
    h += '<div class="libPager"><button class="btn" data-libpage="' + (L.page - 1) + '"' + (L.page <= 0 ? ' disabled' : '') + '>Previous</button>' +
      '<span>Page ' + fmtN(L.page + 1) + ' of ' + fmtN(pages) + '</span>' +
      '<button class="btn" data-libpage="' + (L.page + 1) + '"' + (L.page >= pages - 1 ? ' disabled' : '') + '>Next</button></div>';
  }
  body.innerHTML = h;
  libWirePictures(body);
}

// Asks every record with a libraryTab hook to draw tab into #libExt: true
// when one of them did. Each answers only for its own tab, and learns from
// the others' that its own is not shown.
function libExtRender(tab) {
  let drawn = false;
  for (const f of FEATURES.values()) if (f.libraryTab && f.libraryTab(tab) === true) drawn = true;
  return drawn;
}

function libEmpty(eff, filtered) {
  const label = libLabel(L.tab);
  const what = L.tab === 'all' ? 'files' : label.toLowerCase();
  if (filtered && (eff.words || eff.chips.length || L.when || L.size || L.dir || L.sub)) {
    const line = eff.words ? 'No ' + esc(what) + ' match \u201c' + esc(eff.words) + '\u201d with these filters.' : 'No ' + esc(what) + ' match these filters.';
    return '<div class="card empty"><h3>Nothing matches</h3><p>' + line + '</p><button class="btn" data-lib="clear">Clear search and filters</button></div>';
  }
  const none = L.tab === 'all' ? 'files' : L.tab === 'large' ? 'large files' : L.tab === 'stale' ? 'files this old' : label.toLowerCase();
  const why = L.tab === 'large' ? 'Nothing here is 100 MB or bigger.' : L.tab === 'stale' ? 'Everything has been touched in the last year.' : 'Files of this kind show up here once the file index is up to date.';
  return '<div class="card empty"><h3>No ' + esc(none) + ' on this PC</h3><p>' + why + '</p></div>';
}

function libSelBar() {
  const n = L.chosen.size;
  const size = [...L.chosen.values()].reduce((a, f) => a + (Number(f.size) || 0), 0);
  return '<div class="libSel"><button class="link" data-lib="selall">Select all on this page</button><span id="libSelText">' +
    (n ? fmtN(n) + ' selected \u00b7 ' + fmtB(size) : 'Nothing selected') + '</span>' +
    '<button class="btn danger" data-lib="remove"' + (n ? '' : ' disabled') + '>Remove\u2026</button></div>';
}

function libPicture(f, size) {
  const ext = libDispExt(f.name);
  const badge = ext && f.kind !== 'image' ? '<span class="extBadge">' + esc(ext) + '</span>' : '';
  if (size >= 160 && LIB_TEXT.includes(ext)) return '<div class="libPic text" data-libhead="' + esc(f.path) + '"><pre></pre>' + badge + '</div>';
  return '<div class="libPic" data-kind="' + esc(f.kind) + '" data-ext="' + esc(ext) + '" data-size="' + size + '"><img loading="lazy" alt="" src="' + esc(libThumb(f, size)) + '">' + badge + '</div>';
}

function libTileHtml(f, i) {
  const on = L.chosen.has(f.path);
  return '<button class="libTile' + (on ? ' chosen' : '') + '" data-libfile="' + i + '" title="' + esc(f.path) + '">' +
    (L.selecting ? '<span class="libCheck" aria-hidden="true">' + (on ? icon('check') : '') + '</span>' : '') +
    libPicture(f, 256) + '<b>' + esc(f.name) + '</b>' + libTileFolder(f) + '<small>' + fmtB(f.size) + ' \u00b7 ' + esc(fmtDate(f.mod)) + '</small></button>';
}

// Files of one name in two folders are told apart by their folder's name;
// its whole path is the tooltip.
function libTileFolder(f) {
  const folder = libFolderOf(f.path);
  return '<span class="libDir" title="' + esc(folder) + '">' + icon('folder') + esc(libLastName(folder)) + '</span>';
}

function libRowHtml(f, i) {
  const on = L.chosen.has(f.path);
  return '<button class="libLr' + (on ? ' chosen' : '') + '" data-libfile="' + i + '" role="row">' +
    (L.selecting ? '<span class="libCheck" aria-hidden="true">' + (on ? icon('check') : '') + '</span>' : '') +
    libPicture(f, 64) + '<b>' + esc(f.name) + '</b>' + midPath(libFolderOf(f.path)) + '<span>' + fmtB(f.size) + '</span><span>' + esc(fmtDate(f.mod)) + '</span></button>';
}

// Pictures that fail, or come back empty, show the kind's icon; an Office
// document in a large tile shows its first lines instead.
function libWirePictures(root) {
  root.querySelectorAll('.libPic img').forEach((img) => {
    const box = img.parentElement;
    const fail = () => {
      const ext = box.dataset.ext;
      const tile = box.closest('[data-libfile]');
      const f = tile && L.shown[Number(tile.dataset.libfile)];
      if (f && Number(box.dataset.size) >= 160 && LIB_OFFICE.includes(ext)) {
        box.className = 'libPic text';
        box.dataset.libhead = f.path;
        box.innerHTML = '<pre></pre><span class="extBadge">' + esc(ext) + '</span>';
        libWatchHead(box);
        return;
      }
      img.replaceWith(document.createRange().createContextualFragment(icon(LIB_KIND_ICON[box.dataset.kind] || 'file', 'kindIc')));
    };
    img.addEventListener('error', fail);
    img.addEventListener('load', () => {
      if (!img.naturalWidth) return fail();
      const picture = box.dataset.kind === 'image' || box.dataset.kind === 'video';
      if (!picture && img.naturalWidth === img.naturalHeight) box.classList.add('whole');
    });
  });
  root.querySelectorAll('[data-libhead]').forEach(libWatchHead);
}

let libSeen = null;
function libWatchHead(box) {
  if (!('IntersectionObserver' in window)) return libFillHead(box);
  if (!libSeen) {
    libSeen = new IntersectionObserver((entries) => {
      for (const e of entries) {
        if (!e.isIntersecting) continue;
        libSeen.unobserve(e.target);
        libFillHead(e.target);
      }
    }, { rootMargin: '300px' });
  }
  libSeen.observe(box);
}

async function libHead(path) {
  if (L.heads.has(path)) return L.heads.get(path);
  const r = await fetch(libFileURL({ path }) + '&head=1', { credentials: 'same-origin' });
  const text = r.ok ? await r.text() : '';
  const lines = text.replace(/\ufffd/g, '').split(/\r?\n/).slice(0, 16).map((l) => l.slice(0, 80)).join('\n');
  if (L.heads.size >= 600) L.heads.clear();
  L.heads.set(path, lines);
  return lines;
}

async function libFillHead(box) {
  try {
    const lines = await libHead(box.dataset.libhead);
    const pre = box.querySelector('pre');
    if (pre) pre.textContent = lines;
  } catch (_) { /* the tile keeps its badge */ }
}

// -------------------------------------------------------------- loading ----

async function libLoad() {
  const seq = ++L.seq;
  const eff = libEff();
  const other = libIsOther();
  const p = new URLSearchParams({
    cat: other ? 'all' : eff.cat, sub: other || eff.cat === 'all' ? '' : L.sub, dir: other ? '' : L.dir,
    sort: other ? '' : L.sort, page: other ? 0 : L.page, days: other ? 0 : eff.days, older: !other && eff.older ? 1 : 0,
    minMB: other ? 0 : eff.minMB, q: other ? '' : eff.words,
  });
  let r;
  try {
    r = await api('/api/library?' + p.toString());
  } catch (e) {
    if (seq !== L.seq || S.room !== 'library' || e.silent) return;
    L.error = e.message || String(e);
    libPaintMain();
    return;
  }
  if (L.gone.items.length && L.gone.built && r.built && r.built !== L.gone.built) {
    L.gone = { built: '', items: [] };
    libGoneSave();
  }
  if (seq !== L.seq || S.room !== 'library') return;
  L.error = '';
  const wasReady = L.ready;
  L.summary = r.summary || null;
  L.presets = r.presets || null;
  L.built = r.built || '';
  L.live = r.live || null;
  L.ready = !!r.ready;
  if (!L.ready) {
    if (wasReady !== false) libDraw();
    return;
  }
  if (!other) {
    L.files = r.items || [];
    L.total = Number(r.total) || 0;
    L.page = Number(r.page) || 0;
    L.subs = r.subs;
  }
  L.loaded = true;
  if (wasReady === false) return libDraw();
  libPaintRail();
  libPaintMain();
}

// Every 5 s while the room is open, the page visible and the index kept
// current live: when the index saw a change since the last listing, the
// list is read again (only on the first page, outside selection and the
// other features' tabs).
function libLiveWatch() {
  clearInterval(L.liveTimer);
  L.liveTimer = setInterval(async () => {
    if (S.room !== 'library') { clearInterval(L.liveTimer); L.liveTimer = null; return; }
    if (document.hidden || !L.live || !L.live.on || L.selecting || L.page !== 0 || libIsOther()) return;
    try {
      const r = await api('/api/library/live');
      const last = r && r.last;
      if (last && last !== L.live.last) libLoad();
    } catch (_) { /* the next check tries again */ }
  }, 5000);
}

function libReset(keepQuery) {
  L.page = 0;
  L.chosen.clear();
  if (!keepQuery) L.q = '';
}

function libShowTab(tab) {
  L.tab = tab;
  L.sub = '';
  libReset(true);
  if (!L.sortChosen) L.sort = libTabSort();
  libDraw();
  libLoad();
}

// ---------------------------------------------------------------- events ----

function libBind() {
  onView('click', (ev) => {
    const t = ev.target instanceof Element ? ev.target : null;
    if (!t) return;
    const a = t.closest('[data-lib]');
    if (a) return libAction(a.dataset.lib);
    const tab = t.closest('[data-libtab]');
    if (tab) return libShowTab(tab.dataset.libtab);
    if (t.closest('[data-libdir]')) { L.dir = ''; libReset(true); libLoad(); return; }
    const w = t.closest('[data-libwhen]');
    if (w) { L.when = L.when === w.dataset.libwhen ? '' : w.dataset.libwhen; libReset(true); libLoad(); libPaintChips(); return; }
    const sz = t.closest('[data-libsize]');
    if (sz) { L.size = L.size === sz.dataset.libsize ? '' : sz.dataset.libsize; libReset(true); libLoad(); libPaintChips(); return; }
    const clue = t.closest('[data-libclue]');
    if (clue) {
      const c = libParse(L.q).chips[Number(clue.dataset.libclue)];
      if (c) {
        L.q = (' ' + L.q + ' ').replace(c.text, ' ').replace(/\s+/g, ' ').trim();
        const q = $('libQ');
        if (q) q.value = L.q;
      }
      libReset(true);
      libPaintChips();
      libLoad();
      return;
    }
    const sub = t.closest('[data-libsub]');
    if (sub) { L.sub = L.sub === sub.dataset.libsub ? '' : sub.dataset.libsub; libReset(true); libLoad(); return; }
    const v = t.closest('[data-libview]');
    if (v) { L.view = v.dataset.libview; store.set('vq.lib.view', L.view); libPaintMain(); return; }
    const pg = t.closest('[data-libpage]');
    if (pg) { L.page = Math.max(0, Number(pg.dataset.libpage)); L.chosen.clear(); $('main').scrollTop = 0; libLoad(); return; }
    const tile = t.closest('[data-libfile]');
    if (tile) {
      const f = L.shown[Number(tile.dataset.libfile)];
      if (!f) return;
      if (L.selecting) {
        if (L.chosen.has(f.path)) L.chosen.delete(f.path); else L.chosen.set(f.path, f);
        libPaintMain();
        return;
      }
      libShowPreview(f);
    }
  });
  onView('change', (ev) => {
    if (ev.target && ev.target.id === 'libSort') { L.sort = ev.target.value; L.sortChosen = true; libReset(true); libLoad(); }
  });
  onView('input', (ev) => {
    if (!ev.target || ev.target.id !== 'libQ') return;
    clearTimeout(L.typing);
    L.typing = setTimeout(() => {
      L.q = ev.target.value;
      if (libIsOther()) { L.tab = 'all'; libReset(true); libDraw(); const q = $('libQ'); if (q) { q.focus(); q.setSelectionRange(q.value.length, q.value.length); } }
      libReset(true);
      libPaintChips();
      libLoad();
    }, 250);
  });
}

async function libAction(what) {
  switch (what) {
    case 'refresh': case 'retry': L.error = ''; libLoad(); break;
    case 'update': libBuild(); break;
    case 'searchall': L.tab = 'all'; L.sub = ''; libReset(true); libDraw(); libLoad(); break;
    case 'clear': L.q = ''; L.when = ''; L.size = ''; L.dir = ''; L.sub = ''; libReset(false); libDraw(); libLoad(); break;
    case 'select': L.selecting = !L.selecting; L.chosen.clear(); libPaintMain(); break;
    case 'selall': for (const f of L.shown) L.chosen.set(f.path, f); libPaintMain(); break;
    case 'remove': libRemoveDialog([...L.chosen.values()]); break;
    default: break;
  }
}

function libBuildingJob() {
  for (const v of S.jobs.values()) if (v && v.state === 'running' && v.kind === 'search-index') return v;
  return null;
}

async function libBuild() {
  const end = await buildIndex({
    title: 'Indexing your files', fail: 'Could not update the file index', quiet: true,
    started: () => { if (L.ready === false) libDraw(); },
  });
  if (end && S.room === 'library') { L.loaded = false; libDraw(); libLoad(); }
}

function libNotReady(root) {
  root.className = 'libRoom';
  const job = libBuildingJob();
  if (job) {
    root.innerHTML = '<div class="card libBuild"><h2>Build the file index once</h2><p class="libBuildLine">' + esc(indexingLabel(job)) +
      '</p><p class="muted">This takes a few minutes on a large drive. You can leave this page; the Library fills in when it is ready.</p></div>' +
      '<div class="libGrid">' + '<div class="libTile ph"></div>'.repeat(8) + '</div>';
    libWaitBuild(job.id);
    return;
  }
  root.innerHTML = '<div class="card libBuild"><h2>Build the file index once</h2><p>The Library and its search read a list of your files. After that, everything is instant.</p>' +
    points(LIB_TOOLS_PROMISES.map(esc)) + '<button class="btn primary" data-lib="update">Build the index</button></div>';
}

let libWaiting = '';
async function libWaitBuild(id) {
  if (libWaiting === id) return;
  libWaiting = id;
  while (S.jobs.has(id) && S.room === 'library') {
    // The build's own progress line, kept current as the job is polled.
    const line = document.querySelector('#view .libBuildLine');
    const job = S.jobs.get(id);
    if (line && job) line.textContent = indexingLabel(job);
    await sleep(500);
  }
  libWaiting = '';
  if (S.room === 'library') { L.ready = null; libDraw(); libLoad(); }
}

// --------------------------------------------------------------- preview ----

function libShowPreview(f) {
  L.preview = f;
  if (window.innerWidth >= 1100 && $('libDock')) {
    libDraw();
    return;
  }
  const sheet = modal('<div class="libPrev sheetBody"></div>', 'libSheet');
  libPaintPreview(sheet.querySelector('.libPrev'), true);
}

function libPaintPreview(el, inSheet) {
  const f = L.preview;
  if (!el || !f) return;
  const ext = libDispExt(f.name).toLowerCase();
  let media;
  if (LIB_PLAY_VIDEO.includes(ext)) media = '<video controls preload="metadata" src="' + esc(libFileURL(f)) + '"></video>';
  else if (ext === 'pdf') media = '<iframe class="libPdf" title="' + esc(f.name) + '" src="' + esc(libFileURL(f)) + '#toolbar=0&view=FitH"></iframe>';
  else if (LIB_PLAY_AUDIO.includes(ext)) media = libPicture(f, 512) + '<audio controls preload="metadata" src="' + esc(libFileURL(f)) + '"></audio>';
  else media = libPicture(f, 512);
  const folder = libFolderOf(f.path);
  const i = L.shown.findIndex((x) => x.path === f.path);
  let h = '<div class="libPrevHead">' + (inSheet ? '' : '<button class="btn" data-libprev="close" title="Close">' + icon('x') + '</button>') + '</div>' +
    '<div class="libMedia">' + media + '</div><h3>' + esc(f.name) + '</h3>' +
    '<p class="muted">' + esc(LIB_KIND[f.kind] || 'File') + (ext ? ' \u00b7 ' + esc(ext.toUpperCase()) : '') + ' \u00b7 ' + fmtB(f.size) + ' \u00b7 ' + esc(fmtDate(f.mod)) + '</p>' +
    '<p>' + midPath(folder) + (folder && L.dir !== folder ? ' <button class="link" data-libprev="folder">Only files in this folder</button>' : '') + '</p>' +
    '<div class="libActs">' + (f.open ? '<button class="btn primary" data-libprev="open">Open</button>' : '') +
    '<button class="btn" data-libprev="reveal">Show in folder</button><button class="btn danger" data-libprev="remove">Remove\u2026</button></div>';
  if (!inSheet && i >= 0) {
    h += '<div class="libNav"><button class="btn" data-libprev="prev"' + (i <= 0 ? ' disabled' : '') + '>' + icon('chevl') + '</button><span>' +
      fmtN(i + 1) + ' of ' + fmtN(L.shown.length) + ' on this page</span><button class="btn" data-libprev="next"' + (i >= L.shown.length - 1 ? ' disabled' : '') + '>' + icon('chevr') + '</button></div>';
  }
  el.innerHTML = h;
  el.hidden = false;
  const acts = el.querySelector('.libActs');
  for (const other of FEATURES.values()) {
    if (!other.libraryPreview) continue;
    try { other.libraryPreview(f, acts); } catch (_) { /* another feature's buttons failed */ }
  }
  libWirePictures(el);
  el.onclick = (ev) => {
    const b = ev.target instanceof Element && ev.target.closest('[data-libprev]');
    if (!b) return;
    const what = b.dataset.libprev;
    if (what === 'close') { L.preview = null; libDraw(); }
    else if (what === 'open') api('/api/library/open', { path: f.path }).catch(failed('Could not open the file'));
    else if (what === 'reveal') api('/api/open', { path: f.path, reveal: true }).catch(failed('Could not show the file'));
    else if (what === 'remove') { if (inSheet) closeModal(); libRemoveDialog([f]); }
    else if (what === 'folder') {
      if (inSheet) closeModal();
      L.dir = folder; L.preview = null; libReset(true);
      if (libIsOther()) L.tab = 'all';
      libDraw(); libLoad();
    } else if (what === 'prev' || what === 'next') {
      const n = L.shown[i + (what === 'prev' ? -1 : 1)];
      if (n) { L.preview = n; libPaintPreview(el); }
    }
  };
}

document.addEventListener('keydown', (ev) => {
  if (S.room !== 'library') return;
  const inBox = ev.target && ev.target.id === 'libQ';
  if (ev.key === 'Escape' && inBox && ev.target.value) { ev.target.value = ''; L.q = ''; libReset(true); libPaintChips(); libLoad(); return; }
  if (ev.key === 'Escape' && L.preview && $('libDock') && !$('libDock').hidden && $('modal').hidden) { L.preview = null; libDraw(); return; }
  if (ev.key === '/' && !inBox && !(ev.target instanceof HTMLInputElement) && !(ev.target instanceof HTMLTextAreaElement)) {
    const q = $('libQ');
    if (q) { ev.preventDefault(); q.focus(); }
  }
});

let libWide = window.innerWidth >= 1100;
window.addEventListener('resize', () => {
  const wide = window.innerWidth >= 1100;
  if (wide === libWide) return;
  libWide = wide;
  if (S.room !== 'library' || !L.preview) return;
  if (!wide) { libDraw(); libShowPreview(L.preview); } else { closeModal(); libDraw(); }
});

// --------------------------------------------------------------- removal ----

function libRemoveDialog(files) {
  if (!files.length) return;
  const total = files.reduce((a, f) => a + (Number(f.size) || 0), 0);
  const st = S.state && S.state.settings;
  const toBin = !(st && st.defaultRecycle === false);
  const one = files.length === 1;
  const sheet = modal('<div class="sheetHead"><h2>Remove ' + plural(files.length, 'file', 'files') + '</h2><p class="muted">' + fmtB(total) + '</p></div>' +
    '<div class="sheetBody"><div class="label" id="libModeLabel">What happens to ' + (one ? 'this file' : 'these files') + '</div>' +
    '<div class="radios" role="radiogroup" aria-labelledby="libModeLabel">' +
    radioCard('mode', 'recycle', 'Move to Recycle Bin', 'You can restore ' + (one ? 'it' : 'them') + ' later. Files too big for the bin, or on USB and network drives, are left in place.', toBin) +
    permanentCard('mode', !toBin) + '</div>' +
    pathList(files) + '</div>' +
    '<div class="sheetFoot"><span class="muted fine">' + icon('shield') + 'Every path is checked again right before anything is touched.</span>' +
    '<button class="btn" id="sheetCancel">Cancel</button><button class="btn danger" id="sheetOk">Remove</button></div>');
  sheet.querySelector('#sheetCancel').addEventListener('click', closeModal);
  sheet.querySelector('#sheetOk').addEventListener('click', () => {
    const mode = (sheet.querySelector('input[name="mode"]:checked') || {}).value === 'permanent' ? 'permanent' : 'recycle';
    closeModal();
    libRemove(files, mode);
  });
}

async function libRemove(files, mode) {
  const end = await startJob('/api/library/delete', { paths: files.map((f) => f.path), mode },
    { kind: 'action:library:delete', title: 'Library: remove ' + plural(files.length, 'file', 'files'), fail: 'Could not remove the files' });
  if (!end) return;
  const res = end.result || {};
  // Only what the removal names as done is hidden; a file that failed stays.
  const removed = new Set(res.paths || []);
  const known = libGoneSet();
  const joined = files.filter((f) => removed.has(f.path) && !known.has(f.path));
  if (joined.length) {
    L.gone.built = L.built;
    for (const f of joined) L.gone.items.push({ path: f.path, name: f.name, size: f.size, mod: f.mod, kind: f.kind, ext: f.ext || '' });
    libGoneSave();
  }
  if (L.preview && removed.has(L.preview.path)) L.preview = null;
  showResult(end.result, Object.assign({}, end.view, { title: 'Remove files' }));
  L.selecting = false;
  L.chosen.clear();
  if (S.room === 'library') { libDraw(); libLoad(); }
}
