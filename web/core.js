'use strict';
// The frame every room builds on: page state, formatters, the API call,
// icons, sidebar and navigation, toasts and sheets, the job dock, and the
// generic cleanup room with its action and result sheets.
//
// Markup is built as text, so every value that comes from outside (names,
// paths, titles, error messages, notes) goes through esc() first. Handlers
// are attached with addEventListener, mostly by delegation on data-*
// attributes: the page's security policy allows no inline script.

// ---------------------------------------------------------------- state ----

const S = {
  state: null,
  room: 'home',
  reports: {},
  sel: {},
  closed: {},
  space: { path: '', tab: 'contents', view: 'treemap', sel: new Set(), node: null, lists: null, rings: null, compare: null, snaps: null },
  compress: { path: '', algo: 'lzx', analysis: null, result: null },
  dup: { kind: 'all', rule: 'suggested', shown: 60, roots: null, minKB: null },
  apps: { q: '', sort: 'size', filter: 'all' },
  mon: { timer: null, hist: [], data: null },
  diag: null, pkg: null, pkgPath: '', install: null,
  history: null, freeHist: null,
  jobs: new Map(),
};

const $ = (id) => document.getElementById(id);

// Browser storage that refuses access is ignored.
const store = {
  get(k) { try { return window.localStorage.getItem(k); } catch (_) { return null; } },
  set(k, v) { try { window.localStorage.setItem(k, v); } catch (_) { /* dropped */ } },
};

// ----------------------------------------------------------- formatters ----

function fmtB(n) {
  n = Number(n);
  if (!Number.isFinite(n)) n = 0;
  const neg = n < 0;
  n = Math.abs(n);
  const units = ['B', 'KB', 'MB', 'GB', 'TB', 'PB'];
  let u = 0;
  while (n >= 1024 && u < units.length - 1) { n /= 1024; u++; }
  const text = u === 0 ? n.toFixed(0) : n.toFixed(n >= 100 ? 0 : n >= 10 ? 1 : 2);
  return (neg ? '\u2212' : '') + text + ' ' + units[u];
}

function fmtN(n) {
  n = Number(n);
  return (Number.isFinite(n) ? n : 0).toLocaleString();
}

function fmtDur(ms) {
  ms = Number(ms);
  if (!Number.isFinite(ms) || ms < 0) return '—';
  const s = Math.round(ms / 1000);
  if (s < 60) return s + 's';
  const m = Math.floor(s / 60);
  if (m < 60) return m + 'm ' + (s % 60) + 's';
  return Math.floor(m / 60) + 'h ' + (m % 60) + 'm';
}

// A number is Unix seconds, anything else a date text; gives milliseconds or NaN.
function timeOf(d) {
  if (d === null || d === undefined || d === '') return NaN;
  if (typeof d === 'number') return d * 1000;
  return new Date(d).getTime();
}

function fmtDate(d) {
  const t = timeOf(d);
  if (!Number.isFinite(t)) return '—';
  const date = new Date(t);
  if (date.getFullYear() < 1990) return '—';
  return date.toLocaleDateString(undefined, { year: 'numeric', month: 'short', day: 'numeric' });
}

// Records carry the zero time when a time was never set: anything before
// 2000 reads as never.
function ago(d) {
  const t = timeOf(d);
  if (!Number.isFinite(t) || t < 946684800000) return '—';
  const days = Math.floor((Date.now() - t) / 86400000);
  if (days < 1) return 'today';
  if (days === 1) return 'yesterday';
  if (days < 30) return days + ' days ago';
  if (days < 365) {
    const n = Math.floor(days / 30);
    return plural(n, 'month', 'months') + ' ago';
  }
  const y = days / 365;
  return y < 2 ? '1 year ago' : Math.floor(y) + ' years ago';
}

