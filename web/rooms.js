'use strict';
// Four rooms of the frame, each in its section with its banner and record:
// the Space map, Home (with the program's own update), Duplicates and Apps.
// All markup is text built here: names and paths go through esc() first.

// ============================================================ Space map ====
// Where a drive's or folder's space went, drawn as blocks, rings or by age,
// beside lists of the shown folder. Reads the map the program holds
// ("/api/space/node", "/api/space/lists", snapshots and comparisons) and
// makes one with the "space" job (startSpaceScan, which Home and the
// heartbeat's map command call too). Offers act: its review sheet removes
// through the map's own removal job.
feature({
  id: 'space', title: 'Space map', icon: 'grid', activity: true, room: spaceRoom,
  act: (action, items, mode) => doSpaceDelete(items.map((it) => it.path), mode),
});

// ------------------------------------------------------------- colours ----

const PALETTE = ['#4263eb', '#1f7a6d', '#c2410c', '#9c36b5', '#1864ab', '#c2255c', '#4a7a0b', '#a65500', '#6741d9', '#0b7285', '#a61e4d', '#2b7a3a'];
const EXT_CLASSES = [
  ['video', 'mp4 mkv mov avi webm wmv m4v', '#c2255c', 'video'],
  ['image', 'jpg jpeg png gif webp heic psd raw bmp tif cr2 nef dng', '#9c36b5', 'image'],
  ['audio', 'mp3 wav flac m4a aac ogg', '#a65500', 'music'],
  ['archive', 'zip 7z rar gz tar iso img vhdx vmdk qcow2 msix msi cab', '#c2410c', 'zip'],
  ['code', 'js ts py php java cs go rs c cpp html css json xml', '#1f7a6d', 'code'],
  ['data', 'sql dump db sqlite mdf ldf ibd csv log pst ost', '#1864ab', 'db'],
  ['exe', 'exe dll sys pdb lib so', '#6741d9', 'box'],
];
const EXT_OF = new Map();
for (const [cls, exts] of EXT_CLASSES) for (const e of exts.split(' ')) EXT_OF.set(e, cls);
const EXT_COLORS = { doc: '#4a7a0b' };
const EXT_ICONS = { doc: 'doc' };
for (const [cls, , colour, ic] of EXT_CLASSES) { EXT_COLORS[cls] = colour; EXT_ICONS[cls] = ic; }

const AGE_COLORS = ['#2b7a3a', '#74b816', '#f59f00', '#e8590c', '#c92a2a'];
const AGE_LABELS = ['Last 30 days', '1–6 months', '6–12 months', '1–2 years', 'Older than 2 years'];
const SP_TABS = [['contents', 'Contents'], ['largest', 'Largest'], ['untouched', 'Untouched'], ['types', 'Types'], ['changes', 'Changes']];
const SP_VIEWS = [['treemap', 'Blocks'], ['sunburst', 'Rings'], ['age', 'By age']];
const SP_HINT = {
  treemap: 'Each block is a folder or file. Click a folder to open it.',
  sunburst: 'Rings run outward from this folder. Click a slice to open it.',
  age: 'Colour shows how long ago each item changed.',
};
const SP_MAX_BLOCKS = 220;
const OTHER_COLOR = '#8a8a8f';

// The class of a file name: the text after its last dot, lower-cased.
function extClass(name) {
  const s = String(name || '');
  const dot = s.lastIndexOf('.');
  return (dot >= 0 && EXT_OF.get(s.slice(dot + 1).toLowerCase())) || 'doc';
}

// 0..4: the age bucket of a Unix time in seconds.
function ageBucket(mod) {
  const days = (Date.now() / 1000 - Number(mod)) / 86400;
  if (days < 30) return 0;
  if (days < 182) return 1;
  if (days < 365) return 2;
  if (days < 730) return 3;
  return 4;
}

const hexRgb = (h) => [1, 3, 5].map((i) => parseInt(h.slice(i, i + 2), 16));

// The colour between age bucket ⌊score⌋ and the next.
function ageColor(score) {
  const i = Math.min(3, Math.max(0, Math.floor(score)));
  const f = Math.min(1, Math.max(0, score - i));
  const a = hexRgb(AGE_COLORS[i]), b = hexRgb(AGE_COLORS[i + 1]);
  const c = a.map((v, k) => Math.round(v + (b[k] - v) * f));
  return 'rgb(' + c.join(',') + ')';
}

// The colour of an entry at a position, the same in the map and the lists.
function spColor(e, pos) {
  const view = S.space.view;
  if (view === 'age') {
    if (Number(e.age) >= 0) return ageColor(Number(e.age));
    if (Number(e.mod) > 0) return AGE_COLORS[ageBucket(e.mod)];
    return '#8e8e93';
  }
  if (view === 'sunburst') return 'hsl(' + hashHue(e.name) + ' 58% 44%)';
  if (e.kind === 'dir') return PALETTE[pos % PALETTE.length];
  return EXT_COLORS[extClass(e.name)];
}

function hslRgb(h, s, l) {
  s /= 100; l /= 100;
  const k = (n) => (n + h / 30) % 12;
  const a = s * Math.min(l, 1 - l);
  return [0, 8, 4].map((n) => 255 * (l - a * Math.max(-1, Math.min(k(n) - 3, Math.min(9 - k(n), 1)))));
}

// Ink that reads on a colour: white unless dark text has the better contrast.
function spInk(colour) {
  const c = String(colour || '').trim();
  let rgb = null, m;
  if (/^#[0-9a-f]{6}$/i.test(c)) rgb = hexRgb(c);
  else if ((m = /^rgb\(\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*\)$/i.exec(c))) rgb = [+m[1], +m[2], +m[3]];
  else if ((m = /^hsl\(\s*([\d.]+)\s+([\d.]+)%\s+([\d.]+)%\s*\)$/i.exec(c))) rgb = hslRgb(+m[1], +m[2], +m[3]);
  if (!rgb) return '#fff';
  const lin = rgb.map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); });
  const L = 0.2126 * lin[0] + 0.7152 * lin[1] + 0.0722 * lin[2];
  return 1.05 / (L + 0.05) >= 4.6 ? '#fff' : '#1d1d1f';
}

// -------------------------------------------------------------- layout ----

// Squarified treemap: rectangles {x, y, w, h, item} for items in their order.
function squarify(items, x, y, w, h) {
  const out = [];
  const total = items.reduce((a, it) => a + Number(it.size), 0);
  if (!(total > 0) || !(w > 0) || !(h > 0)) return out;
  const scale = (w * h) / total;
  const areas = items.map((it) => Number(it.size) * scale);
  const worst = (s, big, small, side) => Math.max((side * side * big) / (s * s), (s * s) / (side * side * small));
  let i = 0;
  while (i < areas.length) {
    const side = Math.min(w, h);
    let j = i, s = 0, big = 0, small = Infinity;
    while (j < areas.length) {
      const a = areas[j];
      const ns = s + a, nb = Math.max(big, a), nsm = Math.min(small, a);
      if (j > i && worst(ns, nb, nsm, side) > worst(s, big, small, side)) break;
      s = ns; big = nb; small = nsm; j++;
    }
    if (w >= h) {
      const cw = h > 0 ? s / h : 0;
      let cy = y;
      for (let k = i; k < j; k++) {
        const ih = cw > 0 ? areas[k] / cw : 0;
        out.push({ x, y: cy, w: cw, h: ih, item: items[k] });
        cy += ih;
      }
      x += cw; w -= cw;
    } else {
      const rh = w > 0 ? s / w : 0;
      let cx = x;
      for (let k = i; k < j; k++) {
        const iw = rh > 0 ? areas[k] / rh : 0;
        out.push({ x: cx, y, w: iw, h: rh, item: items[k] });
        cx += iw;
      }
      y += rh; h -= rh;
    }
    i = j;
  }
  return out;
}

// The inner blocks of a folder tile, or none when it is too small.
function spNested(tile, entry) {
  if (tile.w < 140 || tile.h < 96 || !entry) return [];
  const ix = tile.x + 4, iy = tile.y + 38, iw = tile.w - 8, ih = tile.h - 42;
  if (iw < 60 || ih < 40) return [];
  const kids = (entry.children || []).filter((c) => Number(c.size) > 0);
  const sum = kids.reduce((a, c) => a + Number(c.size), 0);
  if (!sum) return [];
  const f = Number(tile.item.size) / sum;
  const scaled = kids.map((c) => ({ size: Number(c.size) * f, c }));
  // The scaled children fill the parent's size, which fills the inner area.
  return squarify(scaled, ix, iy, iw, ih).filter((r) => r.w >= 6 && r.h >= 6).map((r) => ({ ...r, item: r.item.c }));
}

// An SVG path of a ring segment between radii r0 and r1.
function arcPath(cx, cy, r0, r1, a0, a1) {
  if (a1 - a0 >= 2 * Math.PI) a1 = a0 + 2 * Math.PI - 0.0001;
  const p = (r, a) => (cx + r * Math.cos(a)).toFixed(2) + ' ' + (cy + r * Math.sin(a)).toFixed(2);
  const large = a1 - a0 > Math.PI ? 1 : 0;
  return 'M' + p(r1, a0) + 'A' + r1 + ' ' + r1 + ' 0 ' + large + ' 1 ' + p(r1, a1) +
    'L' + p(r0, a1) + 'A' + r0 + ' ' + r0 + ' 0 ' + large + ' 0 ' + p(r0, a0) + 'Z';
}

