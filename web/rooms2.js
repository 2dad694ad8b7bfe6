'use strict';
// Loaded last: starts the page, keeps the heartbeat, carries out the
// commands queued for the window, and draws the Setup and Settings rooms.

// ----------------------------------------------------------------- boot ----

const BOOT_REPORTS = ['junk', 'apps', 'duplicates', 'devservers', 'dumps', 'devcaches'];

function firstRoom() {
  let room = hashRoom() || store.get('vq.room') || 'home';
  const mod = MODULES[room];
  if (!ROOMS[room] && !mod) room = 'home';
  else if (mod && mod.dev && !devTools()) room = 'home';
  return room;
}

async function boot() {
  await refreshState();
  const setupRun = !!(S.state && S.state.install && ['setup', 'update'].includes(S.state.install.mode));
  try { S.history = await api('/api/history'); } catch (_) { /* kept */ }
  try { S.freeHist = await api('/api/freehistory'); } catch (_) { /* kept */ }
  await Promise.all(BOOT_REPORTS.map((m) => loadReport(m, false).catch(() => null)));
  const dup = S.reports.duplicates;
  if (dup && !dup.empty && typeof applyRule === 'function') applyRule(S.dup.rule);
  try {
    const node = await api('/api/space/node?path=');
    if (node && !node.empty) {
      S.space.node = node;
      S.space.path = node.root;
      S.space.lists = await api('/api/space/lists');
    }
  } catch (_) { /* no map held */ }
  S.room = firstRoom();
  render();
  for (const v of (S.state && S.state.running) || []) {
    // Followed as running from now on, so a scan already under way is not
    // started a second time below.
    S.jobs.set(v.id, v);
    runJob(v.id, async () => {
      await Promise.all(['junk', 'apps', 'duplicates'].map((m) => loadReport(m, true).catch(() => null)));
      // A redraw of Settings would throw away what the user typed there.
      if (S.room === 'settings') renderSide();
      else render();
    });
  }
  const junk = S.reports.junk;
  if (!setupRun && (!junk || junk.empty) && !isBusy('scan:junk')) scanModule('junk', false);
  beat();
  setInterval(beat, 3000);
}

// ------------------------------------------------------------ heartbeat ----

async function beat() {
  let r;
  try {
    r = await api('/api/heartbeat', {});
  } catch (_) {
    return;
  }
  for (const c of (r && r.commands) || []) runCommand(c);
}

function runCommand(c) {
  if (!c) return;
  if (c.room === 'space' && c.path) {
    if (isBusy('space')) {
      toast('A map is already being made — try again when it finishes.');
      return;
    }
    S.space.path = c.path;
    go('space');
    if (typeof startSpaceScan === 'function') startSpaceScan(c.path);
  } else if (ROOMS[c.room] || MODULES[c.room]) {
    go(c.room);
  }
  window.focus();
}

// -------------------------------------------------------- monitor helpers ----

function stopMonitor() {
  if (S.mon.timer) clearInterval(S.mon.timer);
  S.mon.timer = null;
}

function rate(v) {
  return fmtB(v) + '/s';
}

function chart(id, series, colours, max) {
  const cv = document.getElementById(id);
  if (!cv || !cv.getContext) return;
  const ratio = window.devicePixelRatio || 1;
  const w = cv.clientWidth, h = cv.clientHeight;
  cv.width = Math.round(w * ratio);
  cv.height = Math.round(h * ratio);
  const g = cv.getContext('2d');
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  g.clearRect(0, 0, w, h);
  const n = Math.min(60, Math.max(2, ...series.map((s) => s.length)));
  const top = max || Math.max(1, ...series.flat());
  const W = w - 4, step = W / (n - 1);
  const at = (s, i) => [W - (s.length - 1 - i) * step, h - 3 - (s[i] / top) * (h - 8)];
  series.forEach((s, k) => {
    if (!s.length) return;
    g.strokeStyle = g.fillStyle = colours[k];
    if (k === 0 && s.length >= 2) {
      g.globalAlpha = 0.12;
      g.beginPath();
      g.moveTo(at(s, 0)[0], h);
      s.forEach((_, i) => g.lineTo(...at(s, i)));
      g.lineTo(at(s, s.length - 1)[0], h);
      g.closePath();
      g.fill();
      g.globalAlpha = 1;
    }
    g.lineWidth = 1.75;
    g.lineJoin = g.lineCap = 'round';
    g.beginPath();
    s.forEach((_, i) => (i ? g.lineTo(...at(s, i)) : g.moveTo(...at(s, i))));
    g.stroke();
    g.beginPath();
    g.arc(...at(s, s.length - 1), 2.75, 0, Math.PI * 2);
    g.fill();
  });
}

