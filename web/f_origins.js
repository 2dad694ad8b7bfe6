'use strict';
// Download origins: the Library's "Downloaded from" tab. The files of
// Downloads, Desktop and Documents grouped by the website their download note
// names, largest first, from "/api/origins"; ticked files are removed through
// the Library's removal job ("/api/library/delete"). Offers libraryTab: the
// Library asks it for every tab a feature draws, with an element #libExt in
// place; it draws "origins" and notes that any other tab is not its own.
feature({ id: 'origins', title: 'Downloaded from', icon: 'globe', libraryTab: ogLibraryTab });

const OG_KINDS = { app: 'Installer', image: 'Picture', video: 'Video', audio: 'Audio', doc: 'Document', archive: 'Archive', code: 'Code' };
const OG_LISTED = 60;

// The last reply (or error), the request in flight, the ticked files by path
// and the hosts whose panels are open; the selection and the open panels
// survive redraws and new replies.
const OG = { data: null, err: null, loading: null, sel: new Map(), open: new Set(), shown: false };

const ogKind = (k) => OG_KINDS[k] || 'File';

// The host's first letter or digit in capitals.
function ogLetter(host) {
  const m = /[a-z0-9]/i.exec(String(host));
  return m ? m[0].toUpperCase() : '?';
}

function ogBadge(host) {
  return '<span class="ogBadge" aria-hidden="true" style="background:hsl(' + hashHue(host) + ' 55% 45%)">' + esc(ogLetter(host)) + '</span>';
}

// Keeps only ticked paths that the reply still lists, with their records.
function ogPrune() {
  const listed = new Map();
  for (const s of (OG.data && OG.data.sites) || []) for (const f of s.files || []) listed.set(f.path, f);
  for (const p of [...OG.sel.keys()]) {
    if (listed.has(p)) OG.sel.set(p, listed.get(p));
    else OG.sel.delete(p);
  }
}

function ogLoad(refresh) {
  if (OG.loading) return OG.loading;
  OG.loading = api('/api/origins' + (refresh ? '?refresh=1' : ''))
    .then((d) => { OG.data = d; OG.err = null; ogPrune(); })
    .catch((e) => { if (!e.silent) OG.err = e; })
    .finally(() => { OG.loading = null; ogDraw(); });
  return OG.loading;
}

function ogSkeleton() {
  const row = '<div class="ogRow ph"><span class="ogBadge"></span><span class="grow"></span></div>';
  return '<div class="card ogList" aria-busy="true"><span class="sr" role="status">Reading download notes\u2026</span>' + row.repeat(4) + '</div>';
}

function ogCard(title, text, button, attr) {
  return '<div class="card"><h3>' + title + '</h3><p>' + text + '</p>' +
    (button ? '<button class="btn primary" ' + attr + '>' + button + '</button>' : '') + '</div>';
}

function ogSummary(d) {
  const total = d.sites.reduce((a, s) => a + (Number(s.size) || 0), 0);
  const head = d.sites.length
    ? '<h3>' + plural(d.sites.length, 'website', 'websites') + ' \u00b7 ' + fmtB(total) + '</h3><p class="muted">of downloads, grouped by where they came from</p>'
    : '<h3>No downloads from a known website</h3>';
  return '<div class="card ogSum"><div class="grow">' + head + '</div><button class="btn" data-ogbuild>' + icon('refresh') + 'Rebuild index</button></div>';
}

function ogSelBar() {
  const n = OG.sel.size;
  const size = [...OG.sel.values()].reduce((a, f) => a + (Number(f.size) || 0), 0);
  const text = n ? plural(n, 'file', 'files') + ' selected \u00b7 ' + fmtB(size) : 'Tick files to remove them. Nothing is removed until you confirm.';
  return '<div class="card ogSel"><span class="grow" role="status">' + text + '</span>' +
    '<button class="btn danger" data-ogremove' + (n ? '' : ' disabled') + '>Remove selected\u2026</button></div>';
}

