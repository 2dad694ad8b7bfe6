'use strict';
// Loaded last: the boot, the heartbeat and the commands queued for the
// window, the timer stop and chart the monitor rooms use, and five rooms in
// their sections with their banners and records: Setup, Settings, Activity,
// Compress folders and Installer fix. The page boots at the end of this
// file, once every script has registered its records.

// ----------------------------------------------------------------- boot ----

// The modules whose latest reports the page reads as it boots: those whose
// records ask for it (bootReport), so that their badges, launcher lines and
// rooms show the last result from the start.
const bootReports = () => [...FEATURES.values()].filter((f) => f.bootReport && built(f.id)).map((f) => f.id);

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
  await Promise.all(bootReports().map((m) => loadReport(m, false).catch(() => null)));
  const dup = S.reports.duplicates;
  if (dup && !dup.empty) applyRule(S.dup.rule);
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
    startSpaceScan(false);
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
// The install or update screen the frame draws instead of the rooms while the
// state's install mode is "setup" or "update"; posts "/api/install". No hooks.
feature({ id: 'setup', title: 'Setup', icon: 'download', room: setupRoom });

function setupRoom() {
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
      errToast(e, update ? 'Could not update Velmarind' : 'Could not install Velmarind');
      goBtn.disabled = false;
      goBtn.textContent = label;
    }
  });
}

// -------------------------------------------------------------- settings ----
// The user's choices, the installation and the about card. Reads the state
// and "/api/support", saves through "/api/settings". The care, undo,
// guardian and usage scripts extend its drawing with extendRoom (their rows
// go into #autoSlot): the record's assignment of the drawing keeps their
// wrappers.
feature({ id: 'settings', title: 'Settings', icon: 'gear', tile: { status: settingsTile }, room: settingsRoom });

function settingsTile() {
  const st = S.state && S.state.settings;
  return st && st.autoChecks === false ? 'Runs by itself · off' : 'Runs by itself · on';
}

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
      (up.available ? '<button class="btn primary" id="syUpdateNow" data-needs="update">Update to ' + esc(up.latest) + '</button>' : '') +
      '<button class="btn" id="syCheckNow" data-needs="update">Check now</button>') +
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
    errToast(e, 'Settings were not saved');
  }
}

async function copySupport() {
  let text;
  try {
    text = (await api('/api/support')).text || '';
  } catch (e) {
    errToast(e, 'Could not read the support details');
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

// The log lies in the data folder: both buttons open it, each failure saying
// which one the user asked for.
function openDataFolder(sentence) {
  const dataDir = (S.state && S.state.appDir) || '%LOCALAPPDATA%\\Velmarind';
  api('/api/open', { path: dataDir }).catch(failed(sentence));
}

function settingsRoom() {
  header(titleOf('settings'), 'Everything is stored on this PC only.');
  $('view').innerHTML = settingsView();
  const on = (id, fn) => { const el = $(id); if (el) el.addEventListener('click', fn); };
  on('sySave', saveSettings);
  on('syOpenData', () => openDataFolder('Could not open the data folder'));
  on('syOpenLog', () => openDataFolder('Could not open the log folder'));
  on('syCopySupport', copySupport);
  on('syStartupSettings', () => api('/api/startup', { enable: true }).catch(failed('Could not open the Startup settings')));
  on('syUninstall', () => api('/api/uninstall', {}).then(() => toast('The uninstaller has started.', 'ok'), failed('Could not start the uninstaller')));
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
      errToast(e, 'Could not check for updates');
    }
  });
  on('syUpdateNow', installUpdate);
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
        errToast(e, 'Could not change the File Explorer menu');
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

// ------------------------------------------------------------ activity ----
// What Velmarind has freed: totals, the last 12 weeks, the modules and a
// timeline. Reads "/api/history"; labels each entry by the records'
// activity. Uses the share card's open; the undo script extends its drawing
// with the "Held for undo" card.
feature({ id: 'activity', title: 'Activity', icon: 'clock', tile: { status: activityTile }, room: activityRoom });

function activityTile() {
  const h = S.history || [];
  if (!h.length) return 'Nothing freed yet';
  return fmtB(historyTotals(h).freed) + ' freed so far';
}