// ------------------------------------------------------------- drawing ----

const nodeQuery = () => (S.space.view === 'sunburst' ? 'rings=1' : 'nest=1');
const fetchNode = (path) => api('/api/space/node?' + nodeQuery() + '&path=' + encodeURIComponent(path || ''));

function tileTip(e) {
  let t = e.name + ' — ' + fmtB(e.size);
  if (e.kind === 'dir') t += ' · ' + plural(e.files, 'file', 'files');
  if (Number(e.mod) > 0) t += ' · modified ' + ago(e.mod);
  return t;
}

function drawTreemap(area) {
  const node = S.space.node;
  const W = area.clientWidth, H = area.clientHeight;
  const items = (node.children || []).filter((c) => Number(c.size) > 0).slice(0, SP_MAX_BLOCKS);
  const nest = new Map();
  if (S.space.view === 'treemap') for (const n of node.nest || []) nest.set(n.path, n);
  const html = [];
  squarify(items, 0, 0, W, H).forEach((r, pos) => {
    const e = r.item;
    const colour = e.kind === 'other' ? OTHER_COLOR : spColor(e, pos);
    const inner = e.kind === 'dir' && S.space.view === 'treemap' ? spNested(r, nest.get(e.path)) : [];
    const open = e.kind === 'dir' ? ' data-open="' + esc(e.path) + '" tabindex="0" role="button"' : '';
    let label = '';
    if (r.w > 74 && r.h > 34) {
      label = '<span class="tN">' + esc(e.name) + '</span><span class="tS">' + fmtB(e.size) + '</span>';
      if (e.kind === 'dir' && r.h > 62 && r.w > 90 && !inner.length) label += '<span class="tS">' + plural(e.files, 'file', 'files') + '</span>';
    }
    html.push('<div class="tile' + (e.kind === 'dir' ? ' dir' : '') + '"' + open + ' title="' + esc(tileTip(e)) + '" style="left:' +
      (r.x + 1).toFixed(1) + 'px;top:' + (r.y + 1).toFixed(1) + 'px;width:' + Math.max(0, r.w - 2).toFixed(1) + 'px;height:' +
      Math.max(0, r.h - 2).toFixed(1) + 'px;background:' + colour + ';color:' + spInk(colour) + '">' + label + '</div>');
    for (const c of inner) {
      const ce = c.item;
      const cl = c.w > 70 && c.h > 26 ? '<span class="tN">' + esc(ce.name) + '</span><span class="tS">' + fmtB(ce.size) + '</span>' : '';
      const copen = ce.kind === 'dir' && ce.path ? ' data-open="' + esc(ce.path) + '"' : '';
      html.push('<div class="tile inner"' + copen + ' title="' + esc(e.name + ' › ' + ce.name + ' — ' + fmtB(ce.size)) + '" style="left:' +
        (c.x + 1).toFixed(1) + 'px;top:' + (c.y + 1).toFixed(1) + 'px;width:' + Math.max(0, c.w - 2).toFixed(1) + 'px;height:' +
        Math.max(0, c.h - 2).toFixed(1) + 'px;color:' + spInk(colour) + '">' + cl + '</div>');
    }
  });
  area.innerHTML = html.join('');
}

function drawSunburst(area) {
  const node = S.space.node;
  const W = area.clientWidth, H = area.clientHeight;
  const R = Math.min(W, H) / 2 - 6;
  if (!(R > 0)) { area.innerHTML = ''; return; }
  const r0 = 0.26 * R, ring = (R - r0) / 4, cx = W / 2, cy = H / 2;
  const total = Number(node.size) || 0;
  const paths = [];
  const walk = (list, depth, a0, hue) => {
    let a = a0;
    for (const e of list || []) {
      const span = total > 0 ? (Number(e.size) / total) * 2 * Math.PI : 0;
      const start = a;
      a += span;
      if (span < 0.004) continue;
      const h = depth === 0 ? hashHue(e.name) : hue;
      let fill;
      if (e.kind === 'other') fill = depth === 0 ? 'var(--line2)' : 'hsl(' + h + ' 40% 86% / 0.55)';
      else fill = 'hsl(' + h + ' 58% ' + (44 + 9 * depth) + '%)';
      const rin = r0 + depth * ring, rout = rin + ring - 1;
      const open = e.kind === 'dir' && e.path ? ' data-open="' + esc(e.path) + '"' : '';
      paths.push('<path class="slice" d="' + arcPath(cx, cy, rin, rout, start, start + span) + '" style="fill:' + fill + '"' + open +
        ' data-name="' + esc(e.name) + '" data-size="' + esc(fmtB(e.size)) + '"><title>' + esc(e.name + ' — ' + fmtB(e.size)) + '</title></path>');
      if (depth < 3 && e.children) walk(e.children, depth + 1, start, h);
    }
  };
  walk(S.space.rings, 0, -Math.PI / 2, 0);
  const name = String(node.name || '');
  const short = name.length > 22 ? name.slice(0, 21) + '…' : name;
  area.innerHTML = '<svg class="rings" width="' + W + '" height="' + H + '" viewBox="0 0 ' + W + ' ' + H + '">' + paths.join('') +
    '<text class="hN" x="' + cx + '" y="' + (cy - 4) + '" text-anchor="middle" data-base="' + esc(short) + '">' + esc(short) + '</text>' +
    '<text class="hS" x="' + cx + '" y="' + (cy + 16) + '" text-anchor="middle" data-base="' + esc(fmtB(node.size)) + '">' + esc(fmtB(node.size)) + '</text></svg>';
}

function drawSpace() {
  const area = $('spMap');
  if (!area || !S.space.node || S.space.node.empty) return;
  if (S.space.view === 'sunburst') drawSunburst(area);
  else drawTreemap(area);
}

// ------------------------------------------------------------- actions ----

async function startSpaceScan(quiet) {
  const path = String(S.space.path || '').trim();
  if (!path) { toast('Choose a drive or folder first.'); return; }
  const end = await startJob('/api/space/scan', { path }, {
    kind: 'space', title: 'Mapping ' + path, fail: 'Could not map ' + path,
    started: () => {
      S.space.sel = new Set();
      S.space.compare = null;
      S.space.snaps = null;
      if (S.room === 'space') render();
    },
  });
  if (end && end.done) {
    try {
      const node = await fetchNode('');
      S.space.node = node;
      S.space.rings = node.rings || null;
      S.space.lists = await api('/api/space/lists');
      const res = end.result;
      if (!quiet && res) {
        toast('Mapped <b>' + fmtN(res.files) + '</b> files (' + fmtB(res.size) + ') in ' + fmtDur(res.tookMs) + (res.fast ? ' · fast scan' : '') + '.', 'ok');
      }
    } catch (e) {
      errToast(e, 'Could not show the map');
    }
  }
  if (S.room === 'space') render();
}

async function openNode(path) {
  try {
    const node = await fetchNode(path);
    S.space.node = node;
    S.space.rings = node.rings || null;
  } catch (e) {
    errToast(e, 'Could not open this folder');
  }
  if (S.room === 'space') render();
}

async function doSpaceDelete(paths, mode) {
  const end = await startJob('/api/space/delete', { paths, mode }, { kind: 'action:space:delete', fail: 'Nothing was removed' });
  if (end && end.view) {
    S.space.sel = new Set();
    const shown = S.space.node && S.space.node.path;
    try {
      S.space.node = await fetchNode(shown);
    } catch (_) {
      S.space.node = await fetchNode('').catch((e) => { errToast(e, 'Could not show the map'); return S.space.node; });
    }
    S.space.rings = (S.space.node && S.space.node.rings) || null;
    try { S.space.lists = await api('/api/space/lists'); } catch (e) { errToast(e, 'Could not show the map'); }
    await refreshState();
    showResult(end.result, end.view);
  }
  if (S.room === 'space') render();
}

async function loadSnaps() {
  try {
    const r = await api('/api/space/snapshots');
    S.space.snaps = Array.isArray(r) ? r : [];
  } catch (_) {
    S.space.snaps = [];
  }
}

// ---------------------------------------------------------------- lists ----

const spSetting = (k, dflt) => { const v = S.state && S.state.settings && S.state.settings[k]; return v === undefined || v === null ? dflt : v; };
const isRoot = (node) => !node || !node.crumbs || node.crumbs.length < 2;

