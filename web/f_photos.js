'use strict';
// Similar photos: sets of photos that look the same, each drawn as a card of
// tiles with thumbnails; the best photo of a set is kept and never offered.
// Reads the "similar" report and its thumbnails ("/api/similar/thumb");
// removes through the action sheet. No hooks.
feature({
  id: 'similar', title: 'Similar photos', icon: 'images', nav: { after: ['duplicates'] },
  tile: { text: 'Near-identical photos' }, activity: true, room: similarRoom, bootReport: true, badge: (r) => sumSize(simCouldGo(r)),
});

// The room's own tile layout.
document.head.insertAdjacentHTML('beforeend', '<style>' +
  '.simTiles{display:grid;grid-template-columns:repeat(auto-fill,minmax(170px,1fr));gap:12px;margin-top:10px}' +
  '.simTile{position:relative;display:flex;flex-direction:column;gap:6px;padding:8px;border-radius:10px;border:1px solid rgba(128,128,128,.25)}' +
  '.simTile.on{outline:2px solid var(--danger,#c42b1c)}' +
  '.simThumb{height:120px;display:flex;align-items:center;justify-content:center;overflow:hidden;border-radius:6px;background:rgba(128,128,128,.1)}' +
  '.simThumb img{max-width:100%;max-height:100%}' +
  '.simMeta{display:flex;flex-direction:column;font-size:12px;min-width:0}' +
  '.simName{overflow:hidden;text-overflow:ellipsis;white-space:nowrap}' +
  '.simDir{font-size:11px}' +
  '.simTile .tag,.simPick{position:absolute;top:12px;left:12px}' +
  '</style>');

const SIM_THUMBS = new Map(); // item id -> data URL, for the page's lifetime
const SIM_MAX_LOADS = 3;
let simQueue = [];
let simQueued = new Set();
let simLoading = 0;

const simBusy = () => isBusy('scan:similar') || isBusy('action:similar');

// Groups of the report in the order each first occurs; sets are those of two
// or more.
function simSets(items) {
  const by = new Map();
  for (const it of items || []) {
    const g = it.group || '';
    if (!by.has(g)) by.set(g, []);
    by.get(g).push(it);
  }
  return [...by].filter(([, list]) => list.length >= 2).map(([group, list]) => ({ group, items: list }));
}

const simKept = (it) => (it.meta || {}).keep === '1';
const simCopies = (items) => items.filter((it) => (it.actions || []).includes('delete'));
// The copies of a report's sets: what the room says could go.
const simCouldGo = (rep) => simCopies(simSets(rep.items).flatMap((s) => s.items));

function simTile(it, sel) {
  const m = it.meta || {};
  const kept = simKept(it);
  const on = sel.has(it.id);
  return '<div class="simTile' + (kept ? ' kept' : '') + (on ? ' on' : '') + '">' +
    '<div class="simThumb" data-simthumb="' + esc(it.id) + '">' + icon('image') + '</div>' +
    '<div class="simMeta"><b>' + esc(m.w || '?') + ' × ' + esc(m.h || '?') + '</b>' +
    '<span class="muted">' + fmtB(it.size) + ' · ' + fmtDate(it.modified) + '</span>' +
    '<span class="simName" title="' + esc(it.path) + '">' + esc(it.title) + '</span>' +
    // Copies often share their name: the folder tells them apart.
    midPath(dirOf(it.path), 'simDir muted') + '</div>' +
    (kept
      ? '<span class="tag risk-keep">Kept</span>'
      : '<label class="simPick"><input type="checkbox" class="cb" data-simsel="' + esc(it.id) + '"' + (on ? ' checked' : '') +
        ' aria-label="Remove ' + esc(it.title) + '">' + (on ? '<span class="tag risk-review">Remove</span>' : '') + '</label>') +
    '</div>';
}

function simSetCard(set, sel) {
  const extra = set.items.filter((it) => !simKept(it));
  return '<div class="card simSet"><h3>' + esc(set.group) + '</h3><p class="muted">' + plural(set.items.length, 'photo', 'photos') +
    ' · the best one is kept · ' + fmtB(sumSize(extra)) + ' could go</p>' +
    '<div class="simTiles">' + set.items.map((it) => simTile(it, sel)).join('') + '</div></div>';
}