// The icon and label of a history entry: those of the feature whose module
// wrote it (the record's "activity"), else the sparkle and the module's id;
// an entry without a module counts as "other".
function actModule(m) {
  const id = m || 'other';
  for (const f of FEATURES.values()) {
    const a = f.activity === true ? {} : f.activity;
    if (a && (a.module || f.id) === id) return [f.icon, a.label || shortTitle(f)];
  }
  return ['sparkle', id];
}

// 1, 2, 5 or 10 times a power of ten, at least v.
function actNiceMax(v) {
  if (!(v > 0)) return 1;
  const p = Math.pow(10, Math.floor(Math.log10(v)));
  for (const m of [1, 2, 5, 10]) if (m * p >= v) return m * p;
  return 10 * p;
}

function mondayOf(d) {
  const m = new Date(d.getFullYear(), d.getMonth(), d.getDate());
  m.setDate(m.getDate() - ((m.getDay() + 6) % 7));
  return m;
}

// The figures of the history: totals, the last 12 weeks, the modules and the
// days. Bytes count where they were freed; only clean-ups count as such.
function activityFigures(hist, now) {
  const monthStart = new Date(now.getFullYear(), now.getMonth(), 1).getTime();
  const { freed: total, cleanups, items } = historyTotals(hist);
  let month = 0, biggest = null;
  for (const e of hist) {
    const f = entryFreed(e);
    if (timeOf(e.time) >= monthStart) month += f;
    if (isCleanUp(e) && (!biggest || f > entryFreed(biggest))) biggest = e;
  }
  const thisWeek = mondayOf(now);
  const weeks = [];
  for (let i = 11; i >= 0; i--) {
    const s = new Date(thisWeek);
    s.setDate(s.getDate() - 7 * i);
    weeks.push({ start: s, freed: 0, count: 0 });
  }
  for (const e of hist) {
    const t = timeOf(e.time);
    if (!Number.isFinite(t)) continue;
    const key = mondayOf(new Date(t)).getTime();
    const w = weeks.find((x) => x.start.getTime() === key);
    if (w) { w.freed += entryFreed(e); w.count += isCleanUp(e) ? 1 : 0; }
  }
  const wmax = Math.max(1, ...weeks.map((w) => w.freed));
  const u = Math.max(1, Math.pow(1024, Math.floor(Math.log(wmax) / Math.log(1024))));
  const top = actNiceMax(wmax / u) * u;
  const byMod = new Map();
  for (const e of hist) byMod.set(e.module || 'other', (byMod.get(e.module || 'other') || 0) + entryFreed(e));
  const mods = [...byMod].filter(([, v]) => v > 0).sort((a, b) => b[1] - a[1]);
  const days = [];
  for (const e of hist) {
    const t = timeOf(e.time);
    const d = Number.isFinite(t) ? new Date(t) : null;
    const key = d ? d.toDateString() : '';
    let day = days[days.length - 1];
    if (!day || day.key !== key) { day = { key, date: d, entries: [], freed: 0 }; days.push(day); }
    day.entries.push(e);
    day.freed += entryFreed(e);
  }
  return { total, cleanups, month, items, biggest, weeks, top, mods, days };
}

function actDayLabel(d, now) {
  if (!d) return '—';
  const y = new Date(now); y.setDate(y.getDate() - 1);
  if (d.toDateString() === now.toDateString()) return 'Today';
  if (d.toDateString() === y.toDateString()) return 'Yesterday';
  const o = { weekday: 'long', day: 'numeric', month: 'long' };
  if (d.getFullYear() !== now.getFullYear()) o.year = 'numeric';
  return d.toLocaleDateString(undefined, o);
}

const cleanUps = (n) => plural(n, 'clean-up', 'clean-ups');