function spRow(e, pos, opts) {
  const other = e.kind === 'other' || !e.path;
  const colour = other ? OTHER_COLOR : spColor(e, pos);
  const ic = e.kind === 'dir' ? 'folder' : other ? 'layers' : EXT_ICONS[extClass(e.name)];
  const check = other ? '<span class="spChk"></span>'
    : '<input type="checkbox" class="spChk" data-sel="' + esc(e.path) + '" aria-label="Select ' + esc(e.name) + '"' + (S.space.sel.has(e.path) ? ' checked' : '') + '>';
  const name = e.kind === 'dir' && !other ? '<button class="link spName" data-open="' + esc(e.path) + '">' + esc(e.name) + '</button>'
    : '<span class="spName">' + esc(e.name) + '</span>';
  const when = Number(e.mod) > 0 ? '<span class="muted fine">' + esc(ago(e.mod)) + '</span>' : '';
  const where = opts.showPath ? '<div class="mono fine muted spPath">\u200e' + esc(e.path) + '</div>' : '';
  const pct = Math.max(1, opts.top > 0 ? (Number(e.size) / opts.top) * 100 : 0);
  const reveal = other ? '' : '<button class="btn sm ghost icon" data-reveal="' + esc(e.path) + '" title="Show in File Explorer" aria-label="Show in File Explorer">' + icon('folder') + '</button>';
  return '<div class="spRow">' + check + '<span class="spIc" style="background:' + colour + ';color:' + spInk(colour) + '">' + icon(ic) + '</span>' +
    '<div class="spMain">' + name + when + where + '</div><div class="spBar"><i style="width:' + Math.min(100, pct).toFixed(1) + '%"></i></div>' +
    '<b class="spSize">' + fmtB(e.size) + '</b>' + reveal + '</div>';
}

const fileRows = (list, showPath) => {
  const top = list.length ? Number(list[0].size) : 0;
  return list.map((f, i) => spRow({ ...f, kind: 'file' }, i, { top, showPath })).join('');
};

const changeRows = (list) => list.map(changeRow).join('');

function changesList() {
  const L = S.space.lists || {};
  const scanned = timeOf(L.scanned);
  const prevTime = L.prev && L.prev.time;
  let opts = '<option value="">' + (L.prev ? 'Previous map (' + esc(fmtDate(prevTime)) + ')' : 'Previous map') + '</option>';
  for (const s of S.space.snaps || []) {
    if (!(timeOf(s.time) < scanned - 1000)) continue;
    const d = new Date(timeOf(s.time));
    const sel = S.space.compare && S.space.compare.id === s.id ? ' selected' : '';
    opts += '<option value="' + esc(s.id) + '"' + sel + '>' + esc(d.toLocaleDateString() + ' ' + d.toLocaleTimeString() + ' · ' + fmtB(s.total)) + '</option>';
  }
  let h = '<label class="spCmp">Compare with <select id="spCompare">' + opts + '</select></label>';
  if (S.space.compare) {
    const ch = S.space.compare.changes || [];
    return h + (ch.length ? changeRows(ch) : '<p class="empty">No significant changes since ' + esc(fmtDate(S.space.compare.from)) + '.</p>');
  }
  if (!L.prev) return h + '<p class="empty">This is the first map of this folder. Map it again later to see what grew.</p>';
  const g = L.growth || [];
  return h + (g.length ? changeRows(g) : '<p class="empty">No significant changes since ' + esc(fmtDate(prevTime)) + '.</p>');
}

function spaceList() {
  const node = S.space.node || {};
  const L = S.space.lists || {};
  switch (S.space.tab) {
    case 'largest': {
      const list = L.largest || [];
      return list.length ? fileRows(list, true) : '<p class="empty">No files found.</p>';
    }
    case 'untouched': {
      const list = L.untouched || [];
      const note = '<p class="note">Files over ' + esc(spSetting('untouchedMinMB', 0)) + ' MB that have not changed in ' + esc(spSetting('untouchedDays', 0)) +
        '+ days. Consider moving them to an external drive or cloud storage.</p>';
      return note + (list.length ? fileRows(list, true) : '<p class="empty">Nothing old and big. Nice.</p>');
    }
    case 'types': {
      const list = L.ext || [];
      if (!list.length) return '<p class="empty">No files found.</p>';
      const top = Number(list[0].size);
      return list.map((x) => {
        const cls = extClass('.' + x.ext);
        const pct = Math.max(1, top > 0 ? (Number(x.size) / top) * 100 : 0);
        return '<div class="spRow"><span class="spIc" style="background:' + EXT_COLORS[cls] + ';color:' + spInk(EXT_COLORS[cls]) + '">' + icon(EXT_ICONS[cls]) + '</span>' +
          '<div class="spMain"><span class="spName">' + esc(x.ext) + '</span><span class="muted fine">' + plural(Number(x.count), 'file', 'files') + '</span></div>' +
          '<div class="spBar"><i style="width:' + Math.min(100, pct).toFixed(1) + '%"></i></div><b class="spSize">' + fmtB(x.size) + '</b></div>';
      }).join('');
    }
    case 'changes':
      return changesList();
    default: {
      const list = node.children || [];
      if (!list.length) return '<p class="empty">This folder is empty.</p>';
      const top = Number(list[0].size);
      return list.map((e, i) => spRow(e, i, { top })).join('');
    }
  }
}

// ------------------------------------------------------------ the room ----

function spDrives() {
  return ((S.state && S.state.drives) || []).filter((d) => d.type !== 'network');
}

function spStart() {
  if (isBusy('space')) {
    return '<div class="card"><div class="skel spSkelMap"></div>' + '<div class="skel spSkelRow"></div>'.repeat(7) + '</div>';
  }
  const btns = spDrives().map((d) => {
    const pct = d.total > 0 ? Math.round((d.used / d.total) * 100) : 0;
    return '<button class="spDrive" data-mapdrive="' + esc(d.root) + '"><b>' + esc(d.root) + '</b><span>' + esc(d.label || (d.system ? 'System drive' : 'Drive')) + '</span>' +
      '<span class="bar"><i style="width:' + pct + '%"></i></span><span class="muted fine">' + fmtB(d.used) + ' used of ' + fmtB(d.total) + '</span></button>';
  }).join('');
  return '<div class="card spStart"><h2>Pick a drive or folder to map</h2><p>Velmarind reads the folder tree and draws an interactive map of where the space went. Nothing is changed.</p>' +
    '<div class="spDrives">' + btns + '</div></div>';
}

function spSelSize(p) {
  const node = S.space.node || {}, L = S.space.lists || {};
  for (const list of [node.children, L.largest, L.untouched]) {
    const hit = (list || []).find((e) => e.path === p);
    if (hit) return Number(hit.size) || 0;
  }
  return 0;
}

function spaceRoom() {
  const sp = S.space;
  const node = sp.node;
  const mapped = !!(node && !node.empty);
  const busy = isBusy('space');
  header(titleOf('space'), 'See where your disk space went.');
  let h = '';
  if (mapped) {
    h += '<div class="chips spChips">' + spDrives().map((d) => '<button class="chip' + (d.root === sp.path ? ' on' : '') + '" data-chip="' + esc(d.root) + '">' +
      esc(d.root) + ' <span class="muted">' + fmtB(d.used) + '</span></button>').join('') + '</div>';
  }
  h += '<div class="spBox"><input id="spPath" class="input mono" placeholder="C:\\Users\\you" value="' + esc(sp.path) + '" aria-label="Drive or folder to map">' +
    '<button class="btn" id="spBrowse">' + icon('folder') + '<span>Browse…</span></button>' +
    '<button class="btn primary" id="spMapBtn"' + (busy ? ' disabled' : '') + '>' + icon('grid') + '<span>' + (busy ? 'Mapping…' : 'Map') + '</span></button></div>';
  if (S.state && S.state.windows && !S.state.admin) {
    h += '<p class="tip fine muted">Fast scan reads the drive\'s file table and maps a whole drive in seconds. It needs administrator rights: use <b>Run as administrator</b> in the sidebar.</p>';
  }
  if (!mapped) {
    $('view').innerHTML = h + spStart();
    spBind();
    return;
  }
  const L = sp.lists || {};
  if (Number(L.cloud) > 0) {
    h += '<div class="banner">' + icon('cloud') + '<span><b>' + fmtB(L.cloud) + '</b> of cloud files (OneDrive, Dropbox…) are online-only and use no space on this PC, so they are not counted.</span></div>';
  }
  const crumbs = node.crumbs || [];
  h += '<nav class="crumbs" aria-label="Folder">' + crumbs.map((c, i) => i === crumbs.length - 1
    ? '<span class="crumb" aria-current="location">' + esc(c.name) + '</span>'
    : '<button class="crumb link" data-open="' + esc(c.path) + '">' + esc(c.name) + '</button>').join('<span class="sep">›</span>') + '</nav>';
  const days = Number(spSetting('untouchedDays', 365));
  const untouchedTotal = (L.untouched || []).reduce((a, f) => a + (Number(f.size) || 0), 0);
  h += '<div class="figs spFigs">' +
    '<div class="fig"><span>This folder</span><b>' + fmtB(node.size) + '</b></div>' +
    '<div class="fig"><span>Files</span><b>' + fmtN(node.files) + '</b><button class="link fine" id="spLibrary">Open in Library</button></div>' +
    '<div class="fig"><span>Folders</span><b>' + fmtN(node.dirs) + '</b></div>' +
    '<div class="fig"><span>Big files not opened in ' + (days >= 365 ? 'a year' : esc(days) + ' days') + '</span><b>' + fmtB(untouchedTotal) + '</b>' +
    '<button class="link fine" data-tab="untouched">See them</button></div></div>';
  h += '<div class="card spMapCard"><div class="spViews" role="group">' + SP_VIEWS.map(([v, t]) =>
    '<button class="btn sm' + (sp.view === v ? ' on' : '') + '" data-view="' + v + '" aria-pressed="' + (sp.view === v) + '">' + t + '</button>').join('') +
    '<span class="muted fine">' + SP_HINT[sp.view] + '</span></div>';
  if (sp.view === 'age') {
    const ages = (L.age || []).map(Number);
    const sum = ages.reduce((a, v) => a + (v || 0), 0) || 1;
    h += '<div class="ageBar">' + AGE_COLORS.map((c, i) => '<i style="width:' + (((ages[i] || 0) / sum) * 100).toFixed(2) + '%;background:' + c + '"></i>').join('') + '</div>' +
      '<div class="legend">' + AGE_LABELS.map((t, i) => '<span><i style="background:' + AGE_COLORS[i] + '"></i>' + t + ' <b>' + fmtB(ages[i] || 0) + '</b></span>').join('') + '</div>';
  }
  h += '<div id="spMap" class="spMap"></div></div>';
  const exp = { largest: 'largest', untouched: 'untouched', types: 'types' }[sp.tab];
  h += '<div class="card spListCard"><div class="tabs" role="tablist">' + SP_TABS.map(([id, t]) =>
    '<button class="tab' + (sp.tab === id ? ' on' : '') + '" role="tab" aria-selected="' + (sp.tab === id) + '" data-tab="' + id + '">' + t + '</button>').join('') +
    (exp ? exportBtn(exp, '') : '') + '</div><div class="spList" id="spList">' + spaceList() + '</div></div>';
  if (sp.sel.size) {
    h += '<div class="actionBar spSel"><span><b>' + fmtN(sp.sel.size) + '</b> selected</span><button class="btn" id="spClear">Clear</button>' +
      '<button class="btn danger" id="spRemove">Review &amp; remove</button></div>';
  }
  $('view').innerHTML = h;
  if (sp._scroll !== undefined && sp._scroll !== null) { $('spList').scrollTop = sp._scroll; sp._scroll = null; }
  spBind();
  requestAnimationFrame(drawSpace);
}