function ogFileRow(f) {
  return '<label class="ogFile"><input type="checkbox" data-ogfile="' + esc(f.path) + '"' + (OG.sel.has(f.path) ? ' checked' : '') + '>' +
    '<span class="ogName" title="' + esc(f.path) + '">' + esc(f.name) + '</span><span class="tag ogKind">' + ogKind(f.kind) + '</span>' +
    '<span class="rowSize">' + fmtB(f.size) + '</span><span class="ogDate muted">' + fmtDate(f.mod) + '</span></label>';
}

function ogPanel(s) {
  const files = s.files || [];
  const all = files.length > 0 && files.every((f) => OG.sel.has(f.path));
  let h = '<div class="ogPanel">';
  if (s.flag === 'installers') h += '<p class="note">Remove the installers you don\u2019t recognise. Ones you still use can stay.</p>';
  h += files.map(ogFileRow).join('');
  if (s.more) h += '<p class="note">' + plural(s.more, 'smaller file', 'smaller files') + ' not listed here.</p>';
  h += '<button class="btn sm" data-ogall="' + esc(s.host) + '">' + (all ? 'Clear selection' : 'Select all from this site') + '</button>';
  return h + '</div>';
}

function ogSiteRow(s, max) {
  const open = OG.open.has(s.host);
  const pct = Math.max(3, max > 0 ? (Number(s.size) || 0) / max * 100 : 0);
  return '<div class="ogSite"><button class="ogRow" data-oghost="' + esc(s.host) + '" aria-expanded="' + open + '">' + ogBadge(s.host) +
    '<span class="ogHost"><b>' + esc(s.host) + '</b><small class="muted">' + plural(s.count, 'file', 'files') + '</small>' +
    (s.flag === 'installers' ? '<span class="tag risk-review">Contains installers</span>' : '') + '</span>' +
    '<span class="bar ogBar"><i style="width:' + pct.toFixed(1) + '%"></i></span><span class="rowSize">' + fmtB(s.size) + '</span>' +
    icon(open ? 'chevu' : 'chev') + '</button>' + (open ? ogPanel(s) : '') + '</div>';
}

function ogUnknownRow(u) {
  return '<div class="ogSite"><div class="ogRow"><span class="ogBadge ogNone" aria-hidden="true">?</span>' +
    '<span class="ogHost"><b>Other websites</b><small class="muted">' + plural(u.count, 'file', 'files') + ' \u00b7 the download note has no website</small></span>' +
    '<span class="rowSize">' + fmtB(u.size) + '</span></div></div>';
}

function ogHtml() {
  const d = OG.data;
  if (!d && OG.err) return '';
  if (!d) return ogSkeleton();
  if (!d.ready) {
    return ogCard('Build the file index first',
      'Velmarind reads the names of your files and the download note Windows keeps for each one. It never opens the files themselves.',
      'Build the file index', 'data-ogbuild');
  }
  const unknown = d.unknown || { count: 0, size: 0 };
  if (!d.sites.length && !unknown.count) {
    return ogCard('No downloads with a website yet',
      'No files in Downloads, Desktop or Documents have a download note. Some apps do not keep one, so those files will not show here.',
      'Rebuild the file index', 'data-ogbuild');
  }
  const max = d.sites.reduce((a, s) => Math.max(a, Number(s.size) || 0), 0);
  return ogSummary(d) + ogSelBar() + '<div class="card ogList">' + d.sites.map((s) => ogSiteRow(s, max)).join('') +
    (unknown.count ? ogUnknownRow(unknown) : '') + '</div>';
}

// Draws the tab into the Library's #libExt while the tab is shown.
function ogDraw() {
  const el = document.getElementById('libExt');
  if (!el || !OG.shown || S.room !== 'library') return;
  let h = ogHtml();
  if (OG.err) {
    h = '<div class="card"><h3>Could not read downloads</h3><p>' + esc(OG.err.message || String(OG.err)) + '</p>' +
      '<button class="btn" data-ogretry>Try again</button></div>' + (OG.data ? h : '');
  }
  el.innerHTML = h;
  ogBind(el);
}