function activityChart(f, now) {
  const cur = mondayOf(now).getTime();
  const short = (d) => d.toLocaleDateString(undefined, { day: 'numeric', month: 'short' });
  const bars = f.weeks.map((w, i) => {
    const h = w.freed > 0 ? Math.max(3, (w.freed / f.top) * 100) : 0;
    const name = 'Week of ' + short(w.start) + ': ' + fmtB(w.freed) + ' freed in ' + cleanUps(w.count);
    return '<div class="wkCol"><button class="wkBar' + (w.start.getTime() === cur ? ' cur' : '') + '" data-wk="' + i + '" aria-label="' + esc(name) + '">' +
      '<i style="height:' + h.toFixed(1) + '%"></i></button><span class="wkLbl"' + (i % 2 === 1 ? '' : ' aria-hidden="true" style="visibility:hidden"') + '>' + esc(short(w.start)) + '</span></div>';
  }).join('');
  const rows = f.weeks.slice().reverse().map((w) => '<tr><td>' + esc(w.start.toLocaleDateString()) + '</td><td>' + fmtN(w.count) + '</td><td>' + fmtB(w.freed) + '</td></tr>').join('');
  return '<div class="card"><div class="cardHead"><h2>Space freed per week</h2><span class="muted fine">Last 12 weeks</span></div>' +
    '<div class="wkChart" id="wkChart"><div class="wkAxis"><span>' + fmtB(f.top) + '</span><span>' + fmtB(f.top / 2) + '</span><span>0</span></div>' +
    '<div class="wkBars">' + bars + '</div><div class="wkTip" id="wkTip" hidden></div></div>' +
    '<details><summary>Show as a table</summary><table class="tbl"><thead><tr><th>Week of</th><th>Clean-ups</th><th>Freed</th></tr></thead><tbody>' + rows + '</tbody></table></details></div>';
}

function activityTip(f, i) {
  const tip = $('wkTip'), chart = $('wkChart');
  if (!tip || !chart) return;
  if (i === null) { tip.hidden = true; return; }
  const w = f.weeks[i];
  const bar = chart.querySelector('[data-wk="' + i + '"]');
  tip.innerHTML = '<b>Week of ' + esc(w.start.toLocaleDateString(undefined, { day: 'numeric', month: 'short' })) + '</b><div>' + fmtB(w.freed) + ' · ' + cleanUps(w.count) + '</div>';
  tip.hidden = false;
  const cr = chart.getBoundingClientRect(), br = bar.getBoundingClientRect();
  const left = br.left - cr.left + br.width / 2 - tip.offsetWidth / 2;
  tip.style.left = Math.max(0, Math.min(cr.width - tip.offsetWidth, left)) + 'px';
}

async function activityRoom() {
  try { S.history = await api('/api/history'); } catch (_) { /* the last history stays */ }
  if (S.room !== 'activity') return;
  const hist = S.history || [];
  const shareSheet = hookOf('share', 'open');
  const share = shareSheet ? '<button class="btn" id="actShare">' + icon('share') + '<span>Share</span></button>' : '';
  header(titleOf('activity'), 'Everything Velmarind has cleaned, compressed or uninstalled.', (hist.length ? exportBtn('history') : '') + share);
  onView('click', (ev) => { if (shareSheet && ev.target instanceof Element && ev.target.closest('#actShare')) shareSheet(); });
  if (!hist.length) {
    $('view').innerHTML = '<div class="card empty"><h2>No activity yet</h2><p class="muted">Clean-ups you confirm will appear here, with how much space each one freed.</p></div>';
    return;
  }
  const now = new Date();
  const f = activityFigures(hist, now);
  const oldest = hist[hist.length - 1];
  const since = new Date(timeOf(oldest.time)).toLocaleDateString(undefined, { day: 'numeric', month: 'long', year: 'numeric' });
  let h = '<div class="card actHero"><div><span class="muted">Velmarind has freed</span><b class="actTotal">' + fmtB(f.total) + '</b>' +
    '<span class="muted" id="actAcross">across ' + cleanUps(f.cleanups) + ' since ' + esc(since) + '</span></div>' +
    '<div class="figs"><div class="fig"><span>This month</span><b>' + fmtB(f.month) + '</b></div>' +
    '<div class="fig"><span>Biggest clean-up</span><b>' + fmtB(f.biggest ? entryFreed(f.biggest) : 0) + '</b></div>' +
    '<div class="fig"><span>Items removed</span><b>' + fmtN(f.items) + '</b></div></div></div>';
  h += activityChart(f, now);
  const mtop = f.mods.length ? f.mods[0][1] : 0;
  h += '<div class="card"><div class="cardHead"><h2>Where it came from</h2><span class="muted fine">All time</span></div>' +
    (f.mods.length ? f.mods.map(([m, v]) => {
      const [ic, label] = actModule(m);
      return '<div class="actMod">' + icon(ic) + '<span>' + esc(label) + '</span><div class="spBar"><i style="width:' + ((v / mtop) * 100).toFixed(1) + '%"></i></div><b>' + fmtB(v) + '</b></div>';
    }).join('') : '<p class="muted">Nothing freed yet.</p>') + '</div>';
  h += '<h2 class="secT">Timeline</h2>' + f.days.map((d) => '<div class="card actDay"><div class="cardHead"><b>' + esc(actDayLabel(d.date, now)) + '</b>' +
    (d.freed > 0 ? '<span>' + fmtB(d.freed) + '</span>' : '') + '</div>' + d.entries.map((e) => {
    const t = new Date(timeOf(e.time));
    const when = Number.isFinite(t.getTime()) ? t.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' }) : '';
    return '<div class="actRow">' + icon(actModule(e.module)[0]) + '<span class="spMain">' + esc(e.summary) + '</span><span class="muted fine">' + esc(when) +
      (Number(e.skipped) > 0 ? ' · ' + fmtN(e.skipped) + ' skipped' : '') + '</span>' + (Number(e.freed) > 0 ? '<b>' + fmtB(e.freed) + '</b>' : '<span></span>') + '</div>';
  }).join('') + '</div>').join('');
  $('view').innerHTML = h;
  const chart = $('wkChart');
  const show = (ev) => { const b = ev.target instanceof Element && ev.target.closest('[data-wk]'); activityTip(f, b ? Number(b.getAttribute('data-wk')) : null); };
  chart.addEventListener('mouseover', show);
  chart.addEventListener('focusin', show);
  chart.addEventListener('mouseleave', () => activityTip(f, null));
  chart.addEventListener('focusout', () => activityTip(f, null));
}