const ESC = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
function esc(s) {
  if (s === null || s === undefined) return '';
  return String(s).replace(/[&<>"']/g, (c) => ESC[c]);
}

function hashHue(s) {
  let h = 0;
  for (const ch of String(s)) h = (h * 31 + ch.charCodeAt(0)) % 4294967296;
  return h % 360;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// A count with its noun: "1 set", "2 sets". Every count the page writes
// goes through it, or through nounFor where the number is drawn apart.
const nounFor = (n, one, many) => (Number(n) === 1 ? one : many);
const plural = (n, one, many) => fmtN(n) + ' ' + nounFor(n, one, many);

// ---------------------------------------------------------------- icons ----

const IC = {
  home: '<path d="M4 11l8-7 8 7"/><path d="M6 9.5V20h12V9.5"/><path d="M10 20v-5h4v5"/>',
  grid: '<rect x="4" y="4" width="7" height="7" rx="1.5"/><rect x="13" y="4" width="7" height="7" rx="1.5"/><rect x="4" y="13" width="7" height="7" rx="1.5"/><rect x="13" y="13" width="7" height="7" rx="1.5"/>',
  broom: '<path d="M14 4l-4 8"/><path d="M7 12h7l2 8H5z"/><path d="M9 16v4M12 16v4"/>',
  copy: '<rect x="8" y="8" width="12" height="12" rx="2"/><path d="M16 8V5a1 1 0 00-1-1H5a1 1 0 00-1 1v10a1 1 0 001 1h3"/>',
  apps: '<rect x="4" y="4" width="6" height="6" rx="1.5"/><rect x="14" y="4" width="6" height="6" rx="1.5"/><rect x="4" y="14" width="6" height="6" rx="1.5"/><circle cx="17" cy="17" r="3"/>',
  pulse: '<path d="M3 12h4l2-5 4 10 2-5h6"/>',
  db: '<ellipse cx="12" cy="6" rx="7" ry="2.5"/><path d="M5 6v12c0 1.4 3.1 2.5 7 2.5s7-1.1 7-2.5V6"/><path d="M5 12c0 1.4 3.1 2.5 7 2.5s7-1.1 7-2.5"/>',
  file: '<path d="M14 3H7a1 1 0 00-1 1v16a1 1 0 001 1h10a1 1 0 001-1V7z"/><path d="M14 3v4h4"/>',
  layers: '<path d="M12 4l8 4-8 4-8-4z"/><path d="M4 12l8 4 8-4"/><path d="M4 16l8 4 8-4"/>',
  globe: '<circle cx="12" cy="12" r="8"/><path d="M4 12h16"/><path d="M12 4c2.5 2.5 2.5 13.5 0 16c-2.5-2.5-2.5-13.5 0-16z"/>',
  cpu: '<rect x="7" y="7" width="10" height="10" rx="1.5"/><path d="M10 4v3M14 4v3M10 17v3M14 17v3M4 10h3M4 14h3M17 10h3M17 14h3"/>',
  zip: '<path d="M14 3H7a1 1 0 00-1 1v16a1 1 0 001 1h10a1 1 0 001-1V7z"/><path d="M11 5h1M12 7h1M11 9h1M12 11h1"/><rect x="10.5" y="13" width="3" height="4" rx="1"/>',
  wrench: '<path d="M14.5 5.5a4 4 0 00-5 5L4 16l4 4 5.5-5.5a4 4 0 005-5l-2.5 2.5-2.5-.5-.5-2.5z"/>',
  clock: '<circle cx="12" cy="12" r="8"/><path d="M12 8v4l3 2"/>',
  gear: '<circle cx="12" cy="12" r="3"/><path d="M12 3v2.5M12 18.5V21M3 12h2.5M18.5 12H21M5.6 5.6l1.8 1.8M16.6 16.6l1.8 1.8M5.6 18.4l1.8-1.8M16.6 7.4l1.8-1.8"/>',
  drive: '<rect x="3" y="13" width="18" height="6" rx="2"/><path d="M5 13l2-7h10l2 7"/><path d="M16 16h1"/>',
  search: '<circle cx="11" cy="11" r="6"/><path d="M20 20l-4.5-4.5"/>',
  folder: '<path d="M3 7a1 1 0 011-1h5l2 2h9a1 1 0 011 1v9a1 1 0 01-1 1H4a1 1 0 01-1-1z"/>',
  trash: '<path d="M4 7h16"/><path d="M9 7V4h6v3"/><path d="M6 7l1 13h10l1-13"/><path d="M10 11v5M14 11v5"/>',
  alert: '<path d="M12 4l9 16H3z"/><path d="M12 10v4M12 17v.5"/>',
  info: '<circle cx="12" cy="12" r="8"/><path d="M12 11v5M12 8v.5"/>',
  check: '<path d="M5 12.5l4.5 4.5L19 7"/>',
  x: '<path d="M6 6l12 12M18 6L6 18"/>',
  lock: '<rect x="5" y="11" width="14" height="9" rx="2"/><path d="M8 11V8a4 4 0 018 0v3"/>',
  chev: '<path d="M6 9l6 6 6-6"/>',
  shield: '<path d="M12 3l7 3v5c0 4.5-3 8-7 10-4-2-7-5.5-7-10V6z"/>',
  refresh: '<path d="M20 12a8 8 0 11-2.3-5.6"/><path d="M20 4v5h-5"/>',
  play: '<path d="M8 5l11 7-11 7z"/>',
  box: '<path d="M4 8l8-4 8 4v8l-8 4-8-4z"/><path d="M4 8l8 4 8-4M12 12v8"/>',
  power: '<path d="M12 3v8"/><path d="M7 6.5a7 7 0 1010 0"/>',
  sparkle: '<path d="M12 3l2 6 6 2-6 2-2 6-2-6-6-2 6-2z"/>',
  code: '<path d="M9 7l-5 5 5 5M15 7l5 5-5 5"/>',
  trend: '<path d="M3 17l6-6 4 4 8-8"/><path d="M15 7h6v6"/>',
  download: '<path d="M12 4v11"/><path d="M7 10l5 5 5-5"/><path d="M5 20h14"/>',
  image: '<rect x="3" y="5" width="18" height="14" rx="2"/><circle cx="9" cy="10" r="1.5"/><path d="M21 16l-5-5-8 8"/>',
  circledot: '<circle cx="12" cy="12" r="8"/><circle cx="12" cy="12" r="2"/>',
  checkcircle: '<circle cx="12" cy="12" r="8"/><path d="M8.5 12.5l2.5 2.5 4.5-5"/>',
  images: '<rect x="6" y="6" width="15" height="12" rx="2"/><path d="M3 15V5a2 2 0 012-2h11"/><path d="M21 15l-4-4-6 6"/>',
  screenshot: '<path d="M4 8V5a1 1 0 011-1h3M16 4h3a1 1 0 011 1v3M20 16v3a1 1 0 01-1 1h-3M8 20H5a1 1 0 01-1-1v-3"/><rect x="8" y="8" width="8" height="8" rx="1"/>',
  cloud: '<path d="M7 18a4 4 0 01-.5-8A6 6 0 0118 9a4.5 4.5 0 01-.5 9z"/>',
  foldermove: '<path d="M3 7a1 1 0 011-1h5l2 2h9a1 1 0 011 1v9a1 1 0 01-1 1H4a1 1 0 01-1-1z"/><path d="M9 13h6M13 11l2 2-2 2"/>',
  chevr: '<path d="M9 6l6 6-6 6"/>',
  chevl: '<path d="M15 6l-6 6 6 6"/>',
  chevu: '<path d="M6 15l6-6 6 6"/>',
  arrowr: '<path d="M4 12h16M14 6l6 6-6 6"/>',
  arrowup: '<path d="M12 20V4M6 10l6-6 6 6"/>',
  arrowdown: '<path d="M12 4v16M6 14l6 6 6-6"/>',
  plus: '<path d="M12 5v14M5 12h14"/>',
  minus: '<path d="M5 12h14"/>',
  more: '<circle cx="6" cy="12" r="1"/><circle cx="12" cy="12" r="1"/><circle cx="18" cy="12" r="1"/>',
  list: '<path d="M9 6h11M9 12h11M9 18h11M4 6h.5M4 12h.5M4 18h.5"/>',
  star: '<path d="M12 4l2.5 5 5.5.8-4 3.9.9 5.5-4.9-2.6-4.9 2.6.9-5.5-4-3.9 5.5-.8z"/>',
  eye: '<path d="M2.5 12S6 5.5 12 5.5 21.5 12 21.5 12 18 18.5 12 18.5 2.5 12 2.5 12z"/><circle cx="12" cy="12" r="3"/>',
  filter: '<path d="M4 5h16l-6 7.5V19l-4-2v-4.5z"/>',
  external: '<path d="M14 4h6v6M20 4l-9 9"/><path d="M18 14v5a1 1 0 01-1 1H5a1 1 0 01-1-1V7a1 1 0 011-1h5"/>',
  bolt: '<path d="M13 3L5 14h6l-1 7 8-11h-6z"/>',
  undo: '<path d="M9 14L4 9l5-5"/><path d="M4 9h10a6 6 0 010 12h-3"/>',
  edit: '<path d="M4 20h4L19 9l-4-4L4 16z"/><path d="M13 7l4 4"/>',
  video: '<rect x="3" y="6" width="13" height="12" rx="2"/><path d="M16 10l5-3v10l-5-3"/>',
  music: '<path d="M9 18V5l11-2v13"/><circle cx="6.5" cy="18" r="2.5"/><circle cx="17.5" cy="16" r="2.5"/>',
  doc: '<path d="M14 3H7a1 1 0 00-1 1v16a1 1 0 001 1h10a1 1 0 001-1V7z"/><path d="M14 3v4h4M9 12h6M9 16h6"/>',
  brain: '<path d="M12 5a3 3 0 00-5.5 1.5A3 3 0 005 11a3 3 0 001 5 3 3 0 006 1V5z"/><path d="M12 5a3 3 0 015.5 1.5A3 3 0 0119 11a3 3 0 01-1 5 3 3 0 01-6 1"/>',
  share: '<circle cx="6" cy="12" r="2.5"/><circle cx="18" cy="6" r="2.5"/><circle cx="18" cy="18" r="2.5"/><path d="M8.2 10.8l7.6-3.6M8.2 13.2l7.6 3.6"/>',
};

const warnedIcons = new Set();
function icon(name, cls, style) {
  let body = IC[name];
  if (body === undefined) {
    if (!warnedIcons.has(name)) {
      warnedIcons.add(name);
      console.warn('Velmarind: unknown icon "' + name + '"');
    }
    body = IC.circledot;
  }
  return '<svg class="ic' + (cls ? ' ' + esc(cls) : '') + '" viewBox="0 0 24 24" fill="none" stroke="currentColor"' +
    ' stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" focusable="false"' +
    (style ? ' style="' + esc(style) + '"' : '') + '>' + body + '</svg>';
}

// -------------------------------------------------------------- the API ----

function silentError(msg) {
  const e = new Error(msg);
  e.silent = true;
  return e;
}

// The program may have gone: one heartbeat decides whether it still answers.
async function probeAlive() {
  try {
    const r = await fetch('/api/heartbeat', {
      method: 'POST', credentials: 'same-origin',
      headers: { 'Content-Type': 'application/json' }, body: '{}',
    });
    return r.ok;
  } catch (_) {
    return false;
  }
}

async function api(path, body) {
  const init = { credentials: 'same-origin' };
  if (body !== undefined && body !== null) {
    init.method = 'POST';
    init.headers = { 'Content-Type': 'application/json' };
    init.body = JSON.stringify(body);
  }
  let r;
  try {
    r = await fetch(path, init);
  } catch (_) {
    if (!S.gone && !(await probeAlive())) appGone();
    if (S.gone) throw silentError('Velmarind is not running any more');
    throw new Error('Velmarind did not answer. Please try again.');
  }
  let data;
  try {
    data = await r.json();
  } catch (_) {
    data = { error: r.statusText };
  }
  if (!r.ok) {
    const msg = data && typeof data.error === 'string' && data.error ? data.error : r.statusText;
    throw new Error(msg);
  }
  return data;
}

// ------------------------------------------------------- cached replies ----

// GET replies that rooms keep for a while, one entry per path: at and data
// once a reply is held, pending while a request is on its way.
const GOT = new Map();

// The reply of a GET route, asked again only when the one held is at least
// maxAgeMs old; callers that ask while a request is on its way share it,
// except with maxAgeMs 0, which always asks anew (a reply from before a
// change the caller just made would not do). A failed request rejects and
// keeps the older reply, unless failed is given: that value is then held as
// the reply, so a failing route waits out maxAgeMs like an answered one.
function cachedGet(path, maxAgeMs, failed) {
  let e = GOT.get(path);
  if (!e) GOT.set(path, (e = {}));
  if (e.pending && maxAgeMs > 0) return e.pending;
  if ('at' in e && Date.now() - e.at < maxAgeMs) return Promise.resolve(e.data);
  const hold = (data) => Object.assign(e, { at: Date.now(), data }).data;
  const asked = api(path).then(hold, (err) => {
    if (failed === undefined) throw err;
    return hold(failed);
  }).finally(() => { if (e.pending === asked) e.pending = null; });
  e.pending = asked;
  return asked;
}

// The reply held for path when it is younger than maxAgeMs (of any age
// without it), else undefined; nothing is asked.
function heldGet(path, maxAgeMs) {
  const e = GOT.get(path);
  if (!e || !('at' in e)) return undefined;
  return maxAgeMs === undefined || Date.now() - e.at < maxAgeMs ? e.data : undefined;
}

// Forgets the reply held for path, so that the next cachedGet asks again.
function dropGet(path) {
  const e = GOT.get(path);
  if (e) { delete e.at; delete e.data; }
}

// -------------------------------------------------------- toasts, sheets ----

function toast(msg, kind) {
  const el = document.createElement('div');
  el.className = 'toast' + (kind ? ' ' + kind : '');
  el.setAttribute('role', 'status');
  el.innerHTML = msg;
  $('toasts').appendChild(el);
  setTimeout(() => el.remove(), kind === 'bad' ? 9000 : 5000);
}

// A failure as a bad toast: the sentence that says what could not be done,
// when given, and then the error's own text.
function errToast(e, sentence) {
  if (!e || e.silent) return;
  const detail = esc(e.message || String(e));
  toast(sentence ? esc(sentence) + ': ' + detail : detail, 'bad');
}

// A handler of a failed request that shows it with the sentence.
const failed = (sentence) => (e) => errToast(e, sentence);

let modalReturnFocus = null;
let modalSeq = 0;

function modal(html, cls) {
  const host = $('modal');
  if (host.hidden) modalReturnFocus = document.activeElement;
  host.innerHTML = '<div class="sheet' + (cls ? ' ' + esc(cls) : '') + '" role="dialog" aria-modal="true">' + html + '</div>';
  const sheet = host.firstElementChild;
  const h2 = sheet.querySelector('h2');
  if (h2) {
    if (!h2.id) h2.id = 'sheetTitle' + ++modalSeq;
    sheet.setAttribute('aria-labelledby', h2.id);
  }
  host.hidden = false;
  setTimeout(() => {
    const b = sheet.isConnected && sheet.querySelector('button');
    if (b) b.focus();
  }, 30);
  return sheet;
}

function closeModal() {
  const host = $('modal');
  host.hidden = true;
  host.innerHTML = '';
  const back = modalReturnFocus;
  modalReturnFocus = null;
  if ((back instanceof HTMLElement || back instanceof SVGElement) && back.isConnected) back.focus();
}

function sheetControls(sheet) {
  const sel = 'button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), a[href]';
  return [...sheet.querySelectorAll(sel)].filter((el) => el.offsetParent !== null || el.getClientRects().length > 0);
}

document.addEventListener('keydown', (ev) => {
  const host = $('modal');
  if (!host || host.hidden) return;
  if (ev.key === 'Escape') {
    ev.preventDefault();
    closeModal();
    return;
  }
  if (ev.key !== 'Tab') return;
  const sheet = host.firstElementChild;
  const list = sheet ? sheetControls(sheet) : [];
  if (!list.length) return;
  const first = list[0], last = list[list.length - 1];
  if (!sheet.contains(document.activeElement)) {
    ev.preventDefault();
    first.focus();
  } else if (!ev.shiftKey && document.activeElement === last) {
    ev.preventDefault();
    first.focus();
  } else if (ev.shiftKey && document.activeElement === first) {
    ev.preventDefault();
    last.focus();
  }
});

// --------------------------------------------------------------- cover ----

function appGone(restarting) {
  if (S.gone) return;
  S.gone = true;
  const head = restarting ? 'Restarting with administrator rights' : 'Velmarind has closed';
  const text = restarting
    ? 'Approve the Windows prompt. Velmarind opens in a new window, and this one closes.'
    : 'This window is no longer connected to Velmarind. Close it and open Velmarind again from the Start menu.';
  const cover = document.createElement('div');
  cover.id = 'gone';
  cover.innerHTML = '<div class="goneCard" role="alertdialog" aria-modal="true" aria-labelledby="goneHead" aria-describedby="goneText">' +
    icon('power', 'goneIc') + '<h2 id="goneHead">' + head + '</h2><p id="goneText">' + text + '</p>' +
    '<button class="btn primary" id="goneClose">Close this window</button></div>';
  document.body.appendChild(cover);
  const btn = $('goneClose');
  btn.addEventListener('click', () => window.close());
  btn.focus();
  if (restarting) setTimeout(() => window.close(), 2500);
}

// ---------------------------------------------------------- navigation ----

const ROOMS = {};

// The one way a script adds its part to another room: a step after the
// room's drawing, also when the drawing is assigned only later (rooms2.js
// assigns its rooms last). The entry becomes a property whose getter gives
// the wrapper and whose setter keeps the drawing where the wrapped
// definition kept it, so extensions stack in script order. A drawing that
// returns a promise is waited for before the step; a step returns nothing
// unless the next one should wait for it.
function extendRoom(id, after) {
  const prior = Object.getOwnPropertyDescriptor(ROOMS, id);
  let held = prior && !prior.get ? prior.value : undefined;
  const inner = () => (prior && prior.get ? prior.get.call(ROOMS) : held);
  const wrapper = function () {
    const room = inner();
    const drawn = room ? room.apply(this, arguments) : undefined;
    return drawn instanceof Promise ? drawn.then(() => after()) : after();
  };
  Object.defineProperty(ROOMS, id, {
    configurable: true, enumerable: true,
    get: () => wrapper,
    set: (fn) => { if (prior && prior.set) prior.set.call(ROOMS, fn); else held = fn; },
  });
}

// The frame's own sidebar entries in their order; their titles and icons
// come from the features' records. Feature scripts place theirs with the
// record's "nav" (after an anchor).
const BASE_NAV = [
  { sec: 'Overview' }, { id: 'home' },
  { sec: 'Clean' }, { id: 'junk' }, { id: 'duplicates' }, { id: 'apps' },
  { sec: 'Files' }, { id: 'space' },
  { sec: 'System' }, { id: 'monitor' },
  { sec: 'Tools' }, { id: 'compress' }, { id: 'activity' }, { id: 'settings' },
];
const DEV_NAV = [{ sec: 'Advanced' }, { id: 'devcaches' }, { id: 'devservers' }, { id: 'dumps' }, { id: 'installer' }];

const devTools = () => !!(S.state && S.state.settings && S.state.settings.showDevTools);

function navItem(id) {
  const f = FEATURES.get(id) || { title: id, icon: 'circledot' };
  return { id, title: shortTitle(f), icon: f.icon };
}

function nav() {
  const list = BASE_NAV.concat(devTools() ? DEV_NAV : []).map((e) => (e.sec !== undefined ? { ...e } : navItem(e.id)));
  for (const f of FEATURES.values()) {
    if (f.nav && (!f.dev || devTools())) navAfter(list, f.nav.after, navItem(f.id));
  }
  return list;
}

function navAfter(items, anchors, item) {
  for (const a of Array.isArray(anchors) ? anchors : [anchors]) {
    const i = items.findIndex((e) => e.id === a || e.sec === a);
    if (i >= 0) {
      items.splice(i + 1, 0, item);
      return items;
    }
  }
  items.push(item);
  return items;
}

function isBusy(prefix) {
  for (const v of S.jobs.values()) {
    if (v && v.state === 'running' && String(v.kind || '').startsWith(prefix)) return true;
  }
  return false;
}

function sideBadge(id) {
  for (const v of S.jobs.values()) {
    if (v && v.state === 'running' && (v.kind === 'scan:' + id || String(v.kind || '').startsWith('action:' + id))) {
      return '<span class="badge spin" aria-label="Working"></span>';
    }
  }
  const r = S.reports[id];
  if (!r || r.empty) return '';
  // The room's own figure when its record names one, so badge and room agree.
  const own = hookOf(id, 'badge');
  const v = own ? own(r) : r.total;
  return Number(v) > 0 ? '<span class="badge">' + fmtB(v) + '</span>' : '';
}

function renderSide() {
  const list = $('nav');
  list.innerHTML = nav().map((e) => {
    if (e.sec !== undefined) return '<div class="navSec">' + esc(e.sec) + '</div>';
    const cur = e.id === S.room ? ' aria-current="page"' : '';
    return '<button class="navi" data-go="' + esc(e.id) + '" title="' + esc(e.title) + '"' + cur + '>' +
      icon(e.icon) + '<span class="navT">' + esc(e.title) + '</span>' + sideBadge(e.id) + '</button>';
  }).join('');
  renderFoot();
  navFade();
}

function renderFoot() {
  const foot = $('sideFoot');
  const st = S.state;
  if (!st) { foot.innerHTML = ''; return; }
  const admin = st.admin
    ? '<span class="chip ok">' + icon('shield') + 'Administrator</span>'
    : '<button class="btn sm" id="elevateBtn" title="Some system folders need administrator rights">' + icon('shield') + '<span>Run as administrator</span></button>';
  const mode = st.install && st.install.mode;
  foot.innerHTML = admin + '<div class="footRow"><div class="ver">v' + esc(st.version) + (mode === 'portable' ? ' · portable' : '') + '</div>' +
    '<button class="btn sm ghost" id="quitBtn">' + icon('power') + '<span>Quit</span></button></div>';
}

function navFade() {
  const list = $('nav');
  list.classList.toggle('more', list.scrollHeight - list.clientHeight - list.scrollTop > 4);
}

function header(title, desc, actionsHtml) {
  $('head').innerHTML = '<div class="headT"><h1>' + esc(title) + '</h1>' + (desc ? '<p>' + esc(desc) + '</p>' : '') + '</div>' +
    '<div class="headA">' + (actionsHtml || '') + '</div>';
}

// A path on one line: when it does not fit, fitMiddles() shortens it in its
// middle, keeping its beginning and its end; the title holds the whole path.
function midPath(path, cls) {
  const p = String(path === undefined || path === null ? '' : path);
  return '<span class="midPath' + (cls ? ' ' + esc(cls) : '') + '" data-mid="' + esc(p) + '" title="' + esc(p) + '">\u200e' + esc(p) + '</span>';
}

// Fits every such path under root: the most characters that fit, found by
// halving, are kept around an ellipsis.
function fitMiddles(root) {
  for (const el of (root || document).querySelectorAll('[data-mid]')) {
    const chars = Array.from(el.getAttribute('data-mid'));
    const show = (n) => {
      const head = Math.ceil(n / 2);
      el.textContent = '\u200e' + (n >= chars.length ? chars.join('') : chars.slice(0, head).join('') + '…' + chars.slice(chars.length - (n - head)).join(''));
    };
    const fits = () => el.scrollWidth <= el.clientWidth;
    show(chars.length);
    if (fits() || !el.clientWidth) continue;
    let lo = 0, hi = chars.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      show(mid);
      if (fits()) lo = mid;
      else hi = mid - 1;
    }
    show(lo);
  }
}

// The CSV download link of one list.
function exportBtn(kind, label) {
  const text = label === '' ? '' : '<span>' + esc(label === undefined || label === null ? 'Export' : label) + '</span>';
  return '<a class="btn" href="/api/export?kind=' + encodeURIComponent(kind) + '" download' +
    ' title="Save this list as a CSV file (opens in Excel)" aria-label="Export as CSV">' + icon('download') + text + '</a>';
}

async function pickFolder(title) {
  try {
    const r = await api('/api/pick', { kind: 'folder', title });
    return (r && r.path) || '';
  } catch (e) {
    if (!e.silent) toast('Folder picker unavailable: ' + esc(e.message), 'bad');
    return '';
  }
}

async function refreshState() {
  const [st, hist] = await Promise.allSettled([api('/api/state'), api('/api/history')]);
  if (st.status === 'rejected') {
    if (!st.reason.silent) toast('Cannot reach the Velmarind engine: ' + esc(st.reason.message), 'bad');
    return;
  }
  S.state = st.value;
  if (hist.status === 'fulfilled') S.history = hist.value;
}

function go(room) {
  const leave = room !== S.room && hookOf(S.room, 'leave');
  if (leave) leave();
  S.room = room;
  store.set('vq.room', room);
  if (location.hash.slice(1) !== room) history.replaceState(null, '', '#' + room);
  render();
  $('main').scrollTop = 0;
}

const setupMode = () => !!(S.state && S.state.install && ['setup', 'update'].includes(S.state.install.mode) && !S.skipSetup);

// The room shown owns the events of its header and its view: one listener
// per event type stays on each and calls the handlers the room set when it
// was last drawn, so the room's buttons in the header work like those below.
let viewHandlers = {};
function onView(type, fn) {
  viewHandlers[type] = fn;
}
// The scripts load at the end of the body, so the frame's elements exist.
for (const type of ['click', 'change', 'input']) {
  for (const host of [$('head'), $('view')]) {
    host.addEventListener(type, (ev) => { if (viewHandlers[type]) viewHandlers[type](ev); });
  }
}

function render() {
  viewHandlers = {};
  if (setupMode()) {
    document.body.classList.add('setup-mode');
    ROOMS.setup();
    return;
  }
  document.body.classList.remove('setup-mode');
  renderSide();
  const f = FEATURES.get(S.room);
  if (MODULES[S.room]) renderModule(S.room);
  else if (ROOMS[S.room]) ROOMS[S.room]();
  else if (f && f.planned) placeholderRoom(f);
  else ROOMS.home();
  fitMiddles($('view'));
}

// The one room of every feature this version does not have yet.
function placeholderRoom(f) {
  header(f.title, '');
  $('view').innerHTML = '<div class="card empty placeholder"><div class="hero">' + icon(f.icon) + '</div><h2>Not in this version yet</h2></div>';
}

// ----------------------------------------------------- page-wide events ----

// A control that needs a feature this version does not have yet opens the
// placeholder room, before any handler of its own runs.
document.addEventListener('click', (ev) => {
  const t = ev.target instanceof Element ? ev.target.closest('[data-needs]') : null;
  if (!t || built(t.getAttribute('data-needs'))) return;
  ev.preventDefault();
  ev.stopPropagation();
  go(t.getAttribute('data-needs'));
}, true);

document.addEventListener('click', (ev) => {
  const t = ev.target instanceof Element ? ev.target : null;
  if (!t) return;
  const reveal = t.closest('[data-reveal]');
  if (reveal) {
    ev.preventDefault();
    const path = reveal.getAttribute('data-reveal');
    const name = path.split(/[\\/]/).filter(Boolean).pop() || path;
    api('/api/open', { path, reveal: true }).catch(failed('Could not show “' + name + '” in File Explorer'));
    return;
  }
  const room = t.closest('[data-go]');
  if (room) {
    ev.preventDefault();
    go(room.getAttribute('data-go'));
  }
});

// The room named by the address's fragment; a malformed one names none.
function hashRoom() {
  try {
    return decodeURIComponent(location.hash.slice(1));
  } catch (_) {
    return '';
  }
}

window.addEventListener('hashchange', () => {
  const h = hashRoom();
  if (h && h !== S.room) go(h);
});

window.addEventListener('resize', () => {
  navFade();
  fitMiddles($('view'));
});

{
  $('nav').addEventListener('scroll', navFade);
  $('main').addEventListener('scroll', () => $('head').classList.toggle('scrolled', $('main').scrollTop > 4));
  $('sideFoot').addEventListener('click', (ev) => {
    const b = ev.target instanceof Element && ev.target.closest('button');
    if (!b) return;
    if (b.id === 'elevateBtn') api('/api/elevate', {}).then(() => appGone(true), failed('Could not restart with administrator rights'));
    if (b.id === 'quitBtn') {
      api('/api/quit', {}).then(() => {
        document.body.innerHTML = '<div class="closedNote"><h1>Velmarind has closed.</h1><p>You can close this window.</p></div>';
      }, failed('Could not quit Velmarind'));
    }
  });
  $('dock').addEventListener('click', (ev) => {
    const b = ev.target instanceof Element && ev.target.closest('[data-cancel]');
    if (b) api('/api/job/cancel', { id: b.getAttribute('data-cancel') }).catch(failed('Could not cancel the task'));
  });
  $('modal').addEventListener('mousedown', (ev) => {
    if (ev.target === $('modal')) closeModal();
  });
}

// ----------------------------------------------------------------- jobs ----

async function runJob(jobId, onDone) {
  if (!S.jobs.has(jobId)) S.jobs.set(jobId, null);
  renderSide();
  let last = null, view = null;
  for (;;) {
    try {
      const r = await api('/api/job?id=' + encodeURIComponent(jobId));
      last = r;
      view = r.job;
      S.jobs.set(jobId, view);
      renderDock();
      if (!view || view.state !== 'running') break;
    } catch (e) {
      if (!e.silent) toast('Lost track of a task: ' + esc(e.message), 'bad');
      break;
    }
    await sleep(350);
  }
  S.jobs.delete(jobId);
  renderDock();
  renderSide();
  if (!last) return undefined;
  if (view && view.state === 'failed') toast('<b>' + esc(view.title) + '</b> failed: ' + esc(view.error), 'bad');
  else if (view && view.state === 'cancelled') toast('<b>' + esc(view.title) + '</b> was cancelled.');
  if (onDone) await onDone(last.result, view);
  return last;
}

// A job just started shows as running at once, before its first poll.
function trackStarted(jobId, kind, title) {
  S.jobs.set(jobId, { id: jobId, kind, title: title || '', state: 'running', phase: '', percent: -1 });
}

// The one way to start a job and follow it: one request that answers a job
// id, then the job in the dock until it ends. how: kind and title (shown
// before the first poll), started (runs once the job is tracked, to draw the
// page) and fail (the sentence in front of a refusal), or refused (gets the
// refusal instead, for a page that shows it in place), answered (gets the
// starting reply, for a route that says more than the job id). Resolves with
// null when the request was refused (the refusal is shown), else with the
// job's end {result, view, done}; view is null when no poll was answered.
async function startJob(route, body, how) {
  how = how || {};
  let jobId;
  try {
    const reply = await api(route, body);
    jobId = reply.jobId;
    if (how.answered) how.answered(reply);
  } catch (e) {
    if (how.refused && !e.silent) how.refused(e);
    else errToast(e, how.fail);
    return null;
  }
  trackStarted(jobId, how.kind || '', how.title || '');
  if (how.started) how.started();
  const end = { result: undefined, view: null, done: false };
  await runJob(jobId, (result, view) => Object.assign(end, { result, view, done: !!view && view.state === 'done' }));
  return end;
}

function dockFigures(v) {
  const f = [];
  const add = (label, value) => f.push('<span>' + label + ' <b>' + value + '</b></span>');
  add('Files', fmtN(v.files));
  add('Folders', fmtN(v.dirs));
  add('Data', fmtB(v.bytes) + (v.totalBytes ? ' / ' + fmtB(v.totalBytes) : ''));
  if (v.totalItems) add('Items', fmtN(v.doneItems) + ' / ' + fmtN(v.totalItems));
  if (v.errors > 0) add('Skipped', fmtN(v.errors));
  add('Elapsed', fmtDur(v.elapsedMs || 0));
  const st = v.stats || {};
  if (st.ratio) add('Ratio', Number(st.ratio).toFixed(2) + ' to 1');
  if (st.saved !== undefined && st.saved !== null) add('Saved', fmtB(st.saved));
  return f.join('');
}

let dockJob = null;
function renderDock() {
  const dock = $('dock');
  const running = [...S.jobs.values()].filter((v) => v && v.state === 'running');
  if (!running.length) {
    dock.hidden = true;
    dock.innerHTML = '';
    dockJob = null;
    return;
  }
  const v = running[running.length - 1];
  if (dockJob !== v.id || !dock.firstElementChild) {
    // The frame is made once per job and then updated in place, so the
    // Cancel button is not replaced under the pointer.
    dockJob = v.id;
    dock.innerHTML = '<div class="dockTop"><div class="dockT"><b class="dTitle"></b><span class="muted dMore"></span>' +
      '<div class="dPhase"></div></div><div class="dPct"></div>' +
      '<button class="btn sm" data-cancel="' + esc(v.id) + '">' + icon('x') + '<span>Cancel</span></button></div>' +
      '<div class="bar"><i></i></div><div class="dFig"></div><div class="dPath mono"></div>';
  }
  dock.hidden = false;
  const q = (c) => dock.querySelector(c);
  q('.dTitle').textContent = v.title || '';
  q('.dMore').textContent = running.length > 1 ? ' +' + (running.length - 1) + ' more' : '';
  q('.dPhase').textContent = v.phase || 'Working…';
  const known = Number(v.percent) >= 0;
  q('.dPct').textContent = (known ? Math.round(v.percent) + '%' : '') + (v.etaMs > 0 ? ' · about ' + fmtDur(v.etaMs) + ' left' : '');
  const bar = q('.bar');
  bar.classList.toggle('indet', !known);
  bar.firstElementChild.style.width = known ? Math.min(100, v.percent) + '%' : '';
  q('.dFig').innerHTML = dockFigures(v);
  const path = q('.dPath');
  path.textContent = v.current ? '\u200e' + v.current : '';
  path.title = v.current || '';
}

// ------------------------------------------------------ module catalogue ----

// The module catalogue: module id to {title, icon, general or dev, desc,
// checks}; a room id in it is drawn by the generic cleanup room. Filled by
// the features' records (feature() below).
const MODULES = {};

const RISK = { safe: 'Safe to remove', review: 'Check first', keep: 'Keep', protected: 'Protected' };
const RISK_WHY = {
  safe: 'Rebuilt automatically when needed. Nothing personal is lost.',
  review: 'Probably not needed, but it may be yours. Look before removing.',
  keep: 'Velmarind keeps this one.',
  protected: 'Windows or an app needs this. Velmarind will not remove it.',
};
const RISK_IC = { safe: 'check', review: 'eye', keep: 'check', protected: 'lock' };

const ACTION = {
  delete: { label: 'Remove', icon: 'trash', style: 'danger' },
  truncate: { label: 'Empty log files', icon: 'file', style: 'plain' },
  consolidate: { label: 'Consolidate & compress', icon: 'zip', style: 'primary' },
  'empty-recycle': { label: 'Empty Recycle Bin', icon: 'trash', style: 'danger' },
  'winold-cleanmgr': { label: 'Remove with Windows Disk Cleanup', icon: 'shield', style: 'primary' },
  uninstall: { label: 'Uninstall', icon: 'trash', style: 'danger' },
  'hibernate-reduce': { label: 'Reduce', icon: 'shield', style: 'plain' },
  'hibernate-off': { label: 'Turn off', icon: 'power', style: 'plain' },
  'restore-trim': { label: 'Keep only the newest', icon: 'shield', style: 'plain' },
  'winsxs-cleanup': { label: 'Clean up with DISM', icon: 'shield', style: 'plain' },
};
const actionOf = (a) => ACTION[a] || { label: a, icon: 'play', style: 'plain' };
const btnStyle = (style) => (style === 'danger' ? 'danger' : style === 'primary' ? 'primary' : '');

const WIN_SPACE = 'Windows space settings';

// ------------------------------------------------------------- features ----

// One record per feature, registered by the script that owns it with
// feature(); the sidebar, the launcher, the room table, the module
// catalogue, the action labels and Activity's labels all read it:
//   id        the room id (for a cleanup module also the module id)
//   title     the room's title; short, when given, names the feature in the
//             sidebar, on its launcher tile and in Activity
//   icon      its icon; icons: drawings it adds to the icon set
//   room      the room's drawing, or module: {desc, checks, general} for a
//             module the generic cleanup room draws
//   nav       {after: anchors}: a sidebar entry placed by navAfter (the
//             frame's own entries stand in BASE_NAV)
//   tile      its launcher tile: {text}, or {status(reply)} that works out
//             the line, with ask: {route, ttl} when it reads a route of its
//             own (status gets that reply: undefined until the first answer,
//             null after a failure); room and tab when it opens another room
//   activity  true, or {module, label}, for its entries in the history
//   bootReport its module's latest report is read as the page boots
//   dev       shown only with the developer tools on
//   actions   action labels it adds, as in ACTION
//   risks     its own labels of some risk tags, as in RISK
// and the hooks through which other rooms reach it (hookOf below), never by
// its functions' names:
//   leave()        go() calls it when the user leaves its room
//   act(action, items, mode)
//                  carries out what its items' action sheet confirmed, in
//                  place of the generic action job
//   libraryTab(tab)
//                  the Library asks every record that has one to draw its
//                  tab into #libExt: true when tab was its own and is drawn
//   sheet(texts, action, items)
//                  words the action sheet of its own module's action: sets
//                  title, sub, body, confirm and style of texts
//   libraryPreview(file, actions)
//                  adds buttons to the actions element of a Library preview
//   hero(), start(), freeUp(), open()
//                  the check-up's state for Home's hero and its run, the
//                  forecast's free-up target, the share sheet
//   badge(report)  the bytes its sidebar badge shows: the figure its room
//                  puts first (without it, the report's total; 0 shows none)
// A record marked planned stands for a feature this version does not have
// yet: it fills in only what the feature's own record has not given, and its
// room, sidebar entry, tile and buttons (data-needs) open the placeholder
// room until the feature's own record is registered.
const FEATURES = new Map();

function feature(rec) {
  const had = FEATURES.get(rec.id);
  const f = rec.planned ? { ...rec, ...had, planned: !had || had.planned } : { ...had, ...rec, planned: false };
  FEATURES.set(rec.id, f);
  if (rec.icons) Object.assign(IC, rec.icons);
  if (rec.actions) Object.assign(ACTION, rec.actions);
  if (rec.module) MODULES[rec.id] = { title: f.title, icon: f.icon, ...(f.dev ? { dev: true } : {}), ...rec.module };
  if (rec.room) ROOMS[rec.id] = rec.room;
  return f;
}

// Whether this version has the feature.
function built(id) {
  const f = FEATURES.get(id);
  return !!f && !f.planned;
}

// The hook named name of a feature this version has, or null.
function hookOf(id, name) {
  const f = FEATURES.get(id);
  return (f && !f.planned && f[name]) || null;
}

// For the launcher's lines of cleanup modules: the module's report when it
// has one, else null; and the line while it has none.
function reportOf(m) {
  const r = S.reports[m];
  return r && !r.empty ? r : null;
}
const notScanned = (m) => (isBusy('scan:' + m) ? 'Checking…' : 'Not scanned yet');

const shortTitle = (f) => f.short || f.title;
const titleOf = (id) => (FEATURES.get(id) || { title: '' }).title;

// ------------------------------------------------------ the frame's rooms ----
// The frame's cleanup rooms, each drawn by the generic cleanup room below
// from its module's latest report ("/api/report"), scanned with "/api/scan"
// and cleaned through the action sheet and "/api/action". No hooks.

// Clean up: temporary files, caches and the Recycle Bin; Home's quick
// clean-up and the check-up offer its safe items.
feature({
  id: 'junk', title: 'Clean up', icon: 'broom', tile: { status: junkTile }, activity: true, bootReport: true, badge: (r) => r.selected,
  module: {
    general: true,
    desc: 'Temporary files, browser and app caches, crash reports, old installers in Downloads and the Recycle Bin. Your passwords, cookies, history and documents are never touched.',
    checks: ['Windows and app temporary files, crash dumps and error reports',
      'Browser caches for Chrome, Edge, Brave, Opera, Vivaldi and more — every profile',
      'Graphics shader caches, Teams / Spotify / Steam caches',
      'Old installers and archives in Downloads (you choose)'],
  },
});

// Dev servers & databases, with the developer tools on.
feature({
  id: 'devservers', title: 'Dev servers & databases', short: 'Dev servers', icon: 'db', dev: true,
  tile: { text: 'Local databases and servers' }, activity: true, bootReport: true,
  module: {
    desc: 'XAMPP, Laragon, WAMP & MySQL/MariaDB: abandoned data_* folders and runaway logs. The active datadir from my.ini is always protected.',
    checks: ['Parses my.ini / my.cnf to find every active datadir and locks it',
      'Finds data_backup_*, data_broken, data_corrupt_*, data_old*, data_temp… next to it',
      'Finds oversized logs (laravel.log, error_log, debug.log…) in web roots and projects'],
  },
});

// SQL dumps, with the developer tools on; its own action consolidates them.
feature({
  id: 'dumps', title: 'SQL dumps', icon: 'file', dev: true, tile: { text: 'Old SQL dump files' }, activity: true, bootReport: true,
  module: {
    desc: 'Large .sql/.dump files: SHA-256 duplicates are grouped, unique dumps consolidated into Downloads\\Database_Dumps and compressed.',
    checks: ['Finds .sql / .dump files over your threshold', 'Groups byte-identical copies',
      'Consolidates and compresses unique dumps (LZX or ZIP)'],
  },
});

// Build & emulator caches, with the developer tools on.
feature({
  id: 'devcaches', title: 'Build & emulator caches', short: 'Build caches', icon: 'layers', dev: true,
  tile: { text: 'Build tools and emulators' }, activity: true, bootReport: true,
  module: {
    desc: 'Android emulator snapshots, Gradle, npm, Yarn, pip, NuGet and IDE caches, plus bin/obj, .vs and build outputs in your projects.',
    checks: ['AVD snapshots and cache images (userdata-qemu.img is always kept)', 'Gradle, npm, Yarn, pip, NuGet caches',
      'Project build folders only when the matching project file exists'],
  },
});

// The launcher's line: what the safe, pre-selected items would free.
function junkTile() {
  const r = reportOf('junk');
  if (!r) return notScanned('junk');
  const safe = (r.items || []).filter((it) => it.risk === 'safe' && it.selected && (it.actions || []).includes('delete') && !isRecyclable(it));
  const size = sumSize(safe);
  return size > 0 ? fmtB(size) + ' safe to clean' : 'Nothing to clean right now';
}

// Parts of the quick clean-up that name their own history entries.
feature({ id: 'browsers', title: 'Browser caches', icon: 'globe', activity: true });
feature({ id: 'system', title: 'System', icon: 'cpu', activity: true });

// ------------------------------------------------- the generic cleanup room ----

async function scanModule(m, rerender) {
  const end = await startJob('/api/scan', { module: m }, {
    kind: 'scan:' + m, fail: 'Could not start the scan', started: () => { if (rerender !== false) render(); },
  });
  if (!end) return;
  if (end.done) await loadReport(m, false).catch(failed('Could not load the results'));
  if (S.room === m || S.room === 'home') render();
}

async function loadReport(m, keepSel) {
  const r = await api('/api/report?module=' + encodeURIComponent(m));
  S.reports[m] = r;
  if (r && !r.empty) {
    const old = keepSel ? S.sel[m] : null;
    const set = new Set();
    const items = r.items || [];
    for (const it of items) {
      if (old) {
        if (old.has(it.id) || (it.selected && !(old.known && old.known.has(it.id)))) set.add(it.id);
      } else if (it.selected) {
        set.add(it.id);
      }
    }
    set.known = new Set(items.map((it) => it.id));
    S.sel[m] = set;
  }
  return r;
}

function groupItems(items) {
  const groups = new Map();
  for (const it of items || []) {
    const c = it.category || '';
    if (!groups.has(c)) groups.set(c, []);
    groups.get(c).push(it);
  }
  return [...groups].map(([category, list]) => ({ category, items: list }));
}

// words: a module's own labels of some risks (its record's risks).
function riskTag(risk, words) {
  if (!RISK[risk]) risk = 'review';
  return '<span class="tag risk-' + risk + '" title="' + esc(RISK_WHY[risk]) + '">' + icon(RISK_IC[risk]) + ((words && words[risk]) || RISK[risk]) +
    '<span class="sr"> — ' + esc(RISK_WHY[risk]) + '</span></span>';
}

const isVirtual = (it) => !it.path || String(it.path).startsWith('::');
const isRecyclable = (it) => !!it.recycle && !it.contentsOnly;

function itemRow(m, it, prot) {
  const sel = S.sel[m];
  const on = !!(sel && sel.has(it.id));
  const meta = it.meta || {};
  let tags = riskTag(prot ? 'protected' : it.risk, (FEATURES.get(m) || {}).risks);
  if (meta.versions && !String(it.group || '').startsWith('Identical')) {
    tags += '<span class="tag risk-review">' + esc(meta.versions) + ' versions</span>';
  }
  const virt = isVirtual(it);
  const left = prot
    ? '<span class="rowLock">' + icon('lock') + '</span>'
    : '<input type="checkbox" class="cb" data-item="' + esc(it.id) + '" aria-label="Select ' + esc(it.title) + '"' + (on ? ' checked' : '') + '>';
  const small = [];
  if (it.files > 1) small.push(fmtN(it.files) + ' files');
  if (it.modified && !virt && !it.contentsOnly && ago(it.modified) !== '—') small.push(ago(it.modified));
  return '<div class="row' + (prot ? ' prot' : '') + (on ? ' on' : '') + '">' + left +
    '<div class="rowMain"><div class="rowTitle"><span class="t" title="' + esc(it.title) + '">' + esc(it.title) + '</span>' + tags + '</div>' +
    (virt ? '' : '<div class="path mono" title="' + esc(it.path) + '">\u200e' + esc(it.path) + '</div>') +
    (it.note ? '<div class="note">' + esc(it.note) + '</div>' : '') + '</div>' +
    '<div class="rowSize">' + fmtB(it.size) + (small.length ? '<small>' + small.join(' · ') + '</small>' : '') + '</div>' +
    (virt ? '<span class="rowBtnSpace"></span>' : '<button class="iconBtn" data-reveal="' + esc(it.path) + '" title="Show in File Explorer" aria-label="Show in File Explorer">' + icon('folder') + '</button>') +
    '</div>';
}

function emptyState(mod, busy, btnId) {
  return '<div class="card empty"><div class="hero">' + icon(mod.icon) + '</div>' +
    '<h2>' + (busy ? 'Scanning…' : 'Nothing scanned yet') + '</h2>' +
    '<p class="muted">Scanning only looks — nothing is removed until you review the list and confirm.</p>' +
    '<ul class="checks">' + (mod.checks || []).map((c) => '<li>' + icon('check') + esc(c) + '</li>').join('') + '</ul>' +
    (busy ? '' : '<button class="btn primary lg" id="' + esc(btnId) + '">' + icon('search') + '<span>Start scan</span></button>') + '</div>';
}

const sumSize = (items) => items.reduce((a, it) => a + (Number(it.size) || 0), 0);

function renderModule(m) {
  const mod = MODULES[m];
  const rep = S.reports[m];
  const has = !!(rep && !rep.empty);
  const busy = isBusy('scan:' + m);
  const scanBtn = busy
    ? '<button class="btn" disabled>' + icon('refresh', 'spinning') + '<span>Scanning…</span></button>'
    : has
      ? '<button class="btn" id="scanBtn">' + icon('refresh') + '<span>Scan again</span></button>'
      : '<button class="btn primary" id="scanBtn">' + icon('search') + '<span>Scan</span></button>';
  const storage = m === 'junk' ? '<button class="btn" id="storageBtn" title="Open Windows Storage Sense">' + icon('gear') + '<span>Storage Sense</span></button>' : '';
  header(mod.title, mod.desc, storage + scanBtn);
  const view = $('view');
  if (!has) {
    view.innerHTML = emptyState(mod, busy, 'startScan');
  } else {
    view.innerHTML = moduleBody(m, rep);
  }
  bindModule(m, rep);
}

function moduleBody(m, rep) {
  const all = rep.items || [];
  const winItems = all.filter((it) => it.category === WIN_SPACE);
  const items = all.filter((it) => it.category !== WIN_SPACE);
  const sel = S.sel[m] || new Set();
  const chosen = items.filter((it) => sel.has(it.id));
  let h = '';
  for (const w of rep.warnings || []) h += '<div class="banner warn">' + icon('alert') + '<span>' + esc(w) + '</span></div>';
  if (rep.info && rep.info.length) {
    h += '<div class="chips">' + rep.info.map((i) => '<span class="chip ' + esc(i.tone || '') + '">' + esc(i.label) + ': <b>' + esc(i.value) + '</b></span>').join('') + '</div>';
  }
  h += '<div class="summary card"><div class="sumFig"><b>' + fmtB(sumSize(items)) + '</b><span>found in ' + plural(items.length, 'item', 'items') + '</span></div>' +
    '<div class="sumFig accent"><b>' + fmtB(sumSize(chosen)) + '</b><span>' + fmtN(chosen.length) + ' selected</span></div>' +
    '<div class="sumBtns"><button class="btn sm" data-sel="safe">Select safe</button><button class="btn sm" data-sel="all">Select all</button>' +
    '<button class="btn sm" data-sel="none">Clear</button></div></div>';
  // A report that warns may have missed things: it is not called clean.
  if (!items.length && !(rep.warnings || []).length) h += '<div class="card clean">' + icon('checkcircle') + '<h2>All clean</h2><p class="muted">Nothing to reclaim here right now.</p></div>';
  for (const g of groupItems(items)) {
    const key = m + '|' + g.category;
    const allOn = g.items.every((it) => sel.has(it.id));
    let rows = '', prevGroup;
    for (const it of g.items) {
      if (it.group && it.group !== prevGroup) rows += '<div class="subgroup">' + esc(it.group) + '</div>';
      prevGroup = it.group;
      rows += itemRow(m, it, false);
    }
    h += '<div class="card group' + (S.closed[key] ? ' closed' : '') + '" data-cat="' + esc(g.category) + '">' +
      '<div class="groupHead"><input type="checkbox" class="cb" data-group="' + esc(g.category) + '" aria-label="Select group ' + esc(g.category) + '"' + (allOn ? ' checked' : '') + '>' +
      '<b class="gTitle">' + esc(g.category) + '</b><span class="muted">' + fmtN(g.items.length) + ' · ' + fmtB(sumSize(g.items)) + '</span>' + icon('chev', 'chev') + '</div>' +
      '<div class="rows">' + rows + '</div></div>';
  }
  if (winItems.length) {
    h += '<h3 class="secT">Windows space settings</h3><p class="muted">Big space users that are settings, not junk. Each change uses the official Windows tool and asks for administrator permission.</p><div class="card">' +
      winItems.map((it) => '<div class="row win">' + icon((it.meta || {}).kind === 'hibernation' ? 'power' : 'shield') +
        '<div class="rowMain"><div class="rowTitle"><span class="t">' + esc(it.title) + '</span></div>' + (it.note ? '<div class="note">' + esc(it.note) + '</div>' : '') + '</div>' +
        '<div class="winBtns">' + (it.actions || []).map((a) => '<button class="btn sm ' + btnStyle(actionOf(a).style) + '" data-win="' + esc(it.id) + '" data-action="' + esc(a) + '">' +
          icon(actionOf(a).icon) + '<span>' + esc(actionOf(a).label) + '</span></button>').join('') + '</div>' +
        '<div class="rowSize">' + ((it.meta || {}).sizeText ? esc(it.meta.sizeText) : fmtB(it.size)) + '</div></div>').join('') + '</div>';
  }
  if (rep.protected && rep.protected.length) {
    h += '<h3 class="secT">Protected — never touched</h3><div class="card">' + rep.protected.map((it) => itemRow(m, it, true)).join('') + '</div>';
  }
  const never = rep.extra && rep.extra.neverTouch;
  if (never && never.length) {
    h += '<h3 class="secT">Privacy</h3><div class="card privacy">' + icon('shield') + '<span>Never removed from any browser profile: ' + never.map(esc).join(' · ') + '</span></div>';
  }
  h += '<div class="actionBar">' + actionBar(chosen) + '</div>';
  return h;
}

function actionBar(chosen) {
  const offered = new Map();
  for (const it of chosen) {
    for (const a of it.actions || []) {
      if (!offered.has(a)) offered.set(a, []);
      offered.get(a).push(it);
    }
  }
  let h = '<div class="abSum"><b>' + fmtB(sumSize(chosen)) + ' selected</b><span class="muted">' + plural(chosen.length, 'item', 'items') + '</span></div><div class="abBtns">';
  if (!offered.size) return h + '<span class="muted">Select items to clean</span></div>';
  for (const [a, list] of offered) {
    const act = actionOf(a);
    h += '<button class="btn ' + btnStyle(act.style) + '" data-act="' + esc(a) + '">' + icon(act.icon) + '<span>' + esc(act.label) + '</span>' +
      (offered.size > 1 ? '<small>' + fmtN(list.length) + ' · ' + fmtB(sumSize(list)) + '</small>' : '') + '</button>';
  }
  return h + '</div>';
}

function bindModule(m, rep) {
  const scan = () => scanModule(m);
  const sb = $('scanBtn');
  if (sb) sb.addEventListener('click', scan);
  const st = $('startScan');
  if (st) st.addEventListener('click', scan);
  const sto = $('storageBtn');
  if (sto) sto.addEventListener('click', () => api('/api/fix', { fix: 'open-storage' }).catch(failed('Could not open Windows Storage Sense')));
  if (!rep || rep.empty) return;
  const items = (rep.items || []).filter((it) => it.category !== WIN_SPACE);
  const byId = new Map((rep.items || []).map((it) => [it.id, it]));
  const selSet = () => {
    if (!S.sel[m]) { S.sel[m] = new Set(); S.sel[m].known = new Set((rep.items || []).map((it) => it.id)); }
    return S.sel[m];
  };
  onView('change', (ev) => {
    const t = ev.target;
    if (!(t instanceof HTMLInputElement)) return;
    const set = selSet();
    if (t.dataset.item) {
      if (t.checked) set.add(t.dataset.item); else set.delete(t.dataset.item);
      render();
    } else if (t.dataset.group !== undefined) {
      for (const it of rep.items || []) if ((it.category || '') === t.dataset.group) { if (t.checked) set.add(it.id); else set.delete(it.id); }
      render();
    }
  });
  onView('click', (ev) => {
    const t = ev.target instanceof Element ? ev.target : null;
    if (!t) return;
    const head = t.closest('.groupHead');
    if (head && !t.closest('input')) {
      const card = head.closest('.group');
      const key = m + '|' + card.dataset.cat;
      S.closed[key] = !S.closed[key];
      if (!S.closed[key]) delete S.closed[key];
      card.classList.toggle('closed', !!S.closed[key]);
      return;
    }
    const sb2 = t.closest('[data-sel]');
    if (sb2) {
      const set = selSet();
      const kind = sb2.dataset.sel;
      set.clear();
      if (kind === 'all') for (const it of items) set.add(it.id);
      if (kind === 'safe') for (const it of rep.items || []) if (it.risk === 'safe') set.add(it.id);
      render();
      return;
    }
    const ab = t.closest('[data-act]');
    if (ab) {
      const set = selSet();
      const a = ab.dataset.act;
      openActionModal(m, a, items.filter((it) => set.has(it.id) && (it.actions || []).includes(a)));
      return;
    }
    const wb = t.closest('[data-win]');
    if (wb) openActionModal(m, wb.dataset.action, [byId.get(wb.dataset.win)].filter(Boolean));
  });
}

function pathList(items) {
  const shown = items.slice(0, 400);
  let h = '<div class="pathList">' + shown.map((it) => '<div class="pl"><span class="mono">\u200e' +
    esc(isVirtual(it) ? it.title : it.path) + '</span><span>' + fmtB(it.size) + '</span></div>').join('');
  if (items.length > 400) h += '<div class="pl muted">…and ' + fmtN(items.length - 400) + ' more</div>';
  return h + '</div>';
}

// ------------------------------------------------------------ undo hold ----

const HOLD_DEFAULT_DAYS = 7;

// The days files removed "permanently" are held for undo, as the settings
// have them (absent is 7, at most 30); 0 when the hold is off.
function holdDays() {
  const st = (S.state && S.state.settings) || {};
  const days = st.undoDays === undefined || st.undoDays === null ? HOLD_DEFAULT_DAYS : Number(st.undoDays);
  return Number.isFinite(days) && days > 0 ? Math.min(Math.floor(days), 30) : 0;
}

// The "Remove permanently" choice of a removal sheet: while the hold is on,
// such files are held first, and the card says so.
function permanentCard(group, on) {
  const days = holdDays();
  const text = days > 0
    ? 'Kept for ' + plural(days, 'day', 'days') + ' in a hidden folder on the same drive, so you can put them back from Activity. The space is freed when the hold ends.'
    : 'Frees the space right away. This cannot be undone.';
  return radioCard(group, 'permanent', 'Remove permanently', text, on);
}

// What a removal's result says of the bytes it moved into the hold, with the
// day the hold ends from the hold's own record.
async function heldLine(res) {
  let ends = '';
  if (res.undo) {
    try {
      const batch = ((await api('/api/undo')).batches || []).find((b) => b.id === res.undo);
      if (batch && Number.isFinite(timeOf(batch.expires))) ends = fmtDate(batch.expires);
    } catch (_) { /* said without its day */ }
  }
  return 'moved to the undo hold, <b>' + fmtB(res.held) + '</b> will be freed ' + (ends ? 'on ' + esc(ends) : 'when the hold ends');
}

// ------------------------------------------------------- action history ----
// What the entries of the action history add up to. A clean-up that moves
// files into the undo hold frees nothing yet: freeing the held files (now,
// or when the hold ends) is the entry that frees their bytes, and removes
// no more items. Putting held files back is no clean-up: it frees nothing
// and takes its items back from those removed. Nor is a run that did
// nothing (a compression whose every file failed): it is listed, not counted.

const isUndoEntry = (e, action) => e.module === 'undo' && e.action === action;
const entryFreed = (e) => Number(e.freed) || 0;
const isCleanUp = (e) => !isUndoEntry(e, 'restore') && (entryFreed(e) > 0 || Number(e.items) > 0);

function entryRemoved(e) {
  const n = Number(e.items) || 0;
  if (isUndoEntry(e, 'restore')) return -n;
  return isUndoEntry(e, 'purge') ? 0 : n;
}

// Freed bytes, clean-ups and items removed over a history.
function historyTotals(hist) {
  const t = { freed: 0, cleanups: 0, items: 0, last: null };
  for (const e of hist || []) {
    t.freed += entryFreed(e);
    t.items += entryRemoved(e);
    if (!isCleanUp(e)) continue;
    t.cleanups++;
    if (!t.last) t.last = e;
  }
  t.items = Math.max(0, t.items);
  return t;
}

const radioCard = (group, value, title, text, on) =>
  '<label class="radioCard"><input type="radio" name="' + group + '" value="' + value + '"' + (on ? ' checked' : '') + '>' +
  '<span><b>' + title + '</b><small>' + text + '</small></span></label>';

const points = (list) => '<ul class="points">' + list.map((p) => '<li>' + p + '</li>').join('') + '</ul>';

// The texts of one action's sheet: title, sub, body, confirm, confirmStyle.
function actionSheet(m, action, items, opts) {
  const total = sumSize(items);
  const act = actionOf(action);
  const n = items.length;
  const first = items[0] || {};
  const s = {
    title: opts.title || (action === 'delete' ? 'Remove selected items?' : act.label),
    sub: plural(n, 'item', 'items') + ' · ' + fmtB(total),
    body: '', confirm: act.label, style: act.style === 'danger' ? 'danger' : 'primary',
  };
  const hib = '<b>Hibernate</b>', fast = '<b>Fast Startup</b>';
  const code = (t) => '<code>' + t + '</code>';
  switch (action) {
    case 'delete': deleteSheet(s, items, total, opts); break;
    case 'truncate':
      s.body = '<p>Each log is emptied to 0 KB but stays in place, so the app keeps logging normally.</p>' + pathList(items);
      s.confirm = 'Empty ' + plural(n, 'log', 'logs');
      break;
    case 'consolidate': {
      const target = (S.state && S.state.dumpTarget) || '';
      s.body = '<p>Unique dumps move into <code>' + esc(target) + '</code> (verified copy when crossing drives), then get compressed.</p>' +
        '<div class="radios" role="radiogroup">' +
        radioCard('comp', 'lzx', 'LZX transparent compression', 'Files stay plain .sql and open normally. Typically 5–8× smaller.', true) +
        radioCard('comp', 'zip', 'ZIP (maximum compression)', 'Creates verified .sql.zip archives and removes the originals.', false) +
        radioCard('comp', 'none', 'Just move', 'Consolidate without compressing.', false) + '</div>' +
        '<div class="label">' + plural(n, 'dump', 'dumps') + '</div>' + pathList(items);
      s.confirm = 'Consolidate ' + plural(n, 'dump', 'dumps');
      break;
    }
    case 'winold-cleanmgr':
      s.body = '<p>Velmarind asks the built-in Windows Disk Cleanup to remove <b>previous Windows installations</b>, setup files and upgrade logs. Windows will ask for administrator permission.</p>' +
        '<div class="banner warn">' + icon('alert') + '<span>Afterwards you can no longer go back to your previous version of Windows.</span></div>' + pathList(items);
      s.confirm = 'Run Disk Cleanup';
      break;
    case 'empty-recycle':
      s.body = '<p>Permanently deletes everything in the Recycle Bin on all drives.</p>';
      s.confirm = 'Empty Recycle Bin';
      break;
    case 'hibernate-off':
      s.title = 'Turn off hibernation';
      s.sub = 'The file uses ' + fmtB(first.size);
      s.body = '<p>Windows deletes the hibernation file and frees all of its space.</p>' + points([
        'The ' + hib + ' option and ' + fast + ' go away. Sleep and Shut down work as before; cold starts may take a few seconds longer.',
        'Laptops that rely on hibernate when the battery runs low should use <b>Reduce</b> instead.',
        'Velmarind runs ' + code('powercfg /hibernate off') + ' — Windows asks for administrator permission.',
        'You can undo it any time with ' + code('powercfg /hibernate on') + '.']);
      s.confirm = 'Turn off hibernation';
      break;
    case 'hibernate-reduce':
      s.title = 'Reduce the hibernation file';
      s.sub = 'The file uses ' + fmtB(first.size);
      s.body = '<p>Windows shrinks the hibernation file to the size ' + fast + ' needs — usually about half.</p>' + points([
        fast + ' keeps working.', 'The ' + hib + ' option is removed from the power menu.',
        'Velmarind runs ' + code('powercfg /hibernate /type reduced') + ' — Windows asks for administrator permission.',
        'You can undo it any time with ' + code('powercfg /hibernate on') + '.']);
      s.confirm = 'Reduce file';
      break;
    case 'restore-trim':
      s.title = 'Keep only the newest restore point';
      s.sub = 'Frees about ' + fmtB(total);
      s.body = '<p>Windows deletes the older System Restore points on your Windows drive. The newest one stays, so you can still roll back to it.</p>' +
        '<p class="muted">Velmarind uses the Windows System Restore service to remove them — Windows asks for administrator permission.</p>';
      s.confirm = 'Remove older restore points';
      break;
    case 'winsxs-cleanup':
      s.title = 'Clean up old Windows update components';
      s.sub = 'Typically 0.5–4 GB · 10–30 minutes';
      s.body = '<p>Windows\' own <b>DISM</b> tool removes superseded update components from the component store. It\'s the same clean-up Windows runs on a schedule.</p>' + points([
        'A console window shows progress — keep it open until it finishes.',
        'Afterwards, updates already installed can no longer be uninstalled.', 'Windows asks for administrator permission.']);
      s.confirm = 'Start clean-up';
      break;
    case 'uninstall':
      s.title = 'Uninstall ' + first.title;
      s.sub = 'Uses about ' + fmtB(total);
      s.body = '<p>Velmarind will start <b>' + esc(first.title) + '</b>\'s own uninstaller. Follow its steps — Windows may ask for permission.</p>' +
        '<p class="muted">When it finishes, Velmarind checks for leftover folders (settings, caches) and lets you decide what to remove.</p>';
      s.confirm = 'Start uninstaller';
      break;
    default:
      break;
  }
  const own = hookOf(m, 'sheet');
  if (own) own(s, action, items);
  return s;
}

function deleteSheet(s, items, total, opts) {
  const rec = items.filter(isRecyclable);
  const caches = items.filter((it) => !isRecyclable(it));
  const st = S.state && S.state.settings;
  const toBin = opts.mode ? opts.mode === 'recycle' : rec.length > 0 && !(st && st.defaultRecycle === false);
  let b = opts.intro ? '<p>' + opts.intro + '</p>' : '';
  if (rec.length) {
    b += '<div class="label" id="modeLabel">What happens to these files</div><div class="radios" role="radiogroup" aria-labelledby="modeLabel">' +
      radioCard('mode', 'recycle', 'Move to Recycle Bin', 'You can restore ' + (caches.length ? 'your files' : 'them') +
        ' later. Items too big for the bin, or on USB and network drives, are left in place so you can choose again.', toBin) +
      permanentCard('mode', !toBin) + '</div>';
  }
  if (caches.length && !(opts.intro && !rec.length)) {
    b += '<p class="note">' + (rec.length
      ? plural(caches.length, 'cache / temporary item is', 'cache / temporary items are') + ' emptied permanently either way — apps rebuild them.'
      : 'These are caches and temporary files. Apps rebuild them, so they are removed permanently.') + ' Files that are in use are skipped.</p>';
  }
  b += '<div class="label">' + plural(items.length, 'item', 'items') + '</div>' + pathList(items);
  s.body = b;
  s.confirm = 'Remove ' + fmtB(total);
  s.style = 'danger';
  if (rec.length === items.length && items.length) {
    s.follow = true;
    s.confirm = toBin ? 'Move ' + fmtB(total) + ' to Recycle Bin' : 'Remove ' + fmtB(total);
    s.style = toBin ? 'primary' : 'danger';
  }
}

function openActionModal(m, action, items, opts) {
  opts = opts || {};
  const s = actionSheet(m, action, items, opts);
  const total = sumSize(items);
  const sheet = modal('<div class="sheetHead"><h2>' + esc(s.title) + '</h2><p class="muted">' + esc(s.sub) + '</p></div>' +
    '<div class="sheetBody">' + s.body + '</div>' +
    '<div class="sheetFoot"><span class="muted fine">' + icon('shield') + 'Every path is checked again right before anything is touched.</span>' +
    '<button class="btn" id="sheetCancel">Cancel</button><button class="btn ' + s.style + '" id="sheetOk">' + esc(s.confirm) + '</button></div>');
  const ok = sheet.querySelector('#sheetOk');
  sheet.querySelector('#sheetCancel').addEventListener('click', closeModal);
  if (s.follow) {
    sheet.addEventListener('change', () => {
      const bin = (sheet.querySelector('input[name="mode"]:checked') || {}).value === 'recycle';
      ok.textContent = bin ? 'Move ' + fmtB(total) + ' to Recycle Bin' : 'Remove ' + fmtB(total);
      ok.className = 'btn ' + (bin ? 'primary' : 'danger');
    });
  }
  ok.addEventListener('click', () => {
    const picked = (name) => (sheet.querySelector('input[name="' + name + '"]:checked') || {}).value;
    const mode = picked('mode') || (action === 'delete' && items.some(isRecyclable) ? 'recycle' : 'permanent');
    const compression = picked('comp') || 'lzx';
    closeModal();
    const act = hookOf(m, 'act');
    if (act) act(action, items, mode);
    else runAction(m, action, items, mode, compression, opts);
  });
}

async function runAction(m, action, items, mode, compression, opts) {
  const end = await startJob('/api/action', { module: m, action, ids: items.map((it) => it.id), mode, options: { compression } },
    { kind: 'action:' + m + ':' + action, fail: 'Could not start “' + actionOf(action).label + '”', started: render });
  if (end && end.view) {
    await loadReport(m, true).catch(failed('Could not load the results'));
    await refreshState();
    showResult(end.result, end.view);
    try {
      if (opts.after) await opts.after(end.result);
    } catch (e) {
      errToast(e, 'Could not update the list');
    }
  }
  render();
}

// Shows a finished action's result: a toast, and a sheet when some items
// were not removed. Bytes moved into the undo hold are not freed yet.
async function showResult(res, view) {
  if (!res) return;
  const held = Number(res.held) || 0;
  const freed = (Number(res.freed) || 0) - held;
  const holdText = held > 0 ? await heldLine(res) : '';
  const parts = [];
  if (freed > 0) parts.push('<b>' + fmtB(freed) + '</b> freed');
  if (holdText) parts.push(holdText);
  if (res.items > 0 && res.action !== 'uninstall') parts.push(plural(res.items, 'item', 'items') + ' done');
  if (res.skipped > 0) parts.push(plural(res.skipped, 'file in use was', 'files in use were') + ' skipped');
  for (const msg of res.messages || []) parts.push(esc(msg));
  const failed = res.failed || [];
  const samples = res.samples || [];
  const said = parts.join(' · ');
  toast(said ? said.charAt(0).toUpperCase() + said.slice(1) : esc((view && view.title) || '') + ' finished', failed.length ? '' : 'ok');
  if (!failed.length && !samples.length) return;
  const line = (p) => '<div class="mono pline">\u200e' + esc(p) + '</div>';
  let h = '<h2>Done — with a few notes</h2>';
  if (freed > 0) h += '<div class="freed"><b>' + fmtB(freed) + '</b><span>freed</span></div>';
  if (holdText) h += '<p class="note">' + holdText.charAt(0).toUpperCase() + holdText.slice(1) + '.</p>';
  h += '<div class="chips">';
  if (res.action !== 'uninstall') h += '<span class="chip ok">' + icon('check') + plural(res.items || 0, 'item', 'items') + ' done</span>';
  if (res.skipped > 0) h += '<span class="chip warn">' + plural(res.skipped, 'file', 'files') + ' in use skipped</span>';
  if (failed.length) h += '<span class="chip warn">' + fmtN(failed.length) + ' not removed</span>';
  h += '</div>';
  for (const msg of res.messages || []) h += '<p class="note">' + esc(msg) + '</p>';
  if (failed.length) h += '<div class="label">Not removed <span class="bad">' + fmtN(failed.length) + '</span></div><div class="pathList">' + failed.map(line).join('') + '</div>';
  if (samples.length) h += '<div class="label">Skipped because an app is using them (examples) <span>' + fmtN(samples.length) + '</span></div><div class="pathList">' + samples.map(line).join('') + '</div>';
  h += '<div class="sheetFoot"><button class="btn primary" id="resOk">OK</button></div>';
  const sheet = modal('<div class="sheetBody">' + h + '</div>', 'res');
  sheet.querySelector('#resOk').addEventListener('click', closeModal);
}