async function spSetView(v) {
  S.space.view = v;
  const node = S.space.node;
  const need = (v === 'sunburst' && !S.space.rings) || (v === 'treemap' && !(node && node.nest));
  if (need && node) await openNode(node.path);
  else render();
}

function spReview() {
  const items = [...S.space.sel].map((p) => ({ path: p, title: p, size: spSelSize(p), recycle: true, risk: 'review' }));
  openActionModal('space', 'delete', items);
}

function spBind() {
  onView('click', (ev) => {
    const t = ev.target instanceof Element ? ev.target : null;
    if (!t) return;
    const el = t.closest('[data-open],[data-chip],[data-mapdrive],[data-view],[data-tab],button');
    if (!el) return;
    if (el.hasAttribute('data-open')) { openNode(el.getAttribute('data-open')); return; }
    if (el.hasAttribute('data-chip')) { S.space.path = el.getAttribute('data-chip'); render(); return; }
    if (el.hasAttribute('data-mapdrive')) { S.space.path = el.getAttribute('data-mapdrive'); startSpaceScan(false); return; }
    if (el.hasAttribute('data-view')) { spSetView(el.getAttribute('data-view')); return; }
    if (el.hasAttribute('data-tab')) {
      S.space.tab = el.getAttribute('data-tab');
      if (S.space.tab === 'changes') loadSnaps().then(render);
      else render();
      return;
    }
    switch (el.id) {
      case 'spMapBtn': startSpaceScan(false); break;
      case 'spBrowse': pickFolder('Choose a folder to map').then((p) => { if (p) { S.space.path = p; render(); } }); break;
      case 'spClear': S.space.sel = new Set(); render(); break;
      case 'spRemove': spReview(); break;
      case 'spLibrary': S.libraryDir = S.space.node && S.space.node.path; go('library'); break;
      default: break;
    }
  });
  onView('input', (ev) => { if (ev.target.id === 'spPath') S.space.path = ev.target.value; });
  onView('change', (ev) => {
    const t = ev.target;
    if (t.matches('input[data-sel]')) {
      const p = t.getAttribute('data-sel');
      if (t.checked) S.space.sel.add(p); else S.space.sel.delete(p);
      S.space._scroll = $('spList') ? $('spList').scrollTop : null;
      render();
    } else if (t.id === 'spCompare') {
      spCompare(t.value);
    }
  });
  const area = $('spMap');
  if (area) {
    area.addEventListener('mouseover', (ev) => spHole(ev.target.closest && ev.target.closest('.slice')));
    area.addEventListener('mouseout', () => spHole(null));
  }
}

async function spCompare(id) {
  if (!id) { S.space.compare = null; render(); return; }
  try {
    const r = await api('/api/space/compare?id=' + encodeURIComponent(id));
    S.space.compare = { id, from: r.from, changes: r.changes || [] };
  } catch (e) {
    errToast(e, 'Could not compare with that map');
  }
  render();
}

// Pointing at a slice names it in the hole; leaving restores the folder.
function spHole(slice) {
  const n = document.querySelector('#spMap .hN'), s = document.querySelector('#spMap .hS');
  if (!n || !s) return;
  n.textContent = slice ? slice.getAttribute('data-name') : n.getAttribute('data-base');
  s.textContent = slice ? slice.getAttribute('data-size') : s.getAttribute('data-base');
}

// The parent folder: Backspace or Alt+Up, not while typing or in a dialog.
document.addEventListener('keydown', (ev) => {
  if (S.room !== 'space') return;
  const t = ev.target;
  if (ev.key === 'Enter' && t instanceof Element && t.matches('#spMap [data-open]')) { openNode(t.getAttribute('data-open')); return; }
  const up = ev.key === 'Backspace' || (ev.altKey && ev.key === 'ArrowUp');
  if (!up) return;
  if (t instanceof Element && (t.closest('input, textarea, select, [contenteditable="true"]'))) return;
  if (!$('modal').hidden) return;
  const node = S.space.node;
  if (isRoot(node)) return;
  ev.preventDefault();
  openNode(node.crumbs[node.crumbs.length - 2].path);
});

window.addEventListener('resize', () => { if (S.room === 'space') requestAnimationFrame(drawSpace); });

// ================================================================ Home ====
// The drives at a glance, the welcome, the "Needs attention" slots and what
// was freed so far. Reads the state, the histories, the junk, duplicates and
// map reports. Uses the check-up's hero and start, the forecast's freeUp and
// the share card's open; the check-up, forecast, drive-health, guardian, care
// and launcher scripts extend its drawing (extendRoom) with their parts.
feature({ id: 'home', title: 'Home', icon: 'home', room: homeRoom });

let homeCtx = { sys: null };

// A progress ring of a share in percent, with the size in pixels and the stroke width.
function ring(pct, size, stroke, cls) {
  const r = (size - stroke) / 2, c = 2 * Math.PI * r;
  const p = Math.max(0, Math.min(100, Number(pct) || 0));
  return '<svg class="ring' + (cls ? ' ' + esc(cls) : '') + '" width="' + size + '" height="' + size + '" viewBox="0 0 ' + size + ' ' + size + '" aria-hidden="true">' +
    '<circle class="rBg" cx="' + size / 2 + '" cy="' + size / 2 + '" r="' + r + '" stroke-width="' + stroke + '" fill="none"/>' +
    '<circle class="rFg" cx="' + size / 2 + '" cy="' + size / 2 + '" r="' + r + '" stroke-width="' + stroke + '" fill="none" stroke-linecap="round"' +
    ' stroke-dasharray="' + ((c * p) / 100).toFixed(2) + ' ' + c.toFixed(2) + '" transform="rotate(-90 ' + size / 2 + ' ' + size / 2 + ')"/></svg>';
}

function homeDriveName(d) {
  const root = String(d.root || '').replace(/\\$/, '');
  const label = d.label || (d.system ? 'Windows' : 'Local Disk');
  return label === root || d.root === '/' ? label : label + ' (' + root + ')';
}

// The change of free bytes over the last week, or null when not known.
function weekChange(points) {
  if (!Array.isArray(points) || points.length < 2) return null;
  const pts = [...points].sort((a, b) => a.t - b.t);
  const newest = pts[pts.length - 1];
  const oldest = pts.find((p) => newest.t - p.t <= 604800);
  if (!oldest || newest.t - oldest.t < 86400) return null;
  return newest.free - oldest.free;
}

function sparkline(points, w, h) {
  const pts = [...points].sort((a, b) => a.t - b.t);
  const t0 = pts[0].t, t1 = pts[pts.length - 1].t;
  const vals = pts.map((p) => Number(p.free));
  const lo = 0.98 * Math.min(...vals), hi0 = 1.02 * Math.max(...vals);
  const hi = hi0 === lo ? lo + 1 : hi0;
  const x = (t) => 2 + (t1 > t0 ? ((t - t0) / (t1 - t0)) * (w - 4) : 0);
  const y = (v) => 2 + (1 - (v - lo) / (hi - lo || 1)) * (h - 4);
  const line = pts.map((p, i) => (i ? 'L' : 'M') + x(p.t).toFixed(1) + ' ' + y(Number(p.free)).toFixed(1)).join('');
  const fill = line + 'L' + x(t1).toFixed(1) + ' ' + (h - 2) + 'L' + x(t0).toFixed(1) + ' ' + (h - 2) + 'Z';
  return '<svg class="spark" width="' + w + '" height="' + h + '" viewBox="0 0 ' + w + ' ' + h + '" aria-hidden="true"><path class="sA" d="' + fill + '"/><path class="sL" d="' + line + '"/></svg>';
}

