'use strict';
// The space guardian: its strip at the top of Home (a folder that grew or a
// drive that lost free space quickly) and its threshold in Settings' "Runs
// by itself" group, after the undo row. Reads "/api/guardian" (kept a
// minute), dismisses through "/api/guardian/dismiss" and saves the threshold
// through "/api/guardian/settings"; extends the drawings of Home and
// Settings. No hooks.
feature({ id: 'guardian', title: 'Space Guardian', icon: 'shield' });

const GUARD_TTL_MS = 60000;

// A failed load counts as no alerts and is held like a reply.
const guardLoad = () => cachedGet('/api/guardian', GUARD_TTL_MS, { alerts: [] });

function guardRow(a) {
  const drive = a.kind === 'drive';
  return '<div class="gdRow" data-gdkey="' + esc(a.key) + '" data-gdgrew="' + esc(a.grew) + '" data-gdpath="' + esc(a.path) + '">' +
    icon(drive ? 'drive' : 'folder') +
    '<div class="gdMain"><b>' + esc(a.text) + '</b><span class="muted">' +
    (drive ? 'Something is writing a lot. The Space map shows what.' : 'Worth a look before it grows further. Nothing is removed by itself.') + '</span></div>' +
    '<span class="gdBtns"><button class="btn sm primary" data-gdopen="1">' + (drive ? 'Open Space map' : 'Look inside') + '</button>' +
    '<button class="btn sm ghost" data-gddismiss="1" title="Dismiss" aria-label="Dismiss">' + icon('x') + '</button></span></div>';
}

async function guardOpen(row) {
  try {
    await api('/api/show', { room: 'space', path: row.dataset.gdpath });
  } catch (_) {
    go('space');
  }
}

async function guardDismiss(row) {
  try {
    await api('/api/guardian/dismiss', { key: row.dataset.gdkey, grew: Number(row.dataset.gdgrew) });
  } catch (e) {
    errToast(e, 'Could not dismiss it');
    return;
  }
  dropGet('/api/guardian');
  const strip = row.closest('.gdStrip');
  row.remove();
  if (strip && !strip.querySelector('.gdRow')) strip.remove();
}

async function fillGuardStrip() {
  const data = await guardLoad();
  const list = (data && Array.isArray(data.alerts)) ? data.alerts : [];
  const view = $('view');
  if (S.room !== 'home' || !list.length || view.querySelector('.gdStrip')) return;
  view.insertAdjacentHTML('afterbegin', '<section class="gdStrip card" aria-label="Space Guardian"><div class="gdHead"><b>Space Guardian</b>' +
    '<span class="muted">Watching Downloads, Desktop, Documents, Videos and your drives</span></div>' + list.map(guardRow).join('') + '</section>');
  view.querySelector('.gdStrip').addEventListener('click', (ev) => {
    const t = ev.target instanceof Element ? ev.target : null;
    const row = t && t.closest('.gdRow');
    if (!row) return;
    if (t.closest('[data-gdopen]')) guardOpen(row);
    else if (t.closest('[data-gddismiss]')) guardDismiss(row);
  });
}

extendRoom('home', () => { fillGuardStrip(); });

// ------------------------------------------------------------ settings ----

function guardSettingsRow() {
  const st = (S.state && S.state.settings) || {};
  const mb = st.guardianMB === undefined || st.guardianMB === null ? 2048 : st.guardianMB;
  return syRow('<label for="syGuardMB">Space Guardian: tell me when a folder grows more than</label>',
    'Downloads, Desktop, Documents, Videos and every drive are watched. 0 turns it off.',
    '<span class="num"><input type="number" id="syGuardMB" min="0" step="256" value="' + esc(mb) + '"><span class="unit">MB a day</span></span>');
}

async function guardSetMB(field) {
  const n = Math.max(0, Math.round(Number(field.value) || 0));
  try {
    const r = await api('/api/guardian/settings', { mb: n });
    if (S.state && S.state.settings) S.state.settings.guardianMB = n;
    dropGet('/api/guardian');
    toast(r.mb > 0 ? 'Space Guardian warns above ' + fmtB(r.mb * 1048576) + ' a day.' : 'Space Guardian is off.', 'ok');
  } catch (e) {
    errToast(e, 'Could not change the Space Guardian');
  }
}

function addGuardRow() {
  if ($('syGuardMB')) return;
  const undo = $('syUndo');
  const after = undo && undo.closest('.syRow');
  if (after) {
    after.insertAdjacentHTML('afterend', guardSettingsRow());
  } else {
    const host = $('autoSlot');
    if (!host) return;
    host.insertAdjacentHTML('afterbegin', guardSettingsRow());
  }
  const field = $('syGuardMB');
  field.addEventListener('change', () => guardSetMB(field));
}

// The Settings room is assigned after this script.
extendRoom('settings', addGuardRow);