// ----------------------------------------------------------------- setup ----

ROOMS.setup = function () {
  document.body.classList.add('setup-mode');
  $('head').innerHTML = '';
  const inst = (S.state && S.state.install) || {};
  const update = inst.mode === 'update';
  let h = '<div class="setup"><img src="icon.svg" alt="" width="72" height="72">' +
    '<h1>' + (update ? 'Update Velmarind' : 'Welcome to Velmarind') + '</h1><p class="lead">' +
    (update ? 'Version ' + esc(inst.installedVersion) + ' is installed. Install version ' + esc(S.state.version) + ' over it. Your settings and history are kept.'
      : 'See what’s using your disk and free up space safely. Setup takes a few seconds.') + '</p>';
  if (!update) {
    h += '<div class="chips"><span class="chip">' + icon('check') + 'Nothing removed without your OK</span><span class="chip">' + icon('lock') +
      'Files stay on your PC</span><span class="chip">' + icon('x') + 'No account</span></div>' +
      '<h3 class="secT">Where to install</h3><div class="radios" role="radiogroup">' +
      radioCard('scope', 'user', 'Just for me', 'Recommended. No administrator permission needed.', true) +
      radioCard('scope', 'machine', 'For everyone on this PC', 'Installs to Program Files. Windows will ask for administrator permission.', false) + '</div>';
  }
  h += '<h3 class="secT">Options</h3><div class="card opts">' +
    '<label class="check"><input type="checkbox" id="optDesktop" checked><span><b>Desktop shortcut</b><small>Open Velmarind from your desktop.</small></span></label>' +
    '<label class="check"><input type="checkbox" id="optStartup" checked><span><b>Start with Windows</b><small>Low-space alerts in the notification area.</small></span></label></div>' +
    '<div class="setupBtns"><button class="btn" id="setupSkip">' + (update ? 'Not now' : 'Run without installing') + '</button>' +
    '<button class="btn primary lg" id="setupGo">' + (update ? 'Update' : 'Install') + '</button></div>' +
    '<p class="fine">No account and no ads. Your files are analysed only on this PC. Velmarind goes online only to check for updates and to count itself once a day as one anonymous user — you can switch that off in Settings.</p></div>';
  $('view').innerHTML = h;
  $('setupSkip').addEventListener('click', () => {
    S.skipSetup = true;
    render();
  });
  const goBtn = $('setupGo');
  goBtn.addEventListener('click', async () => {
    const label = goBtn.textContent;
    const scope = document.querySelector('input[name="scope"]:checked');
    const allUsers = update ? inst.installedScope === 'machine' : !!(scope && scope.value === 'machine');
    goBtn.disabled = true;
    goBtn.textContent = 'Installing…';
    try {
      const r = await api('/api/install', { allUsers, desktop: $('optDesktop').checked, startUp: $('optStartup').checked, launchNow: true });
      $('view').innerHTML = '<div class="setup"><img src="icon.svg" alt="" width="72" height="72">' + (r && r.elevated
        ? '<h1>Continue in the permission prompt</h1><p class="lead">Approve the Windows prompt to finish installing for everyone. Velmarind will start automatically.</p>'
        : '<h1>All set!</h1><p class="lead">Velmarind is installed and starting now. You can find it in the Start menu.</p>') + '</div>';
    } catch (e) {
      errToast(e);
      goBtn.disabled = false;
      goBtn.textContent = label;
    }
  });
};

// -------------------------------------------------------------- settings ----

function syRow(label, hint, control) {
  return '<div class="syRow"><div class="syL"><b>' + label + '</b>' + (hint ? '<small>' + hint + '</small>' : '') + '</div><div class="syC">' + control + '</div></div>';
}

function syTog(id, label, hint, on) {
  return syRow('<label for="' + id + '">' + label + '</label>', hint,
    '<input type="checkbox" role="switch" class="switch" id="' + id + '"' + (on ? ' checked' : '') + '>');
}