function simBody(rep, sel) {
  const sets = simSets(rep.items);
  if (!sets.length) {
    return '<div class="card clean">' + icon('checkcircle') + '<h2>No similar photos found</h2><p class="muted">Nothing in these folders looks like another photo.</p></div>';
  }
  const copies = simCouldGo(rep);
  const chosen = copies.filter((it) => sel.has(it.id));
  let h = '<div class="summary card"><div class="sumFig"><b>' + fmtN(sets.length) + '</b><span>' + nounFor(sets.length, 'set', 'sets') + ' of similar photos</span></div>' +
    '<div class="sumFig accent"><b>' + fmtB(sumSize(copies)) + '</b><span>' + plural(copies.length, 'copy', 'copies') + ' that could go</span></div>' +
    '<div class="sumFig"><span>Each set keeps its best photo.</span></div></div>';
  h += sets.map((s) => simSetCard(s, sel)).join('');
  h += '<div class="actionBar"><div class="abSum"><b>' + fmtB(sumSize(chosen)) + ' selected</b><span class="muted">' +
    plural(chosen.length, 'photo', 'photos') + '</span></div><div class="abBtns">' +
    '<button class="btn danger" id="simDelete"' + (chosen.length ? '' : ' disabled') + '>' + icon('trash') + '<span>Move to Recycle Bin</span></button></div></div>';
  return h;
}

function simEmpty(busy) {
  return '<div class="card empty"><div class="hero">' + icon('images') + '</div>' +
    '<h2>' + (busy ? 'Comparing photos…' : 'Find photos that look the same') + '</h2>' +
    '<p class="muted">Looks in your Pictures, Desktop, Downloads, Documents and OneDrive folders for resized, re-compressed and lightly edited copies. Nothing is removed until you review each set.</p>' +
    (busy ? '' : '<button class="btn primary lg" id="simStart">' + icon('search') + '<span>Scan photos</span></button>') + '</div>';
}

function similarRoom() {
  const rep = S.reports.similar;
  const has = !!(rep && !rep.empty);
  const busy = simBusy();
  const btn = busy
    ? '<button class="btn" disabled>' + icon('refresh', 'spinning') + '<span>Scanning…</span></button>'
    : '<button class="btn' + (has ? '' : ' primary') + '" id="simScan">' + icon(has ? 'refresh' : 'search') + '<span>' + (has ? 'Scan again' : 'Scan photos') + '</span></button>';
  header(titleOf('similar'), 'Edited, resized and forwarded copies of the same photo. Velmarind keeps the best one of each set.', btn);
  const sel = S.sel.similar || (S.sel.similar = new Set());
  $('view').innerHTML = has ? simBody(rep, sel) : simEmpty(busy);
  for (const id of ['simScan', 'simStart']) {
    const b = $(id);
    if (b) b.addEventListener('click', () => scanModule('similar'));
  }
  onView('change', (ev) => {
    const cb = ev.target.closest && ev.target.closest('[data-simsel]');
    if (!cb) return;
    if (cb.checked) sel.add(cb.dataset.simsel);
    else sel.delete(cb.dataset.simsel);
    render();
  });
  const del = $('simDelete');
  if (del && has) {
    del.addEventListener('click', () => {
      const chosen = simCopies(rep.items || []).filter((it) => sel.has(it.id));
      if (!chosen.length) return;
      openActionModal('similar', 'delete', chosen, {
        mode: 'recycle', title: 'Move to Recycle Bin',
        intro: 'Only the photos you ticked go to the Recycle Bin. The best photo of each set stays where it is.',
      });
    });
  }
  simLoadThumbs();
}

function simPaint(area, src) {
  area.innerHTML = '<img alt="" src="' + esc(src) + '">';
}

// Paints every thumbnail area from the cache, or queues it once.
function simLoadThumbs() {
  document.querySelectorAll('[data-simthumb]').forEach((area) => {
    const id = area.dataset.simthumb;
    if (SIM_THUMBS.has(id)) simPaint(area, SIM_THUMBS.get(id));
    else if (!simQueued.has(id)) {
      simQueued.add(id);
      simQueue.push(id);
    }
  });
  simPumpThumbs();
}

function simPumpThumbs() {
  while (simLoading < SIM_MAX_LOADS && simQueue.length) {
    const id = simQueue.shift();
    simLoading++;
    api('/api/similar/thumb?id=' + encodeURIComponent(id))
      .then((r) => {
        if (!r || !r.src) return;
        SIM_THUMBS.set(id, r.src);
        const area = document.querySelector('[data-simthumb="' + CSS.escape(id) + '"]');
        if (area) simPaint(area, r.src);
      })
      .catch(() => { /* the icon stays */ })
      .finally(() => {
        simLoading--;
        simQueued.delete(id);
        simPumpThumbs();
      });
  }
}