// ------------------------------------------------------ Compress folders ----
// Transparent compression of a folder: an analysis, then the run or its undo,
// both as jobs ("/api/compress/analyze", "/api/compress/run"). No hooks.
feature({
  id: 'compress', title: 'Compress folders', icon: 'zip', tile: { text: 'Shrink folders in place' },
  activity: { label: 'Compression' }, room: compressRoom,
});

const COMPRESS_ALGOS = [['lzx', 'Maximum (LZX) — best for archives & backups'], ['xpress16k', 'Balanced (XPRESS 16K)'], ['xpress4k', 'Fast (XPRESS 4K) — for folders you open often']];

async function compressAnalyze() {
  const path = String(S.compress.path || '').trim();
  if (!path) { toast('Choose a folder first.'); return; }
  const end = await startJob('/api/compress/analyze', { path }, {
    kind: 'compress-analyze', title: 'Analyzing ' + path, fail: 'Could not analyze ' + path,
    started: () => { S.compress.result = null; render(); },
  });
  if (end && end.done) S.compress.analysis = end.result;
  if (S.room === 'compress') render();
}

async function compressRun(decompress) {
  const a = S.compress.analysis;
  const end = await startJob('/api/compress/run', { path: a.folder, algo: S.compress.algo, decompress }, {
    kind: 'compress', title: decompress ? 'Undoing compression' : 'Compressing',
    fail: decompress ? 'Could not undo the compression' : 'Could not compress ' + a.folder, started: render,
  });
  const res = end && end.result;
  if (res) {
    S.compress.result = res;
    // A run that failed has said so in its own toast; files that failed in
    // a run that did its work are counted beside what it saved.
    const failed = Number(res.failed) > 0 ? ' · ' + plural(Number(res.failed), 'file', 'files') + ' failed' : '';
    if (!end.done) { /* the job's failure was shown */ }
    else if (decompress) toast('Undid compression on ' + plural(Number(res.compressed) || 0, 'file', 'files') + failed + '.', failed ? 'bad' : 'ok');
    else toast('Saved <b>' + fmtB(res.saved) + '</b> — ' + (Number(res.ratio) || 0).toFixed(1) + ' to 1' + failed, failed ? 'bad' : 'ok');
  }
  if (end) await refreshState();
  if (S.room === 'compress') render();
}

