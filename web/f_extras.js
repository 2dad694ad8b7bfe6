'use strict';
// Two pieces added to other rooms, each in its section with its banner and
// record: the drive-health strip at the top of Home and the usage-count
// switch in the Settings room's "Runs by itself" card.

// ---------------------------------------------------- drive-health strip ----
// The drive warnings come from the disks' own health records, checked once
// a day by the background care loop. Reads "/api/drivewarn" (kept 5 minutes)
// and puts a warning off through "/api/drivewarn/dismiss"; extends Home's
// drawing. No hooks.
feature({ id: 'drivewarn', title: 'Drive health', icon: 'alert' });

const DRIVE_WARN_TTL_MS = 300000;

// A failed load counts as no warnings and is held like a reply.
const loadDriveWarnings = () => cachedGet('/api/drivewarn', DRIVE_WARN_TTL_MS, { warnings: [] });

function driveWarnRow(w) {
  return '<div class="banner ' + (w.level === 'bad' ? 'bad' : 'warn') + ' dwRow" data-dwkey="' + esc(w.key) + '">' + icon('alert') +
    '<span><b>' + esc(w.text) + '</b> ' + esc(w.why) + ' This comes from the drive’s own health report.</span>' +
    '<span class="dwBtns"><button class="btn sm" data-dwhealth="1">See drive health</button>' +
    '<button class="btn sm ghost" data-dwlater="1">Remind me in 7 days</button></span></div>';
}

async function dismissDriveWarning(row) {
  try {
    await api('/api/drivewarn/dismiss', { key: row.dataset.dwkey });
  } catch (e) {
    errToast(e, 'Could not put the warning off');
    return;
  }
  dropGet('/api/drivewarn');
  const strip = row.closest('.dwStrip');
  row.remove();
  if (strip && !strip.querySelector('.dwRow')) strip.remove();
}

async function fillDriveStrip() {
  if (!built('drivewarn')) return;
  const data = await loadDriveWarnings();
  const list = (data && Array.isArray(data.warnings)) ? data.warnings : [];
  const view = $('view');
  if (S.room !== 'home' || !list.length || view.querySelector('.dwStrip')) return;
  view.insertAdjacentHTML('afterbegin', '<div class="dwStrip" role="alert" aria-label="Drive health warning">' + list.map(driveWarnRow).join('') + '</div>');
  view.querySelector('.dwStrip').addEventListener('click', (ev) => {
    const t = ev.target instanceof Element ? ev.target : null;
    if (!t) return;
    if (t.closest('[data-dwhealth]')) {
      S.mon.tab = 'health';
      go('monitor');
    } else if (t.closest('[data-dwlater]')) {
      dismissDriveWarning(t.closest('.dwRow'));
    }
  });
}

extendRoom('home', () => { fillDriveStrip(); });

// ---------------------------------------------------------- usage count ----
// The switch for the daily anonymous count, saved through
// "/api/usage/settings"; extends the Settings room's drawing. No hooks.
feature({ id: 'usage', title: 'Usage count', icon: 'pulse' });

function usageRow() {
  const st = (S.state && S.state.settings) || {};
  return syTog('syUsage', 'Count this PC as one Velmarind user',
    'Once a day Velmarind tells the usage server that one copy of this version is in use. Nothing identifying is sent — no identifier, PC name or file names — so the count cannot be linked to you.',
    st.usageCount !== false);
}

function addUsageRow() {
  const card = [...document.querySelectorAll('#view .syCard')].find((c) => (c.querySelector('h3') || {}).textContent === 'Runs by itself');
  const rows = card && card.querySelector('.card');
  if (!rows || $('syUsage')) return;
  rows.insertAdjacentHTML('beforeend', usageRow());
  const sw = $('syUsage');
  sw.setAttribute('data-needs', 'usage');
  sw.addEventListener('change', async () => {
    const on = sw.checked;
    try {
      const r = await api('/api/usage/settings', { on });
      if (S.state && S.state.settings) S.state.settings.usageCount = !!r.on;
      toast(r.on ? 'This PC is counted as one anonymous user.' : 'This PC is no longer counted.', 'ok');
    } catch (e) {
      sw.checked = !on;
      errToast(e, 'Could not change the usage count');
    }
  });
}

// The Settings room is assigned after this script.
extendRoom('settings', addUsageRow);
