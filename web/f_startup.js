'use strict';
// Startup apps: every app that starts when the user signs in, an estimate of
// how much each slows the start, and a switch for each one Velmarind lets
// go. Entries that Windows, drivers, security software or the PC maker's
// utilities need are shown apart, without a switch. Reads
// "/api/startup/list" and switches through "/api/startup/set"; the
// launcher's status line reads the same list. No hooks.
feature({
  id: 'startup', title: 'Startup apps', icon: 'power', nav: { after: 'System' }, room: startupRoom,
  tile: { status: startupTile, ask: { route: '/api/startup/list', ttl: 300000 } },
});

// The launcher's line: how many entries start with Windows.
function startupTile(d) {
  if (d === undefined) return 'Checking…';
  if (!d) return 'Not available';
  const list = Array.isArray(d) ? d : d.items || [];
  const n = list.filter((x) => x && x.enabled === true).length;
  if (n === 0) return 'None start with Windows';
  return fmtN(n) + ' ' + nounFor(n, 'starts', 'start') + ' with Windows';
}

// The room's state for the page's life: rows stay null until the first
// answer; busy holds the ids whose change is on its way.
const ST = { rows: null, loading: false, filter: 'all', error: '', busy: new Set() };

const STARTUP_LOCKED = {
  windows: 'Part of Windows',
  driver: 'Sound, graphics or touchpad driver',
  security: 'Security software',
  oem: 'Your PC maker’s hardware utility',
};
const STARTUP_IMPACT = { High: 'High impact (estimated)', Low: 'Low impact' };
const STARTUP_FILTERS = [['all', 'All'], ['on', 'On'], ['off', 'Off']];

async function loadStartup() {
  if (ST.loading) return;
  ST.loading = true;
  try {
    const r = await api('/api/startup/list');
    ST.rows = (r && r.items) || [];
    ST.error = '';
  } catch (e) {
    ST.error = e.message || String(e);
  } finally {
    ST.loading = false;
  }
  drawStartup();
}

// The badge: the first letter or digit of the name, "?" when it has none.
function startupBadge(name) {
  const m = /[A-Za-z0-9]/.exec(String(name || ''));
  return '<span class="stBadge" style="background:hsl(' + hashHue(name || '') + ' 50% 32%)" aria-hidden="true">' +
    (m ? m[0].toUpperCase() : '?') + '</span>';
}

function startupRow(r) {
  const who = [r.publisher, r.machine ? 'All users' : 'Your account'].filter(Boolean).map(esc).join(' · ');
  let right;
  if (r.locked) {
    right = '<span class="tag stKept">' + icon('lock') + 'Kept on</span><span class="muted fine">' + esc(STARTUP_LOCKED[r.locked] || 'Needed by Windows') + '</span>';
  } else {
    right = '<span class="tag stImpact' + (r.impact === 'High' ? ' high' : '') + '">' + (STARTUP_IMPACT[r.impact] || 'Impact unknown') + '</span>' +
      '<input type="checkbox" role="switch" class="switch" data-stid="' + esc(r.id) + '" aria-label="Start ' + esc(r.name) + ' with Windows"' +
      (r.enabled ? ' checked' : '') + (ST.busy.has(r.id) ? ' aria-busy="true"' : '') + '>';
  }
  return '<div class="stRow">' + startupBadge(r.name) + '<div class="stMain"><b>' + esc(r.name) + '</b><small class="muted">' + who + '</small></div>' +
    '<div class="stRight">' + right + '</div></div>';
}

function startupView() {
  let h = ST.error ? '<div class="banner warn">' + icon('alert') + '<span>Could not read the startup apps. ' + esc(ST.error) + '</span></div>' : '';
  if (ST.rows === null) return h + (ST.error ? '' : '<div class="card empty"><p class="muted">Loading startup apps…</p></div>');
  const rows = ST.rows;
  if (!rows.length) {
    return h + '<div class="card empty"><div class="hero">' + icon('power') + '</div><h2>Nothing starts with Windows</h2>' +
      '<p class="muted">Apps that start when you sign in will be listed here.</p></div>';
  }
  const on = rows.filter((r) => r.enabled).length;
  h += '<div class="stTop"><span>' + plural(rows.length, 'app starts', 'apps start') + ' with Windows · ' + fmtN(on) + ' turned on</span>' +
    '<div class="stFilters" role="group" aria-label="Show">' + STARTUP_FILTERS.map(([id, label]) =>
      '<button class="btn sm' + (ST.filter === id ? ' on' : '') + '" data-stfilter="' + id + '" aria-pressed="' + (ST.filter === id) + '">' + label + '</button>').join('') +
    '</div></div>';
  const shown = rows.filter((r) => ST.filter === 'all' || (ST.filter === 'on') === !!r.enabled);
  const free = shown.filter((r) => !r.locked);
  const kept = shown.filter((r) => r.locked);
  h += '<div class="card stList">' + (free.length ? free.map(startupRow).join('') : '<p class="muted">No apps match this filter.</p>') + '</div>';
  if (kept.length) {
    h += '<h3 class="secT">Kept on by Velmarind</h3><p class="muted stNote">Windows, drivers, security software and your PC maker’s utilities. ' +
      'Turning these off can leave a PC without sound, a touchpad or protection, so Velmarind never offers it. ' +
      'They can still be changed in Windows Settings › Apps › Startup.</p><div class="card stList">' + kept.map(startupRow).join('') + '</div>';
  }
  return h;
}

// Draws the room while it is the one shown; focusId keeps the focus on the
// switch of that entry across the drawing.
function drawStartup(focusId) {
  if (S.room !== 'startup') return;
  header(titleOf('startup'), 'Apps that start when you sign in to Windows. Turning one off only stops it starting automatically — the app stays installed and you can still open it.');
  $('view').innerHTML = startupView();
  onView('click', (ev) => {
    const b = ev.target instanceof Element && ev.target.closest('[data-stfilter]');
    if (!b) return;
    ST.filter = b.dataset.stfilter;
    drawStartup();
  });
  onView('change', (ev) => {
    const t = ev.target;
    if (t instanceof HTMLInputElement && t.dataset.stid !== undefined) switchStartup(t.dataset.stid, t.checked);
  });
  if (focusId !== undefined) {
    const sw = [...$('view').querySelectorAll('[data-stid]')].find((el) => el.dataset.stid === focusId);
    if (sw) sw.focus();
  }
}

async function switchStartup(id, enabled) {
  const row = (ST.rows || []).find((r) => r.id === id);
  if (!row || ST.busy.has(id)) {
    drawStartup(id);
    return;
  }
  ST.busy.add(id);
  const was = !!row.enabled;
  row.enabled = enabled;
  drawStartup(id);
  if (row.machine && !(S.state && S.state.admin)) toast('This app starts for every user. Approve the Windows prompt to change it.');
  try {
    await api('/api/startup/set', { id, enabled });
    toast(esc(row.name) + (enabled ? ' will start with Windows' : ' won’t start with Windows'), 'ok');
  } catch (e) {
    row.enabled = was;
    errToast(e);
  }
  ST.busy.delete(id);
  drawStartup(id);
}

function startupRoom() {
  drawStartup();
  loadStartup();
}