const usedPct = (d) => (d.total > 0 ? (d.used / d.total) * 100 : 0);
const usedCls = (pct) => (pct > 90 ? 'bad' : pct > 80 ? 'warn' : '');
const freePoints = (root) => (S.freeHist && S.freeHist[root]) || [];

function homeDrives() {
  const list = ((S.state && S.state.drives) || []).filter((d) => d.type !== 'network');
  const sys = list.find((d) => d.system) || list[0] || null;
  return { sys, others: list.filter((d) => d !== sys) };
}

function homeSafe() {
  const rep = S.reports.junk;
  const sel = new Set(S.sel.junk || []);
  return ((rep && rep.items) || []).filter((it) => it.risk === 'safe' && (it.selected || sel.has(it.id)) &&
    (it.actions || []).includes('delete') && !isRecyclable(it));
}

function homeQuickClean() {
  openActionModal('junk', 'delete', homeSafe(), { title: 'Clean up', mode: 'permanent',
    intro: 'These are caches and temporary files that Windows and your apps recreate automatically. Your files, passwords and browsing history are not affected.' });
}

function homeFreeable() {
  const dup = S.reports.duplicates;
  const junk = ((S.reports.junk && S.reports.junk.items) || []).filter((it) => it.category === 'Old downloads');
  return sumSize(homeSafe()) + Number((dup && dup.extra && dup.extra.wasted) || 0) + sumSize(junk);
}

// What the check-up's record tells of its state, when the check-up is here.
function homeHeroActs() {
  const hero = hookOf('checkup', 'hero');
  const ck = hero ? hero() : null;
  let h;
  let score = '';
  if (ck && ck.running) h = '<button class="btn primary" disabled>Checking your PC…</button>';
  else if (!ck || !ck.result) h = '<button class="btn primary" data-home="checkup">' + icon('checkcircle') + '<span>Check my PC</span></button>';
  else {
    const f = homeFreeable();
    h = '<button class="btn primary" data-home="free">' + icon('sparkle') + '<span>' + (f > 0 ? 'Free up ' + fmtB(f) : 'Free up space') + '</span></button>';
    score = '<button class="btn ' + esc(ck.cls || '') + '" data-go="checkup" title="Open the Check-up">Score ' + esc(ck.score) + ' ' + esc(ck.grade) + '</button>';
  }
  if (homeCtx.sys) h += '<button class="btn" data-map="' + esc(homeCtx.sys.root) + '">' + icon('grid') + '<span>Map this drive</span></button>';
  return h + score;
}

function homeHeroActsRefresh() {
  const el = document.getElementById('homeActs');
  if (el) el.innerHTML = homeHeroActs();
}

function changeRow(c) {
  const up = Number(c.delta) >= 0;
  const tag = c.new ? ' · new' : c.gone ? ' · removed' : '';
  return '<div class="chRow"><span class="' + (up ? 'bad' : 'ok') + '">' + (up ? '▲' : '▼') + '</span><div class="spMain"><div class="mono fine">\u200e' + esc(c.path) + '</div>' +
    '<div class="muted fine">' + fmtB(c.before) + ' → ' + fmtB(c.after) + tag + '</div></div><b>' + (up ? '+' : '−') + fmtB(Math.abs(Number(c.delta))) + '</b>' +
    '<button class="btn sm ghost icon" data-reveal="' + esc(c.path) + '" title="Show in File Explorer" aria-label="Show in File Explorer">' + icon('folder') + '</button></div>';
}

function driveCard(d) {
  const pct = usedPct(d);
  const wc = weekChange(freePoints(d.root));
  const label = d.label || (d.system ? 'Windows' : 'Local Disk');
  return '<div class="card drvCard"><div class="drvTop"><b>' + esc(label) + ' (' + esc(String(d.root).replace(/\\$/, '')) + ')</b>' +
    '<button class="btn sm" data-map="' + esc(d.root) + '">Map</button></div>' +
    '<div class="muted fine">' + (d.cloud ? 'Cloud drive · files download when opened' : esc(d.fs) + ' · ' + fmtB(d.total)) + '</div>' +
    '<div class="bar ' + usedCls(pct) + '"><i style="width:' + pct.toFixed(1) + '%"></i></div>' +
    '<div class="fine"><b>' + fmtB(d.free) + '</b> free · ' + Math.round(pct) + '% used' + (wc === null ? '' : ' · ' + (wc >= 0 ? '+' : '−') + fmtB(Math.abs(wc)) + ' this week') + '</div>' +
    '<div class="fcSlot" data-fc-root="' + esc(d.root) + '"></div></div>';
}

function homeHero(d) {
  const pct = usedPct(d);
  const wc = weekChange(freePoints(d.root));
  const week = wc === null ? 'Velmarind will chart free space over time.' : (wc >= 0 ? 'Up ' : 'Down ') + fmtB(Math.abs(wc)) + ' this week';
  const pts = freePoints(d.root);
  return '<div class="card hmHero"><div class="heroRing">' + ring(pct, 148, 12, usedCls(pct)) + '<div class="heroPct"><b>' + Math.round(pct) + '%</b><span>used</span></div></div>' +
    '<div class="heroMain"><h2>' + esc(homeDriveName(d)) + '</h2><div class="heroFree"><b>' + fmtB(d.free) + '</b> free of ' + fmtB(d.total) + '</div>' +
    '<div class="muted" id="homeWeek">' + week + '</div><div class="fcSlot" id="fcHome"></div>' +
    '<div class="heroActs" id="homeActs">' + homeHeroActs() + '</div></div>' +
    (pts.length >= 2 ? '<div class="heroSpark"><div class="label">Free space over time</div>' + sparkline(pts, 260, 56) + '</div>' : '') + '</div>';
}

function homeWelcome() {
  const welcomed = (() => { try { return window.localStorage.getItem('vq.welcomed') === '1'; } catch (_) { return true; } })();
  if (welcomed || (S.history && S.history.length)) return '';
  const step = (n, key, title, text) => '<button class="wStep" data-welcome="' + key + '"><span class="wN">' + n + '</span><b>' + title + '</b><span>' + text + '</span></button>';
  const st = S.state || {};
  const tip = st.install && st.install.mode === 'installed' && st.explorerMenu
    ? '<p class="fine muted">Tip: right-click any folder in File Explorer and choose <b>Map with Velmarind</b>.</p>' : '';
  return '<div class="card welcome" id="welcome"><button class="btn sm ghost icon wClose" id="welcomeClose" aria-label="Close welcome" title="Close welcome">' + icon('x') + '</button>' +
    '<h2>Welcome to Velmarind</h2><p>Three easy ways to get space back. Velmarind only looks until you say so. Nothing is removed without your OK, and your personal files go to the Recycle Bin.</p>' +
    '<div class="wSteps">' + step(1, 'junk', 'Clean up junk', 'Temp files and caches that apps rebuild on their own.') +
    step(2, 'map', 'Map your drive', 'See which folders are big, and what you haven’t opened in years.') +
    step(3, 'duplicates', 'Find duplicates', 'Identical photos, videos and documents. One copy is always kept.') + '</div>' + tip + '</div>';
}

function homeMap(root) {
  S.space.path = root;
  go('space');
  startSpaceScan(false);
}

function homeRoom() {
  header(titleOf('home'), 'See what’s using your disk and free up space safely.');
  const { sys, others } = homeDrives();
  homeCtx = { sys };
  const st = S.state || {};
  let h = '';
  if (st.devDetected && !devTools() && store.get('vq.devHint') !== '1') {
    h += '<div class="banner">' + icon('code') + '<span>Developer tools found on this PC. Extra cleaners for build caches, emulators and local databases are available under ' +
      '<button class="link" data-go="settings">Settings › Advanced tools</button>.</span><button class="btn sm" id="devHintClose">Dismiss</button></div>';
  }
  h += homeWelcome();
  const up = st.update;
  if (up && up.available) {
    h += '<div class="banner"><span><b>Velmarind ' + esc(up.latest) + ' is available.</b> ' + esc(up.notes || '') + '</span><button class="btn primary sm" id="updateNow" data-needs="update">Update now</button></div>';
  }
  if (sys) h += homeHero(sys);
  h += '<section class="attn"><h2>Needs attention</h2><div id="ckSlot"></div><div id="hmHost"></div></section>';
  const growth = (S.space.lists && S.space.lists.growth) || [];
  if (growth.length) {
    const prev = S.space.lists.prev;
    h += '<div class="card"><h2>What changed since ' + esc(fmtDate(prev && prev.time)) + '</h2>' + growth.slice(0, 5).map(changeRow).join('') + '</div>';
  }
  if (others.length) h += '<h2>Other drives</h2><div class="drvGrid">' + others.map(driveCard).join('') + '</div>';
  const sum = historyTotals(S.history);
  h += '<div class="card soFar"><div class="soHead"><h2>Velmarind so far</h2>' + (hookOf('share', 'open') ? '<button class="btn sm" id="homeShare">' + icon('share') + '<span>Share</span></button>' : '') + '</div>' +
    '<div class="figs"><div class="fig"><span>Space you’ve freed</span><b>' + fmtB(sum.freed) + '</b></div>' +
    '<div class="fig"><span>Clean-ups</span><b>' + fmtN(sum.cleanups) + '</b>' + (sum.last ? '<span class="muted fine">last ' + esc(ago(sum.last.time)) + '</span>' : '') + '</div></div></div>';
  $('view').innerHTML = h;
  onView('click', (ev) => {
    const t = ev.target instanceof Element ? ev.target : null;
    const el = t && t.closest('[data-map],[data-welcome],[data-home],button');
    if (!el) return;
    if (el.hasAttribute('data-map')) { homeMap(el.getAttribute('data-map')); return; }
    if (el.hasAttribute('data-welcome')) {
      store.set('vq.welcomed', '1');
      const k = el.getAttribute('data-welcome');
      if (k === 'map') { if (homeCtx.sys) homeMap(homeCtx.sys.root); else go('space'); } else go(k);
      return;
    }
    if (el.hasAttribute('data-home')) {
      // The check-up and forecast records take these over when they are here.
      const start = hookOf('checkup', 'start'), freeUp = hookOf('forecast', 'freeUp');
      if (el.getAttribute('data-home') === 'checkup') {
        go('checkup');
        if (start) start();
      } else if (freeUp) freeUp();
      else go('goal');
      return;
    }
    if (el.id === 'welcomeClose') { store.set('vq.welcomed', '1'); render(); }
    else if (el.id === 'devHintClose') { store.set('vq.devHint', '1'); render(); }
    else if (el.id === 'updateNow') installUpdate();
    else if (el.id === 'homeShare') hookOf('share', 'open')();
  });
}

