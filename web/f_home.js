'use strict';
// The launcher: a grid of every room under Home (part of Home, whose record
// is in rooms.js), each tile with a status line that is kept current in
// place. The tiles, their lines and the routes those read (through
// cachedGet) come from the records' tile entries. Extends Home's drawing.

// The launcher's tiles in their order: the features whose records carry a
// tile (a tile of a feature not listed here follows at the end).
const HM_TILES = ['checkup', 'goal', 'tools', 'junk', 'duplicates', 'similar', 'library', 'screenshots', 'chatmedia', 'move',
  'apps', 'leftovers', 'updates', 'startup', 'monitor', 'aimodels', 'cloud', 'compress', 'activity', 'settings',
  'devcaches', 'devservers', 'dumps', 'installer'];

// The launcher names every room; those this version does not have yet open
// the placeholder room until their own records come (and ask no route).
feature({ id: 'checkup', planned: true, title: 'Check-up', icon: 'checkcircle', tile: { text: 'Not checked yet' } });
feature({ id: 'goal', planned: true, title: 'Free up space', icon: 'drive', tile: { text: 'Plan how much you need' } });

// A tile's line: its fixed text, or what its record's status works out from
// the reply of its own route (see tile in core.js).
function hmText(f) {
  const t = f.tile;
  if (!t.status) return t.text;
  return t.status(t.ask ? heldGet(t.ask.route) : undefined);
}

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

// Asks a tile's own route once its reply is older than its ttl; a failure
// is held like an answer, so a failing route waits out its ttl too.
function hmFetch(f) {
  const ask = f.tile.ask;
  if (ask) cachedGet(ask.route, ask.ttl, null).then(hmWrite);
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
    for (const f of hmTiles()) hmFetch(f);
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
  for (const f of hmTiles()) hmFetch(f);
  hmWatch();
}

extendRoom('home', hmInsert);