function syNum(id, label, hint, value, unit, min) {
  return syRow('<label for="' + id + '">' + label + '</label>', hint,
    '<span class="num"><input type="number" id="' + id + '" min="' + min + '" value="' + esc(value === undefined || value === null ? '' : value) + '"><span class="unit">' + unit + '</span></span>');
}

function syCard(title, rows, note) {
  return '<section class="syCard"><h3>' + title + '</h3>' + (note ? '<p class="muted syNote">' + note + '</p>' : '') + '<div class="card">' + rows + '</div></section>';
}

function syFolders(id, label, hint, list) {
  return '<div class="syRow col"><div class="syL"><b><label for="' + id + '">' + label + '</label></b><small>' + hint + '</small></div>' +
    '<textarea id="' + id + '" rows="3" placeholder="One folder per line">' + esc((list || []).join('\n')) + '</textarea>' +
    '<button class="btn sm" data-addfolder="' + id + '">' + icon('plus') + '<span>Add folder…</span></button></div>';
}

const hasTime = (t) => Number.isFinite(timeOf(t)) && timeOf(t) > 946684800000;

function installRow(inst) {
  const uninstall = '<button class="btn" id="syUninstall">Uninstall</button>';
  if (inst.mode === 'packaged') return syRow('Installation', 'Installed from the Microsoft Store — Windows keeps it up to date.', '');
  if (inst.mode === 'installed') {
    return syRow('Installation', (inst.installedScope === 'machine' ? 'Installed for everyone on this PC in ' : 'Installed for you in ') + esc(inst.installDir) + '.', uninstall);
  }
  if (inst.installed) {
    return syRow('Installation', 'Version ' + esc(inst.installedVersion) + ' is installed in ' + esc(inst.installDir) + '; you are running a separate copy.', uninstall);
  }
  return syRow('Installation', 'Running without installation (portable).', '<button class="btn primary" id="syInstall">Install on this PC</button>');
}