// What a run did, and how many files failed with the first reasons. A run
// that did nothing shows no ratio or saving: only its failures.
function compressResultHtml(r) {
  const failed = Number(r.failed) || 0;
  const done = Number(r.compressed) || 0;
  const reasons = (r.errors || []).slice(0, 3).map((e) => '<br>' + esc(e)).join('');
  const lead = (done ? '' : 'Nothing was done: ') + plural(failed, 'file', 'files') + ' failed' + (reasons ? ':' : '.');
  const why = failed ? '<div class="banner bad">' + icon('alert') + '<span>' + esc(lead) + reasons + '</span></div>' : '';
  if (!done && failed) return why;
  return '<div class="figs cmpFigs"><div class="fig"><span>Compression ratio</span><b>' + (Number(r.ratio) ? Number(r.ratio).toFixed(1) : '1.0') + ' to 1</b></div>' +
    '<div class="fig"><span>Space saved</span><b>' + fmtB(r.saved) + '</b></div></div><p class="fine">' + plural(done, 'file', 'files') + ' · ' + fmtB(r.before) + ' → ' + fmtB(r.after) + ' on disk' +
    (r.inUse > 0 ? ' · ' + fmtN(r.inUse) + ' in use (skipped)' : '') + (r.notCompressed > 0 ? ' · ' + fmtN(r.notCompressed) + ' ' + nounFor(r.notCompressed, 'was', 'were') + ' not compressed' : '') + '</p>' + why;
}

function compressRoom() {
  const c = S.compress;
  const busy = isBusy('compress');
  header(titleOf('compress'), 'Shrink folders you rarely change — backups, archives, old projects — with Windows’ built-in transparent compression. Files keep working exactly as before; nothing to unzip.');
  const drives = ((S.state && S.state.drives) || []).filter((d) => d.type !== 'network');
  let h = '<div class="card"><div class="chips">' + drives.map((d) => '<button class="chip' + (d.root === c.path ? ' on' : '') + '" data-croot="' + esc(d.root) + '">' +
    esc(String(d.root).replace(/\\$/, '')) + ' <b>' + esc(d.fs) + '</b></button>').join('') + '</div>' +
    '<div class="spBox"><input id="cmpPath" class="input mono" placeholder="D:\\Backups" aria-label="Folder to compress" value="' + esc(c.path) + '">' +
    '<button class="btn" id="cmpBrowse">' + icon('folder') + '<span>Browse</span></button><button class="btn primary" id="cmpAnalyze"' + (busy ? ' disabled' : '') + '>Analyze</button></div></div>';
  const a = c.analysis;
  if (!a) {
    h += '<div class="card"><h2>Analyze a folder first</h2><p class="muted">The analysis only measures. It skips files that are already compressed or don\'t compress well (photos, videos, archives) and estimates your savings.</p>' +
      '<ul class="points"><li><b>No extra space needed</b> Files are compressed one by one, in place.</li><li><b>Nothing changes for you</b> Every app opens the files normally.</li>' +
      '<li><b>3×–7× on documents &amp; code</b> Text-heavy files shrink the most.</li></ul></div>';
  } else {
    for (const w of a.warnings || []) h += '<div class="banner ' + (/NTFS/.test(w) ? 'bad' : 'info') + '">' + icon(/NTFS/.test(w) ? 'alert' : 'info') + '<span>' + esc(w) + '</span></div>';
    h += '<div class="figs cmpFigs"><div class="fig"><span>Files checked</span><b>' + fmtN(a.files) + '</b><span class="mono fine">' + esc(a.folder) + '</span></div>' +
      '<div class="fig"><span>Using on disk now</span><b>' + fmtB(a.onDisk) + '</b><span class="fine">' + fmtB(a.logical) + ' of data</span></div>' +
      '<div class="fig"><span>Worth compressing</span><b>' + plural(Number(a.eligible) || 0, 'file', 'files') + '</b><span class="fine">' + fmtB(a.eligibleLogical) + '</span></div>' +
      '<div class="fig ok"><span>Estimated saving</span><b>' + fmtB(a.estSaving) + '</b><span class="fine">real result shown live</span></div></div>';
    if (c.result) h += compressResultHtml(c.result);
    const unsupported = a.supported === false;
    h += '<div class="card"><div class="label">Method</div><div class="radios">' + COMPRESS_ALGOS.map(([v, t]) => '<label class="radioCard"><input type="radio" name="algo" value="' + v + '"' +
      (c.algo === v ? ' checked' : '') + '><span><b>' + t + '</b></span></label>').join('') + '</div>' +
      '<div class="heroActs"><button class="btn" id="cmpUndo"' + (busy || unsupported ? ' disabled' : '') + '>Undo compression</button>' +
      '<button class="btn primary" id="cmpRun"' + (busy || unsupported || !(a.eligible > 0) ? ' disabled' : '') + '>Compress ' + plural(Number(a.eligible) || 0, 'file', 'files') + '</button></div>' +
      '<p class="muted fine">If you later edit a compressed file, Windows simply stores it uncompressed again — nothing breaks.</p></div>';
  }
  $('view').innerHTML = h;
  onView('input', (ev) => { if (ev.target.id === 'cmpPath') S.compress.path = ev.target.value; });
  onView('change', (ev) => { if (ev.target.name === 'algo') S.compress.algo = ev.target.value; });
  onView('click', (ev) => {
    const el = ev.target instanceof Element && ev.target.closest('[data-croot],button');
    if (!el) return;
    if (el.hasAttribute('data-croot')) { S.compress.path = el.getAttribute('data-croot'); render(); return; }
    if (el.id === 'cmpAnalyze') compressAnalyze();
    else if (el.id === 'cmpBrowse') pickFolder('Choose a folder to compress').then((p) => { if (p) { S.compress.path = p; render(); } });
    else if (el.id === 'cmpRun') compressRun(false);
    else if (el.id === 'cmpUndo') {
      const sheet = modal('<div class="sheetHead"><h2>Undo compression?</h2></div><div class="sheetBody"><p>The files will need their full size again (' + fmtB(S.compress.analysis.logical) +
        '). Make sure the drive has room.</p></div><div class="sheetFoot"><button class="btn" id="undoNo">Cancel</button><button class="btn primary" id="undoYes">Undo compression</button></div>', 'sm');
      sheet.querySelector('#undoNo').addEventListener('click', closeModal);
      sheet.querySelector('#undoYes').addEventListener('click', () => { closeModal(); compressRun(true); });
    }
  });
}

