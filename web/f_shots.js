'use strict';
// Screenshots: a cleanup room drawn by the generic module page, and a
// "screenshots" tab in the Library that shows the report by month with
// thumbnails. Removal never happens in the Library: it opens the cleanup
// room. Reads the "screenshots" report (from the boot on). Offers
// libraryTab; its launcher tile opens the cleanup room.
feature({
  id: 'screenshots', title: 'Screenshots', icon: 'screenshot', nav: { after: ['similar', 'duplicates'] },
  tile: { status: shotTile }, activity: true, bootReport: true, libraryTab: shotLibraryTab,
  module: {
    desc: 'Screenshots and screen captures from your Pictures, Desktop, Downloads and Documents, grouped by month. Ones older than 90 days are pre-selected; WhatsApp images are listed but never pre-selected.',
    checks: ['Screenshots and captures from Pictures, Desktop, Downloads and Documents',
      'Everything in your Pictures\\Screenshots folder',
      'Grouped by the month each one was saved',
      'Older than 90 days are pre-selected; WhatsApp images never are'],
  },
});

function shotTile() {
  const r = reportOf('screenshots');
  if (!r) return notScanned('screenshots');
  const n = (r.items || []).length;
  if (!n) return 'None found';
  return plural(n, 'screenshot', 'screenshots') + ' · ' + fmtB(sumSize(r.items));
}

const SHOT_STRIP = 8;
let shotScanning = false;

// Items by meta "month" (else the group, else ''), months newest first, the
// items of a month newest first.
function shotByMonth(items) {
  const by = new Map();
  for (const it of items || []) {
    const key = (it.meta && it.meta.month) || it.group || '';
    if (!by.has(key)) by.set(key, []);
    by.get(key).push(it);
  }
  const modOf = (it) => { const t = Date.parse(it.modified); return Number.isNaN(t) ? 0 : t; };
  return [...by.keys()].sort().reverse().map((key) => ({ key, items: by.get(key).sort((a, b) => modOf(b) - modOf(a)) }));
}

function shotMonthLabel(key) {
  const m = /^(\d{4})-(\d{2})$/.exec(String(key));
  if (!m) return String(key);
  return new Date(Number(m[1]), Number(m[2]) - 1, 1).toLocaleDateString(undefined, { month: 'long', year: 'numeric' });
}

function shotFile(it) {
  const name = it.title || String(it.path || '').split(/[\\/]/).pop();
  const t = Date.parse(it.modified);
  const m = /\.([A-Za-z0-9]{1,5})$/.exec(name);
  return { path: it.path, name, size: it.size, mod: Number.isNaN(t) ? 0 : Math.floor(t / 1000), kind: 'image', ext: m ? '.' + m[1].toLowerCase() : '' };
}

function shotPlaceholder() {
  const thumbs = '<div class="shotStrip">' + '<span class="shotThumb ph"></span>'.repeat(SHOT_STRIP) + '</div>';
  return '<div class="card"><h3>Looking for screenshots\u2026</h3><p>Pictures, Desktop, Downloads and Documents. Scanning only looks.</p></div>' +
    ('<div class="card shotMonth">' + thumbs + '</div>').repeat(2);
}

function shotThumbs(items) {
  const shown = items.slice(0, SHOT_STRIP);
  return '<div class="shotStrip">' + shown.map((it, i) => {
    const more = i === SHOT_STRIP - 1 && items.length > SHOT_STRIP ? '<span class="shotMore">+' + (items.length - SHOT_STRIP + 1) + '</span>' : '';
    return '<button class="shotThumb" data-shot="' + esc(it.id) + '" title="' + esc(it.title) + '"><img loading="lazy" alt="" src="/api/library/thumb?path=' +
      encodeURIComponent(it.path) + '&size=160">' + more + '</button>';
  }).join('') + '</div>';
}

function shotSummary(items, busy) {
  const chosen = items.filter((it) => it.selected).length;
  const ready = chosen ? fmtN(chosen) + ' ' + nounFor(chosen, 'is', 'are') + ' older than 90 days and ready to review.' : 'None are older than 90 days.';
  return '<div class="card shotSum"><h3>' + plural(items.length, 'screenshot', 'screenshots') + ' \u00b7 ' + fmtB(sumSize(items)) + '</h3><p>' + ready + '</p>' +
    '<button class="btn" data-shotscan' + (busy ? ' disabled' : '') + '>' + (busy ? 'Scanning\u2026' : 'Scan again') + '</button> ' +
    '<button class="btn primary" data-shotclean>Review &amp; clean</button></div>';
}

function shotMonthCard(group) {
  const whats = group.items.filter((it) => it.category === 'WhatsApp images').length;
  return '<div class="card shotMonth"><h3>' + esc(shotMonthLabel(group.key)) + '</h3><p>' + plural(group.items.length, 'screenshot', 'screenshots') +
    ' \u00b7 ' + fmtB(sumSize(group.items)) + (whats ? ' \u00b7 ' + fmtN(whats) + ' from WhatsApp' : '') + '</p>' +
    '<button class="btn" data-shotclean>Review &amp; clean</button>' + shotThumbs(group.items) + '</div>';
}

function shotRenderLib() {
  const el = document.getElementById('libExt');
  if (!el) return;
  const rep = S.reports.screenshots;
  const busy = shotScanning || isBusy('scan:screenshots');
  const has = rep && !rep.empty;
  let html;
  if (busy && !has) {
    html = shotPlaceholder();
  } else if (!has) {
    html = '<div class="card"><h3>No screenshots scanned yet</h3><p>Find screenshots and screen captures, grouped by the month you took them. Scanning only looks. Nothing is removed until you review the list and confirm.</p><button class="btn primary" data-shotscan>Scan for screenshots</button></div>';
  } else if (!(rep.items || []).length) {
    html = '<div class="card"><h3>No screenshots found</h3><p>Nothing matched in Pictures, Desktop, Downloads or Documents.</p><button class="btn" data-shotscan>Scan again</button></div>';
  } else {
    html = shotSummary(rep.items, busy) + shotByMonth(rep.items).map(shotMonthCard).join('');
  }
  el.innerHTML = html;
  el.querySelectorAll('[data-shotscan]').forEach((b) => b.addEventListener('click', shotScan));
  el.querySelectorAll('[data-shotclean]').forEach((b) => b.addEventListener('click', () => go('screenshots')));
  el.querySelectorAll('.shotThumb img').forEach((img) => {
    const fail = () => { img.replaceWith(document.createRange().createContextualFragment(icon('image'))); };
    img.addEventListener('error', fail);
    img.addEventListener('load', () => { if (!img.naturalWidth) fail(); });
  });
  el.querySelectorAll('[data-shot]').forEach((b) => b.addEventListener('click', () => {
    const it = (rep.items || []).find((x) => x.id === b.dataset.shot);
    if (it) libShowPreview(shotFile(it));
  }));
}

async function shotScan() {
  shotScanning = true;
  shotRenderLib();
  try {
    await scanModule('screenshots', false);
  } finally {
    shotScanning = false;
  }
  shotRenderLib();
  // The rail's screenshot count; it draws nothing while the rail is not there.
  if (S.room === 'library') libPaintRail();
}

function shotLibraryTab(tab) {
  if (tab !== 'screenshots') return false;
  shotRenderLib();
  return true;
}