function ogBind(el) {
  el.querySelectorAll('[data-ogretry]').forEach((b) => b.addEventListener('click', () => { OG.err = null; ogDraw(); ogLoad(true); }));
  el.querySelectorAll('[data-ogbuild]').forEach((b) => b.addEventListener('click', ogBuild));
  el.querySelectorAll('[data-oghost]').forEach((b) => b.addEventListener('click', () => {
    const host = b.dataset.oghost;
    if (OG.open.has(host)) OG.open.delete(host);
    else OG.open.add(host);
    ogDraw();
  }));
  el.querySelectorAll('[data-ogfile]').forEach((cb) => cb.addEventListener('change', () => {
    const f = ogFind(cb.dataset.ogfile);
    if (cb.checked && f) OG.sel.set(f.path, f);
    else OG.sel.delete(cb.dataset.ogfile);
    ogDraw();
  }));
  el.querySelectorAll('[data-ogall]').forEach((b) => b.addEventListener('click', () => {
    const s = ((OG.data && OG.data.sites) || []).find((x) => x.host === b.dataset.ogall);
    const files = (s && s.files) || [];
    const all = files.length > 0 && files.every((f) => OG.sel.has(f.path));
    for (const f of files) {
      if (all) OG.sel.delete(f.path);
      else OG.sel.set(f.path, f);
    }
    ogDraw();
  }));
  el.querySelectorAll('[data-ogremove]').forEach((b) => b.addEventListener('click', ogConfirm));
}

function ogFind(path) {
  for (const s of (OG.data && OG.data.sites) || []) for (const f of s.files || []) if (f.path === path) return f;
  return null;
}

async function ogBuild() {
  await buildIndex();
  OG.data = null;
  ogDraw();
  await ogLoad(false);
}

function ogConfirm() {
  const files = [...OG.sel.values()];
  if (!files.length) return;
  const total = files.reduce((a, f) => a + (Number(f.size) || 0), 0);
  const title = 'Remove ' + plural(files.length, 'file', 'files');
  const st = S.state && S.state.settings;
  const toBin = !(st && st.defaultRecycle === false);
  let list = files.slice(0, OG_LISTED).map((f) => '<div class="pl"><span class="mono">\u200e' + esc(f.path) + '</span><span>' + fmtB(f.size) + '</span></div>').join('');
  if (files.length > OG_LISTED) list += '<div class="pl muted">and ' + fmtN(files.length - OG_LISTED) + ' more</div>';
  const sheet = modal('<div class="sheetHead"><h2>' + esc(title) + '</h2><p class="muted">' + fmtB(total) + '</p></div>' +
    '<div class="sheetBody"><div class="radios" role="radiogroup" aria-label="What happens to these files">' +
    radioCard('ogmode', 'recycle', 'Move to Recycle Bin', 'You can restore ' + (files.length === 1 ? 'it' : 'them') + ' later.', toBin) +
    permanentCard('ogmode', !toBin) + '</div>' +
    '<div class="pathList">' + list + '</div></div>' +
    '<div class="sheetFoot"><span class="muted fine">' + icon('shield') + 'Every path is checked again right before anything is touched.</span>' +
    '<button class="btn" id="ogCancel">Cancel</button><button class="btn danger" id="ogOk">' + esc(title) + '</button></div>');
  sheet.querySelector('#ogCancel').addEventListener('click', closeModal);
  sheet.querySelector('#ogOk').addEventListener('click', () => {
    const mode = (sheet.querySelector('input[name="ogmode"]:checked') || {}).value === 'permanent' ? 'permanent' : 'recycle';
    closeModal();
    ogRemove(files.map((f) => f.path), mode);
  });
}

async function ogRemove(paths, mode) {
  OG.sel.clear();
  ogDraw();
  const end = await startJob('/api/library/delete', { paths, mode }, { kind: 'action:library:delete', fail: 'Could not remove the files' });
  if (!end) return;
  await refreshState();
  showResult(end.result, end.view);
  await ogLoad(false);
  // The Library's counts change with the removal.
  if (S.room === 'library') libLoad();
}

// A reply that comes after the Library drew another tab draws nothing.
function ogLibraryTab(tab) {
  OG.shown = tab === 'origins';
  if (!OG.shown) return false;
  ogDraw();
  if (!OG.loading) ogLoad(false);
  return true;
}