// --------------------------------------------------------- Installer fix ----
// Why app packages fail to install ("/api/diagnostics", "/api/fix") and their
// install by extraction ("/api/msix/inspect", "/api/msix/install"). No hooks.
feature({
  id: 'installer', title: 'Installer fix', icon: 'wrench', dev: true, tile: { text: 'Fix a broken installer' },
  activity: { module: 'msix' }, room: installerRoom,
});

const CHECK_IC = { ok: 'check', warn: 'alert', fail: 'x', info: 'info' };

async function runDiagnostics() {
  const end = await startJob('/api/diagnostics', {}, { kind: 'diagnostics', title: 'Installer diagnostics', fail: 'Could not run the checks', started: render });
  if (end && end.result) S.diag = end.result;
  if (S.room === 'installer') render();
}

async function runFix(check) {
  try {
    await api('/api/fix', { fix: check.fix, pid: Number(check.pid) || 0 });
    toast('Done.', 'ok');
    if (check.fix === 'kill') runDiagnostics();
  } catch (e) {
    errToast(e, 'Could not apply the fix');
  }
}

async function inspectPkg() {
  S.install = null;
  try {
    S.pkg = await api('/api/msix/inspect', { path: String(S.pkgPath || '').trim() });
  } catch (e) {
    S.pkg = null;
    errToast(e, 'Could not read this package');
  }
  render();
}

async function installPkg(desktop, startMenu) {
  const end = await startJob('/api/msix/install', { path: S.pkgPath, desktop, startMenu }, {
    kind: 'msix-install', title: 'Installing a package', fail: 'Could not install this package', started: render,
  });
  if (end && end.done && end.result) {
    S.install = end.result;
    toast('Installed ' + esc(S.pkg && S.pkg.displayName), 'ok');
  }
  if (S.room === 'installer') render();
}