// ============================================================== Update ====
// Velmarind's own update: the banner on Home and the button in Settings
// install the version the state names (their data-needs="update" opens the
// placeholder in a version without it).
feature({ id: 'update', title: 'Updates', icon: 'download' });

async function installUpdate() {
  const end = await startJob('/api/update/install', {}, {
    kind: 'update', title: 'Updating Velmarind', fail: 'Could not start the update', started: () => toast('Downloading the update…'),
  });
  if (end && end.done) toast('Installing the update — Velmarind will restart.');
}

// ========================================================== Duplicates ====
// Sets of identical files with a keep rule, folders that copy each other,
// and the removal of the extra copies through the action sheet. Reads the
// "duplicates" report (applyRule also runs at boot) and searches with
// "/api/duplicates/scan". No hooks.
feature({
  id: 'duplicates', title: 'Duplicates', icon: 'copy', tile: { status: dupTile }, activity: true, room: duplicatesRoom,
  bootReport: true, badge: (r) => r.extra && r.extra.wasted,
});

function dupTile() {
  const r = reportOf('duplicates');
  if (!r) return notScanned('duplicates');
  const wasted = r.extra && r.extra.wasted;
  return wasted > 0 ? fmtB(wasted) + ' in duplicates' : 'No duplicates found';
}

const DUP_RULES = [['suggested', 'Best copy'], ['oldest', 'Oldest'], ['newest', 'Newest'], ['shortest', 'Shortest path']];
const DUP_MIN = [[100, '100 KB'], [1024, '1 MB'], [10240, '10 MB'], [102400, '100 MB']];
const PHONE_WORDS = ['dcim', 'camera', 'camera roll', 'whatsapp', 'telegram', 'takeout', 'google photos', 'icloud', 'iphone', 'apple', 'pixel',
  'samsung', 'xiaomi', 'redmi', 'oneplus', 'vivo', 'oppo', 'realme', 'phone', 'mobile', 'backup', 'screenshots'];
const PHONE_RE = new RegExp('(^|[\\\\/ _-])(' + PHONE_WORDS.map((w) => w.replace(/ /g, '[ _-]')).join('|') + ')(?=$|[\\\\/ _-])', 'i');

// The sets of a duplicates report, in the order they first appear.
function dupGroups(report) {
  const sets = new Map();
  for (const it of (report && report.items) || []) {
    if (it.module && it.module !== 'duplicates') continue;
    const g = String(it.group);
    if (!sets.has(g)) sets.set(g, []);
    sets.get(g).push(it);
  }
  return [...sets].map(([group, items]) => ({ group, items }));
}

function dupKeeper(items, rule) {
  const time = (it) => timeOf(it.modified);
  let best = items[0];
  for (const it of items) {
    if (rule === 'oldest' && time(it) < time(best)) best = it;
    else if (rule === 'newest' && time(it) > time(best)) best = it;
    else if (rule === 'shortest' && String(it.path).length < String(best.path).length) best = it;
  }
  if (rule === 'suggested') return items.find((it) => it.risk === 'keep') || items[0];
  return best;
}

// Selects every copy but the keeper of each set; the selection is replaced.
function applyRule(report, rule) {
  if (typeof report === 'string') { rule = report; report = S.reports.duplicates; }
  const set = new Set();
  const sets = dupGroups(report);
  for (const g of sets) {
    const keep = dupKeeper(g.items, rule || 'suggested');
    for (const it of g.items) if (it !== keep) set.add(it.id);
  }
  set.known = new Set(sets.flatMap((g) => g.items.map((it) => it.id)));
  S.sel.duplicates = set;
  return set;
}

const dirOf = (p) => String(p).replace(/[\\/][^\\/]*$/, '');
const dupShort = (p) => String(p).split(/[\\/]/).filter(Boolean).slice(-2).join(' › ');

// Folders whose photos or videos are copies of each other, most shared bytes first.
function dupFolderPairs(report) {
  const pairs = new Map();
  for (const g of dupGroups(report)) {
    const cat = String(g.items[0].category || '');
    if (!cat.startsWith('Photos') && !cat.startsWith('Videos')) continue;
    const dirs = [...new Set(g.items.map((it) => dirOf(it.path)))].sort();
    const keeper = g.items.find((it) => it.risk === 'keep');
    for (let i = 0; i < dirs.length; i++) {
      for (let j = i + 1; j < dirs.length; j++) {
        const key = dirs[i] + '\n' + dirs[j];
        const p = pairs.get(key) || { a: dirs[i], b: dirs[j], count: 0, bytes: 0, keepA: 0, keepB: 0 };
        p.count++;
        p.bytes += Number(g.items[0].size) || 0;
        if (keeper && dirOf(keeper.path) === dirs[i]) p.keepA++;
        if (keeper && dirOf(keeper.path) === dirs[j]) p.keepB++;
        pairs.set(key, p);
      }
    }
  }
  return [...pairs.values()].filter((p) => p.count >= 3).map((p) => {
    const swap = p.keepB > p.keepA;
    const a = swap ? p.b : p.a, b = swap ? p.a : p.b;
    return { a, b, count: p.count, bytes: p.bytes, phone: PHONE_RE.test(a) || PHONE_RE.test(b) };
  }).sort((x, y) => y.bytes - x.bytes).slice(0, 6);
}

const setsWithBoth = (report, a, b) => dupGroups(report).filter((g) => g.items.some((it) => dirOf(it.path) === a) && g.items.some((it) => dirOf(it.path) === b));

// Keeps folder k's copies and selects every copy in folder d.
function dupKeepFolder(k, d) {
  const sel = S.sel.duplicates || applyRule(S.reports.duplicates, S.dup.rule);
  for (const g of setsWithBoth(S.reports.duplicates, k, d)) {
    const first = g.items.find((it) => dirOf(it.path) === k);
    sel.delete(first.id);
    for (const it of g.items) if (dirOf(it.path) === d) sel.add(it.id);
  }
  toast('Copies in ' + esc(dupShort(d)) + ' are selected. ' + esc(dupShort(k)) + ' keeps its files.', 'ok');
  render();
}

// The folders the room shows under "Look in": the ones chosen here, else
// the setting; none means the personal folders.
function dupRoots() {
  const st = (S.state && S.state.settings) || {};
  return S.dup.roots || (st.dupRoots && st.dupRoots.length ? st.dupRoots : null);
}

function dupMinKB() {
  const st = (S.state && S.state.settings) || {};
  return S.dup.minKB !== null && S.dup.minKB !== undefined ? S.dup.minKB : st.dupMinSizeKB;
}

async function scanDuplicates() {
  const end = await startJob('/api/duplicates/scan', { roots: dupRoots() || [], minSizeKB: dupMinKB() }, {
    kind: 'scan:duplicates', title: 'Finding duplicates', fail: 'Could not start the duplicate search', started: render,
  });
  if (end && end.done) {
    try { applyRule(await loadReport('duplicates', false), S.dup.rule); } catch (e) { errToast(e, 'Could not load the results'); }
  }
  if (S.room === 'duplicates') render();
}