function settingsView() {
  const state = S.state || {};
  const st = state.settings || {};
  const inst = state.install || {};
  const storeCopy = !!state.packaged || inst.mode === 'packaged';
  const ac = state.autoClean || {};
  const up = state.update || {};

  let autoHint = 'Clears caches and temporary files while Velmarind runs in the notification area.';
  if (hasTime(ac.last)) autoHint += ' Last run ' + ago(ac.last) + (ac.freed > 0 ? ', freed ' + fmtB(ac.freed) : '') + '.';

  const general = syTog('syTray', 'Keep Velmarind in the notification area', 'Shows free space on hover and warns you when a drive is running low.', st.trayEnabled) +
    (storeCopy
      ? syRow('Start with Windows', 'Turn on Velmarind in Windows Settings › Apps › Startup.', '<button class="btn" id="syStartupSettings">Open Startup settings</button>')
      : syTog('syStartUp', 'Start with Windows', 'Starts quietly in the notification area when you sign in.', inst.startUp)) +
    syNum('syLowSpace', 'Warn me when free space drops below', 'Set 0 to never warn.', st.lowSpaceAlertGB, 'GB', 0);

  const auto = syTog('syAutoClean', 'Automatic clean-up', esc(autoHint), st.autoClean) +
    syNum('syAutoDays', 'Clean up every', 'How often the automatic clean-up runs.', st.autoCleanDays || 7, 'days', 1) +
    '<div id="autoSlot"></div>';

  const space = syNum('syBigMB', 'Big files: at least', 'Files this large can show up under “Big &amp; untouched”.', st.untouchedMinMB, 'MB', 1) +
    syNum('syUntouched', 'Untouched for', 'Not changed for this many days.', st.untouchedDays, 'days', 30) +
    syFolders('syDupRoots', 'Duplicate search folders', 'Leave empty to use your personal folders (Desktop, Documents, Downloads, Pictures, Videos, Music, OneDrive).', st.dupRoots);

  let updates;
  if (up.configured) {
    let hint = up.available ? '<b class="accent">Version ' + esc(up.latest) + ' is available.</b>' : hasTime(up.checked) ? 'You’re up to date.' : 'Not checked yet.';
    if (up.error) hint += ' <span class="bad">' + esc(up.error) + '</span>';
    updates = syRow('Version ' + esc(state.version), hint,
      (up.available ? '<button class="btn primary" id="syUpdateNow">Update to ' + esc(up.latest) + '</button>' : '') + '<button class="btn" id="syCheckNow">Check now</button>') +
      syTog('syAutoUpdate', 'Check for updates automatically', 'Once a day. Only the version number is downloaded unless you choose to update.', st.autoUpdate);
  } else {
    updates = syRow('Version ' + esc(state.version), 'Updates aren’t configured in this build.', '');
  }

  let adv = syTog('syDevTools', 'Show tools for developers', 'Adds cleaners for build caches (Gradle, npm, Android emulators), local database servers (XAMPP, Laragon, WAMP), SQL dumps and an MSIX installer fix. Most people don’t need these.', st.showDevTools);
  if (st.showDevTools) {
    adv += syFolders('syProjectRoots', 'Project folders', 'Scanned for logs, SQL dumps and build output.', st.projectRoots) +
      syFolders('syServerRoots', 'Server install folders', 'XAMPP / Laragon / WAMP / MySQL roots — active datadirs are protected.', st.serverRoots) +
      syFolders('syDumpRoots', 'Extra SQL dump locations', 'Downloads, Desktop and Documents are always included.', st.dumpRoots) +
      syNum('syLogMB', 'Large log threshold', 'Logs bigger than this are listed.', st.logThresholdMB, 'MB', 1) +
      syNum('syDumpMB', 'Large SQL dump threshold', 'Dumps bigger than this are listed.', st.dumpThresholdMB, 'MB', 1);
  }

  const dataDir = state.appDir || '%LOCALAPPDATA%\\Velmarind';
  let about = '<div class="about"><img src="icon.svg" alt="" width="40" height="40"><div><b>Velmarind</b><div class="muted">Version ' + esc(state.version) +
    (inst.mode === 'installed' || inst.mode === 'packaged' ? '' : ' · portable') + ' · Disk space, made simple</div></div></div>' + installRow(inst);
  if (inst.mode === 'installed' && !storeCopy) {
    about += syTog('syExplorer', 'Show “Map with Velmarind” in File Explorer', 'Right-click any folder or drive to see what’s using its space. On Windows 11 it’s under “Show more options”.', state.explorerMenu);
  }
  about += syRow('Data folder', '<span class="mono">' + esc(dataDir) + '</span>', '<button class="btn" id="syOpenData">Open</button>') +
    syRow('Help &amp; support', 'If something doesn’t work, copy the support details and send them with a short description. The details hold versions and settings, never your files.<span id="syEmail"></span>',
      '<button class="btn" id="syCopySupport">Copy support details</button><button class="btn" id="syOpenLog">Open log folder</button>');

  return '<div class="syGrid">' + syCard('General', general) +
    syCard('Runs by itself', auto, 'The switches for check-up, screenshots and the file index apply right away. Nothing is removed without you.') +
    syCard('Space map &amp; duplicates', space) + syCard('Updates', updates) + syCard('Advanced', adv) + syCard('About', about) + '</div>' +
    '<div class="saveBar"><span class="muted">Press Save to apply the changes on this page.</span><button class="btn primary" id="sySave">Save</button></div>';
}

// The value of a number field: NaN when empty or not a number.
function fieldNum(id) {
  const el = $(id);
  const v = el ? el.value.trim().replace('\u2212', '-') : '';
  return v === '' ? NaN : Math.round(Number(v));
}

function fieldLines(id) {
  return $(id).value.split('\n').map((l) => l.trim()).filter((l) => l !== '');
}