function installerRoom() {
  const busy = isBusy('diagnostics'), installing = isBusy('msix-install');
  header(titleOf('installer'), 'Diagnose MSIX / AppX installers that hang, and install packages directly by extracting them.');
  const checks = S.diag || [];
  let left = '<div class="card"><h2>Installer hang checks</h2><button class="btn' + (S.diag ? '' : ' primary') + '" id="diagRun"' + (busy ? ' disabled' : '') + '>' +
    (busy ? 'Checking…' : S.diag ? 'Check again' : 'Run checks') + '</button><p class="muted fine">Virtualization, Developer Mode, deployment services, pending restarts and stuck installer processes.</p>';
  left += S.diag ? checks.map((c, i) => '<div class="diagRow st-' + esc(c.status) + '">' + icon(CHECK_IC[c.status] || 'info') + '<div class="spMain"><b>' + esc(c.title) + '</b><div class="muted fine">' + esc(c.detail) + '</div></div>' +
    (c.fix ? '<button class="btn sm" data-fix="' + i + '">' + esc(c.fixLabel || 'Fix') + '</button>' : '') + '</div>').join('')
    : '<p>Run the checks to see what could be stopping an installer.</p>';
  left += '</div>';
  let right = '<div class="card"><h2>Direct extract &amp; install</h2><p class="muted fine">Unpacks an .msix / .appx (or the right package from a bundle) into %LOCALAPPDATA%\\Programs\\&lt;App&gt; and creates shortcuts.</p>' +
    '<div class="spBox"><input id="pkgPath" class="input mono" placeholder="C:\\Users\\you\\Downloads\\App.msix" aria-label="Package path" value="' + esc(S.pkgPath) + '">' +
    '<button class="btn" id="pkgBrowse">Browse</button><button class="btn" id="pkgInspect">Inspect</button></div>';
  const p = S.pkg;
  if (p) {
    const fact = (k, v) => '<div class="fact"><span class="muted">' + k + '</span><span>' + v + '</span></div>';
    right += fact('App', esc(p.displayName) + ' ' + esc(p.version)) + fact('Publisher', esc(p.publisher || '—')) +
      fact('Package', esc(p.name) + ' · ' + esc(p.arch || 'neutral') + (p.bundle ? ' · from bundle: ' + esc(p.inner) : '')) +
      fact('Launches', (p.executables || []).length ? p.executables.map(esc).join('<br>') : '—') + fact('Install to', '<span class="mono">' + esc(p.installDir) + '</span>') +
      (p.warnings || []).map((w) => '<div class="banner warn">' + icon('alert') + '<span>' + esc(w) + '</span></div>').join('') +
      '<label class="check"><input type="checkbox" id="pkgStart" checked><span>Start Menu shortcut</span></label><label class="check"><input type="checkbox" id="pkgDesk" checked><span>Desktop shortcut</span></label>' +
      '<button class="btn primary" id="pkgInstall"' + (installing ? ' disabled' : '') + '>' + (installing ? 'Installing…' : 'Extract &amp; install') + '</button>';
  }
  if (S.install) {
    right += '<div class="banner ok">' + icon('check') + '<span>Installed ' + esc(S.install.info && S.install.info.displayName) + ' → <button class="link" data-reveal="' + esc(S.install.dir) + '">' + esc(S.install.dir) + '</button></span></div>';
  }
  right += '</div>';
  $('view').innerHTML = '<div class="twoCol">' + left + right + '</div>';
  onView('input', (ev) => { if (ev.target.id === 'pkgPath') S.pkgPath = ev.target.value; });
  onView('click', (ev) => {
    const el = ev.target instanceof Element && ev.target.closest('[data-fix],button');
    if (!el) return;
    if (el.hasAttribute('data-fix')) {
      const c = (S.diag || [])[Number(el.getAttribute('data-fix'))];
      if (!c) return;
      if (c.fix !== 'kill') { runFix(c); return; }
      const sheet = modal('<div class="sheetHead"><h2>End process ' + esc(c.pid) + '?</h2></div><div class="sheetFoot"><button class="btn" id="killNo">Cancel</button><button class="btn danger" id="killYes">End process</button></div>', 'sm');
      sheet.querySelector('#killNo').addEventListener('click', closeModal);
      sheet.querySelector('#killYes').addEventListener('click', () => { closeModal(); runFix(c); });
      return;
    }
    if (el.id === 'diagRun') runDiagnostics();
    else if (el.id === 'pkgInspect') inspectPkg();
    else if (el.id === 'pkgInstall') installPkg($('pkgDesk').checked, $('pkgStart').checked);
    else if (el.id === 'pkgBrowse') {
      api('/api/pick', { kind: 'msix', title: 'Choose an .msix / .appx package' }).then((r) => { if (r && r.path) { S.pkgPath = r.path; inspectPkg(); } }, failed('File picker unavailable'));
    }
  });
}

// ----------------------------------------------------------------- start ----

// The last line of the last script: every record is registered by now.
boot();