function dupSetHtml(g, sel) {
  const first = g.items[0];
  const all = g.items.every((it) => sel.has(it.id));
  const cat = String(first.category || '');
  const thumb = first.meta && first.meta.preview
    ? '<img class="thumb" alt="" src="/api/preview?id=' + encodeURIComponent(first.id) + '">'
    : '<span class="thumbIc">' + icon(cat.startsWith('Photo') ? 'image' : 'doc') + '</span>';
  const wasted = (Number(first.size) || 0) * (g.items.length - 1);
  return '<div class="card dupSet' + (all ? ' allSel' : '') + '"><div class="dupHead">' + thumb + '<div class="spMain"><b>' + esc(first.title) + '</b>' +
    '<span class="muted fine">' + plural(g.items.length, 'copy', 'copies') + ' · ' + fmtB(first.size) + ' each · ' + esc(cat) + '</span></div>' +
    '<span class="dupWaste"><b>' + fmtB(wasted) + '</b> wasted</span></div>' +
    (all ? '<div class="banner warn">' + icon('alert') + '<span>All copies are selected — keep at least one.</span></div>' : '') +
    g.items.map((it) => {
      const on = sel.has(it.id);
      return '<div class="dupRow"><input type="checkbox" data-dup="' + esc(it.id) + '" aria-label="Remove ' + esc(it.path) + '"' + (on ? ' checked' : '') + '>' +
        midPath(it.path, 'mono fine spPath') + '<span class="muted fine">' + esc(fmtDate(it.modified)) + '</span>' +
        '<span class="tag ' + (on ? 'risk-review' : 'risk-keep') + '">' + (on ? 'Remove' : 'Kept') + '</span>' +
        '<button class="btn sm ghost icon" data-reveal="' + esc(it.path) + '" title="Show in File Explorer" aria-label="Show in File Explorer">' + icon('folder') + '</button></div>';
    }).join('') + '</div>';
}

function dupPairsHtml(rep, sel) {
  const pairs = dupFolderPairs(rep);
  S.dup.pairs = pairs;
  if (!pairs.length) return '';
  return '<div class="card"><h2>Folders that are copies of each other</h2><p class="muted fine">Phone backups and photo imports are often copied more than once. ' +
    'Keep one folder and select every copy in the other — you still review the list before anything is removed.</p>' +
    pairs.map((p, i) => {
      const secondSel = setsWithBoth(rep, p.a, p.b).every((g) => g.items.filter((it) => dirOf(it.path) === p.b).every((it) => sel.has(it.id)));
      const folder = (f) => '<div class="pairDir"><b title="' + esc(f) + '">' + esc(dupShort(f)) + '</b>' + midPath(f, 'mono fine muted') + '</div>';
      return '<div class="pairRow">' + folder(p.a) + folder(p.b) + '<div class="pairActs">' +
        (p.phone ? '<span class="tag" title="Looks like a phone backup or photo import">Phone</span>' : '') +
        '<span class="fine">' + fmtN(p.count) + ' shared · ' + fmtB(p.bytes) + '</span>' +
        (secondSel ? '<span class="fine ok">Second folder’s copies selected</span><button class="btn sm" data-pair="' + i + '" data-keep="b">Keep second instead</button>'
          : '<button class="btn sm" data-pair="' + i + '" data-keep="a">Keep first</button><button class="btn sm" data-pair="' + i + '" data-keep="b">Keep second</button>') + '</div></div>';
    }).join('') + '</div>';
}

function duplicatesRoom() {
  const rep = S.reports.duplicates;
  const has = !!(rep && !rep.empty);
  const busy = isBusy('scan:duplicates');
  const btn = '<button class="btn primary" id="dupScan"' + (busy ? ' disabled' : '') + '>' + icon('search') + '<span>' + (busy ? 'Searching…' : has ? 'Search again' : 'Find duplicates') + '</span></button>';
  header(titleOf('duplicates'), 'Find identical copies of photos, videos, music and documents. Files are compared byte-for-byte, and one copy of everything is always kept.',
    (has && (rep.items || []).length ? exportBtn('duplicates') : '') + btn);
  const roots = dupRoots();
  const minKB = dupMinKB();
  let h = '<div class="dupScope"><span>Look in</span>' + (roots ? '<span class="chip">' + esc(roots.join(', ')) + '</span>'
    : '<span class="chip" title="Desktop, Documents, Downloads, Pictures, Videos, Music, OneDrive">Your personal folders</span>') +
    '<button class="btn sm" id="dupAddRoot">Choose folders…</button>' + (S.dup.roots ? '<button class="btn sm ghost" id="dupPersonal">Use personal folders</button>' : '') +
    '<label class="fine">Ignore files smaller than <select id="dupMin">' + DUP_MIN.map(([v, t]) => '<option value="' + v + '"' + (Number(minKB) === v ? ' selected' : '') + '>' + t + '</option>').join('') + '</select></label></div>';
  if (!has) {
    h += busy ? '<div class="card empty"><h2>Comparing files…</h2></div>'
      : '<div class="card empty"><h2>Find space wasted by copies</h2><p class="muted">Files with the same size are compared by content (SHA-256), so renamed copies are found too. Hard links and online-only cloud files are ignored.</p>' +
        '<button class="btn primary lg" id="dupStart">' + icon('search') + '<span>Find duplicates</span></button></div>';
  } else {
    const sel = S.sel.duplicates || applyRule(rep, S.dup.rule);
    const sets = dupGroups(rep);
    const extra = rep.extra || {};
    if (!sets.length) {
      h += '<div class="card empty"><h2>No duplicates found</h2><p class="muted">Every file in these folders is unique.</p></div>';
    } else {
      const items = sets.flatMap((g) => g.items);
      const chosen = items.filter((it) => sel.has(it.id));
      const kinds = Object.entries(extra.byKind || {}).sort((a, b) => b[1] - a[1]);
      h += '<div class="figs dupFigs"><div class="fig"><b>' + fmtB(extra.wasted) + '</b><span>wasted in ' + plural(extra.groups || sets.length, 'set of duplicates', 'sets of duplicates') + '</span></div>' +
        '<div class="fig"><b>' + fmtB(sumSize(chosen)) + '</b><span>' + plural(chosen.length, 'extra copy', 'extra copies') + ' selected</span></div></div>' +
        '<div class="dupRules"><span>Keep</span>' + DUP_RULES.map(([r, t]) => '<button class="btn sm' + (S.dup.rule === r ? ' on' : '') + '" data-rule="' + r + '">' + t + '</button>').join('') +
        '<span class="muted fine">One copy of every file always stays. The rest are pre-selected.</span></div>' +
        '<div class="chips">' + [['all', 'All', extra.wasted]].concat(kinds.map(([k, v]) => [k, k, v])).map(([k, t, v]) =>
          '<button class="chip' + (S.dup.kind === k ? ' on' : '') + '" data-kind="' + esc(k) + '">' + esc(t) + ' <b>' + fmtB(v) + '</b></button>').join('') + '</div>';
      h += dupPairsHtml(rep, sel);
      const shownSets = sets.filter((g) => S.dup.kind === 'all' || g.items[0].category === S.dup.kind);
      h += shownSets.slice(0, S.dup.shown).map((g) => dupSetHtml(g, sel)).join('');
      if (shownSets.length > S.dup.shown) h += '<button class="btn" id="dupMore">Show more (' + plural(shownSets.length - S.dup.shown, 'more set', 'more sets') + ')</button>';
      const full = sets.filter((g) => g.items.every((it) => sel.has(it.id))).length;
      const setCount = new Set(chosen.map((it) => String(it.group))).size;
      h += '<div class="actionBar dupBar"><span><b>' + fmtB(sumSize(chosen)) + '</b> selected · ' + plural(chosen.length, 'extra copy', 'extra copies') +
        ' · ' + plural(setCount, 'set', 'sets') + (full ? ' · <span class="bad">' + plural(full, 'set has', 'sets have') + ' every copy selected</span>' : '') + '</span>' +
        '<button class="btn danger" id="dupRemove"' + (full || !chosen.length ? ' disabled' : '') + '>Remove extra copies</button></div>';
    }
  }
  $('view').innerHTML = h;
  onView('click', (ev) => {
    const t = ev.target instanceof Element ? ev.target : null;
    const el = t && t.closest('[data-rule],[data-kind],[data-pair],button');
    if (!el) return;
    if (el.hasAttribute('data-rule')) { S.dup.rule = el.getAttribute('data-rule'); applyRule(S.reports.duplicates, S.dup.rule); render(); return; }
    if (el.hasAttribute('data-kind')) { S.dup.kind = el.getAttribute('data-kind'); S.dup.shown = 60; render(); return; }
    if (el.hasAttribute('data-pair')) {
      const p = S.dup.pairs[Number(el.getAttribute('data-pair'))];
      if (el.getAttribute('data-keep') === 'a') dupKeepFolder(p.a, p.b); else dupKeepFolder(p.b, p.a);
      return;
    }
    switch (el.id) {
      case 'dupScan': case 'dupStart': scanDuplicates(); break;
      case 'dupMore': S.dup.shown += 100; render(); break;
      case 'dupPersonal': S.dup.roots = null; render(); break;
      case 'dupAddRoot': pickFolder('Add a folder to search for duplicates').then((p) => { if (p) { S.dup.roots = (S.dup.roots || []).concat([p]); render(); } }); break;
      case 'dupRemove': {
        const sel = S.sel.duplicates || new Set();
        const items = dupGroups(S.reports.duplicates).flatMap((g) => g.items).filter((it) => sel.has(it.id));
        openActionModal('duplicates', 'delete', items, { mode: 'recycle', title: 'Remove extra copies',
          intro: 'One copy of each file is kept. The extra copies below go to the Recycle Bin by default, so you can restore them.',
          after: () => { applyRule(S.reports.duplicates, S.dup.rule); } });
        break;
      }
      default: break;
    }
  });
  onView('change', (ev) => {
    const t = ev.target;
    if (t.id === 'dupMin') { S.dup.minKB = Number(t.value); return; }
    if (t.matches && t.matches('input[data-dup]')) {
      const sel = S.sel.duplicates || applyRule(S.reports.duplicates, S.dup.rule);
      if (t.checked) sel.add(t.getAttribute('data-dup')); else sel.delete(t.getAttribute('data-dup'));
      render();
    }
  });
}