function settingsBody(st) {
  const body = { ...st };
  body.trayEnabled = $('syTray').checked;
  body.autoClean = $('syAutoClean').checked;
  body.showDevTools = $('syDevTools').checked;
  if ($('syAutoUpdate')) body.autoUpdate = $('syAutoUpdate').checked;
  const days = fieldNum('syAutoDays');
  body.autoCleanDays = !days ? 7 : Math.max(1, days);
  const low = fieldNum('syLowSpace');
  body.lowSpaceAlertGB = Number.isNaN(low) ? 0 : Math.max(0, low);
  const big = fieldNum('syBigMB');
  body.untouchedMinMB = big || 50;
  const untouched = fieldNum('syUntouched');
  body.untouchedDays = untouched || 365;
  body.dupRoots = fieldLines('syDupRoots');
  for (const [key, id] of [['projectRoots', 'syProjectRoots'], ['serverRoots', 'syServerRoots'], ['dumpRoots', 'syDumpRoots']]) {
    if ($(id)) body[key] = fieldLines(id);
  }
  for (const [key, id] of [['logThresholdMB', 'syLogMB'], ['dumpThresholdMB', 'syDumpMB']]) {
    const n = fieldNum(id);
    if ($(id) && n) body[key] = n;
  }
  return body;
}

async function saveSettings() {
  const st = (S.state && S.state.settings) || {};
  const inst = (S.state && S.state.install) || {};
  try {
    const saved = await api('/api/settings', settingsBody(st));
    S.state.settings = saved;
    const sw = $('syStartUp');
    if (sw && sw.checked !== !!inst.startUp) await api('/api/startup', { enable: sw.checked });
    await refreshState();
    toast('Settings saved.', 'ok');
    render();
  } catch (e) {
    errToast(e);
  }
}

async function copySupport() {
  let text;
  try {
    text = (await api('/api/support')).text || '';
  } catch (e) {
    errToast(e);
    return;
  }
  try {
    await navigator.clipboard.writeText(text);
    toast('Support details copied — paste them into your email.', 'ok');
  } catch (_) {
    const sheet = modal('<div class="sheetHead"><h2>Support details</h2><p class="muted">Select all and copy.</p></div><div class="sheetBody">' +
      '<textarea readonly class="mono supportText">' + esc(text) + '</textarea></div><div class="sheetFoot"><button class="btn" id="supClose">Close</button></div>', 'sm');
    sheet.querySelector('#supClose').addEventListener('click', closeModal);
  }
}

function openDataFolder() {
  const dataDir = (S.state && S.state.appDir) || '%LOCALAPPDATA%\\Velmarind';
  api('/api/open', { path: dataDir }).catch(errToast);
}

function settingsRoom() {
  header('Settings', 'Everything is stored on this PC only.');
  $('view').innerHTML = settingsView();
  const on = (id, fn) => { const el = $(id); if (el) el.addEventListener('click', fn); };
  on('sySave', saveSettings);
  on('syOpenData', openDataFolder);
  on('syOpenLog', openDataFolder);
  on('syCopySupport', copySupport);
  on('syStartupSettings', () => api('/api/startup', { enable: true }).catch(errToast));
  on('syUninstall', () => api('/api/uninstall', {}).then(() => toast('The uninstaller has started.', 'ok'), errToast));
  on('syInstall', () => {
    S.skipSetup = false;
    document.body.classList.add('setup-mode');
    ROOMS.setup();
  });
  on('syCheckNow', async () => {
    try {
      await api('/api/update/check', {});
      await refreshState();
      render();
    } catch (e) {
      errToast(e);
    }
  });
  on('syUpdateNow', () => { if (typeof installUpdate === 'function') installUpdate(); });
  const explorer = $('syExplorer');
  if (explorer) {
    explorer.addEventListener('change', async () => {
      const enable = explorer.checked;
      try {
        await api('/api/explorer', { enable });
        await refreshState();
        toast(enable ? 'Added to the File Explorer menu.' : 'Removed from the File Explorer menu.', 'ok');
      } catch (e) {
        explorer.checked = !enable;
        errToast(e);
      }
    });
  }
  onView('click', async (ev) => {
    const b = ev.target instanceof Element && ev.target.closest('[data-addfolder]');
    if (!b) return;
    const area = $(b.dataset.addfolder);
    const path = await pickFolder('Add a folder');
    if (!path || !area) return;
    area.value = area.value.replace(/\s+$/, '') + (area.value.trim() ? '\n' : '') + path;
  });
  api('/api/support').then((r) => {
    const el = $('syEmail');
    if (el && r && r.email) el.innerHTML = ' Email <b>' + esc(r.email) + '</b>.';
  }, () => null);
}

// Other scripts may have made the "settings" entry a property whose setter
// keeps the base drawing under their wrapper; a plain assignment honours it.
ROOMS.settings = settingsRoom;

boot();