// A thumbnail that fails to load becomes an image placeholder.
document.addEventListener('error', (ev) => {
  const t = ev.target;
  if (t instanceof HTMLImageElement && t.classList.contains('thumb')) {
    const ph = document.createElement('span');
    ph.className = 'thumbIc';
    ph.innerHTML = icon('image');
    t.replaceWith(ph);
  }
}, true);

// ================================================================ Apps ====
// Installed apps with their real footprint, the folders uninstalled apps
// left, and the uninstall through the action sheet. Reads the "apps" report;
// rooms4.js wraps the drawing with its App caches tab. No hooks.
feature({ id: 'apps', title: 'Apps', icon: 'apps', tile: { status: appsTile }, activity: true, room: appsRoom, bootReport: true, badge: () => 0 });

function appsTile() {
  const r = reportOf('apps');
  if (!r) return notScanned('apps');
  return plural((r.items || []).length, 'app', 'apps');
}

const LEFTOVERS = 'Leftovers after uninstall';
const appBytes = (v) => Number(v) || 0;

function appAvatar(title) {
  const m = /[\p{L}\p{N}]/u.exec(String(title || ''));
  const hue = hashHue(title);
  return '<span class="appAv" style="background:hsl(' + hue + ' 50% 32%)">' + esc(m ? m[0].toUpperCase() : '?') + '</span>';
}

function appsList(rep) {
  const q = S.apps.q.trim().toLowerCase();
  let list = (rep.items || []).filter((it) => (it.actions || []).includes('uninstall'));
  if (S.apps.filter !== 'all') list = list.filter((it) => (it.meta || {}).kind === S.apps.filter);
  if (q) list = list.filter((it) => (String(it.title || '') + ' ' + String((it.meta || {}).publisher || '')).toLowerCase().includes(q));
  const by = {
    size: (a, b) => appBytes(b.size) - appBytes(a.size),
    name: (a, b) => String(a.title || '').localeCompare(String(b.title || '')),
    date: (a, b) => String((b.meta || {}).installed || '').localeCompare(String((a.meta || {}).installed || '')),
  }[S.apps.sort] || (() => 0);
  return list.slice().sort(by);
}

function appRow(it, top) {
  const m = it.meta || {};
  const prog = appBytes(m.program), data = appBytes(m.data);
  const line = [m.publisher ? esc(m.publisher) : '', m.version ? 'v' + esc(m.version) : '', m.installed ? 'installed ' + esc(m.installed) : '',
    m.kind === 'store' ? 'Microsoft Store' : ''].filter(Boolean).join(' · ');
  const w = (v) => (top > 0 ? (v / top) * 100 : 0).toFixed(1);
  return '<div class="appRow">' + appAvatar(it.title) + '<div class="spMain"><b>' + esc(it.title) + '</b><div class="muted fine">' + line + '</div></div>' +
    '<div class="appBar" title="' + esc('Program ' + fmtB(prog) + ' · Data & caches ' + fmtB(data)) + '"><i class="p" style="width:' + w(prog) + '%"></i><i class="d" style="width:' + w(data) + '%"></i></div>' +
    '<div class="spSize"><b>' + fmtB(it.size) + '</b>' + (data ? '<div class="muted fine">' + fmtB(data) + ' data</div>' : '') + '</div>' +
    (isVirtual(it) ? '<span></span>' : '<button class="btn sm ghost icon" data-reveal="' + esc(it.path) + '" title="Open install folder" aria-label="Open install folder">' + icon('folder') + '</button>') +
    '<button class="btn sm" data-uninstall="' + esc(it.id) + '">Uninstall</button></div>';
}

function appsListHtml(rep) {
  const list = appsList(rep);
  if (!list.length) return '<p class="empty">No apps match.</p>';  // only a filter hides every app
  const top = Math.max(...list.map((it) => appBytes(it.size)));
  return list.map((it) => appRow(it, top)).join('');
}

function appsRoom() {
  const rep = S.reports.apps;
  const has = !!(rep && !rep.empty);
  const busy = isBusy('scan:apps') || isBusy('action:apps');
  header(titleOf('apps'), 'Everything installed on this PC with its real footprint — the program plus the data and caches it keeps. Uninstall cleanly, including leftovers.',
    (has ? exportBtn('apps') : '') + '<button class="btn primary" id="appsScan"' + (busy ? ' disabled' : '') + '>' + icon('refresh') + '<span>' + (busy ? 'Working…' : has ? 'Refresh' : 'List apps') + '</span></button>');
  if (!has) {
    $('view').innerHTML = busy ? '<div class="card empty"><h2>Measuring apps…</h2></div>'
      : '<div class="card empty"><h2>See which apps use the most space</h2><p class="muted">Includes desktop programs and Microsoft Store apps, with the folders each one keeps in AppData.</p>' +
        '<button class="btn primary lg" id="appsStart">List apps</button></div>';
  } else {
    const sel = S.sel.apps || new Set();
    const left = (rep.items || []).filter((it) => it.category === LEFTOVERS);
    const installed = (rep.items || []).filter((it) => (it.actions || []).includes('uninstall'));
    let h = (rep.warnings || []).map((w) => '<div class="banner warn">' + icon('alert') + '<span>' + esc(w) + '</span></div>').join('');
    if (left.length) {
      const ticked = left.filter((it) => sel.has(it.id));
      h += '<div class="card warnCard"><h2>Leftovers after uninstall <span class="muted fine">' + fmtN(left.length) + ' · ' + fmtB(sumSize(left)) + '</span></h2>' +
        '<p class="muted fine">Folders that uninstalled apps left behind. Tick the ones you want to remove.</p>' + left.map((it) => itemRow('apps', it, false)).join('') +
        '<button class="btn danger" id="appsLeft"' + (ticked.length ? '' : ' disabled') + '>Remove selected leftovers · ' + fmtB(sumSize(ticked)) + '</button></div>';
    }
    const opt = (v, t, cur) => '<option value="' + v + '"' + (cur === v ? ' selected' : '') + '>' + t + '</option>';
    // With no app listed at all the warning says why; no search or filter could show one.
    if (installed.length) h += '<div class="appCtl"><input id="appsQ" class="input" placeholder="Search apps" aria-label="Search apps" value="' + esc(S.apps.q) + '">' +
      '<select id="appsFilter" aria-label="Show">' + opt('all', 'All', S.apps.filter) + opt('desktop', 'Programs', S.apps.filter) + opt('store', 'Store apps', S.apps.filter) + '</select>' +
      '<label class="fine">Sort by <select id="appsSort">' + opt('size', 'Size', S.apps.sort) + opt('name', 'Name', S.apps.sort) + opt('date', 'Install date', S.apps.sort) + '</select></label>' +
      '<span class="muted fine">' + plural(installed.length, 'app', 'apps') + ' · ' + fmtB(sumSize(installed)) + '</span></div>' +
      '<div class="legend"><span><i class="lgP"></i>Program</span><span><i class="lgD"></i>Data &amp; caches in AppData</span></div>' +
      '<div class="card" id="appsList">' + appsListHtml(rep) + '</div>';
    $('view').innerHTML = h;
  }
  let typing = null;
  onView('click', (ev) => {
    const t = ev.target instanceof Element ? ev.target : null;
    const el = t && t.closest('[data-uninstall],button');
    if (!el) return;
    const items = (S.reports.apps && S.reports.apps.items) || [];
    if (el.hasAttribute('data-uninstall')) {
      const it = items.find((x) => x.id === el.getAttribute('data-uninstall'));
      if (it) openActionModal('apps', 'uninstall', [it]);
      return;
    }
    if (el.id === 'appsScan' || el.id === 'appsStart') scanModule('apps');
    else if (el.id === 'appsLeft') {
      const sel = S.sel.apps || new Set();
      openActionModal('apps', 'delete', items.filter((it) => it.category === LEFTOVERS && sel.has(it.id)), { mode: 'recycle' });
    }
  });
  onView('change', (ev) => {
    const t = ev.target;
    if (t.id === 'appsFilter') { S.apps.filter = t.value; render(); }
    else if (t.id === 'appsSort') { S.apps.sort = t.value; render(); }
    else if (t.matches && t.matches('input[data-item]')) {
      if (!S.sel.apps) S.sel.apps = new Set();
      if (t.checked) S.sel.apps.add(t.dataset.item); else S.sel.apps.delete(t.dataset.item);
      render();
    }
  });
  onView('input', (ev) => {
    if (ev.target.id !== 'appsQ') return;
    S.apps.q = ev.target.value;
    clearTimeout(typing);
    typing = setTimeout(() => {
      const list = $('appsList');
      if (list && S.reports.apps) list.innerHTML = appsListHtml(S.reports.apps);
    }, 200);
  });
}
