'use strict';
// Move folders: the user's folders, big app-data folders and Steam games
// with their size and place, a target drive or Steam library for each, and
// the move or the move back as an action job. The room only proposes: the
// server repeats every check before a file is touched. Reads the "relocate"
// report and moves through "/api/action". No hooks.
feature({
  id: 'move', title: 'Move folders', icon: 'foldermove', nav: { after: ['cloud', 'apps'] },
  tile: { status: mvTile }, activity: { module: 'relocate' },
  actions: {
    move: { label: 'Move', icon: 'folder', style: 'primary' },
    'move-back': { label: 'Move back', icon: 'folder', style: 'plain' },
  },
  room: mvRoom,
});

// The launcher's line names the first drive the folders could go to.
function mvTile() {
  const d = ((S.state && S.state.drives) || []).find((x) => !x.system && x.type !== 'network');
  return d ? 'Move Documents, Downloads to ' + String(d.root).replace(/[\\/]+$/, '') : 'Move folders to another drive';
}

// scanning: a scan of the room's is on its way; choice: item id -> the
// chosen target root, kept while the page lives.
const mvS = { scanning: false, choice: new Map() };
// The spare room a target must have beyond the item's size, as the server
// asks.
const MV_MARGIN = 1073741824;

const mvNoSlash = (root) => String(root || '').replace(/\\+$/, '');
const mvMeta = (it, key) => (it && it.meta && it.meta[key]) || '';
const mvReport = () => S.reports.relocate;
const mvUsable = (r) => !!r && !r.empty && Array.isArray(r.items);

function mvRoom() {
  header('Move to another drive',
    'Keep Documents, Downloads and your other folders on a bigger drive. File Explorer and your apps find them in the new place automatically.',
    '<button class="btn" data-mv="refresh">' + icon('refresh') + 'Refresh</button>');
  onView('click', mvClick);
  onView('change', mvChange);
  const r = mvReport();
  if (!mvUsable(r) || !(r.items.length || (r.protected || []).length)) {
    if (!mvS.scanning && !isBusy('scan:relocate')) {
      mvScan();
      return;
    }
  }
  mvRender();
}

async function mvScan() {
  if (mvS.scanning) return;
  mvS.scanning = true;
  mvRender();
  try {
    await scanModule('relocate', false);
  } finally {
    mvS.scanning = false;
    mvRender();
  }
}

// The targets an item may go to: other Steam libraries for a game, else
// every fixed drive but the item's own.
function mvTargetsFor(it, targets) {
  if (mvMeta(it, 'kind') === 'steam') {
    const own = mvMeta(it, 'library');
    return mvMeta(it, 'libraries').split('|').filter((lib) => lib && lib !== own).map((lib) => {
      let best = null;
      for (const t of targets) {
        const root = String(t.root || '');
        if (lib.toLowerCase().startsWith(root.toLowerCase()) && (!best || root.length > String(best.root).length)) best = t;
      }
      return { root: lib, label: 'Steam library', free: best ? Number(best.free) || 0 : 0 };
    });
  }
  const drive = mvMeta(it, 'drive');
  return targets.filter((t) => t.root !== drive);
}

// The targets with room for the item, most free space first.
function mvFitting(it, targets) {
  const size = Number(it.size) || 0;
  const back = (it.actions || []).includes('move-back');
  const home = mvMeta(it, 'default').toLowerCase();
  return mvTargetsFor(it, targets)
    .filter((t) => Number(t.free) > size + MV_MARGIN)
    .filter((t) => !back || !home.startsWith(String(t.root).toLowerCase()))
    .sort((a, b) => Number(b.free) - Number(a.free));
}

// The item's chosen target: the earlier choice while it still fits.
function mvChosen(it, fitting) {
  const earlier = mvS.choice.get(it.id);
  const keep = fitting.find((t) => t.root === earlier);
  const pick = keep || fitting[0] || null;
  if (pick) mvS.choice.set(it.id, pick.root);
  return pick;
}

function mvIcon(it) {
  if (it.category !== 'app') return icon('folder');
  return icon(mvMeta(it, 'kind') === 'steam' ? 'play' : 'brain');
}

function mvRunning(it) {
  const who = mvMeta(it, 'running');
  return who ? ' <span class="tag warn" title="Close it before moving">' + esc(who + ' is running') + '</span>' : '';
}

function mvControls(it, targets) {
  const acts = it.actions || [];
  let h = '';
  if (acts.includes('move')) {
    const all = mvTargetsFor(it, targets);
    const fitting = mvFitting(it, targets);
    const pick = mvChosen(it, fitting);
    if (pick) {
      if (fitting.length > 1) {
        h += '<select class="mvPick" data-mvpick="' + esc(it.id) + '" aria-label="Move ' + esc(it.title) + ' to">' +
          fitting.map((t) => '<option value="' + esc(t.root) + '"' + (t.root === pick.root ? ' selected' : '') + '>' +
            esc(mvNoSlash(t.root) + (t.label ? ' ' + t.label : '') + ' · ' + fmtB(t.free) + ' free') + '</option>').join('') +
          '</select>';
      }
      h += '<button class="btn primary sm" data-mv="move" data-id="' + esc(it.id) + '">' + icon('foldermove') + esc('Move to ' + mvNoSlash(pick.root)) + '</button>';
    } else if (all.length) {
      h += '<span class="muted fine">' + esc('No other drive has ' + fmtB((Number(it.size) || 0) + MV_MARGIN) + ' free') + '</span>';
    } else {
      h += '<span class="muted fine">No other built-in drive found</span>';
    }
  }
  if (acts.includes('move-back')) {
    h += '<button class="btn sm" data-mv="move-back" data-id="' + esc(it.id) + '">' + icon('undo') + 'Move back</button>';
  }
  return h;
}

function mvRow(it, targets) {
  const files = Number(it.files) || 0;
  const drive = mvNoSlash(mvMeta(it, 'drive'));
  return '<div class="mvRow" data-mvrow="' + esc(it.id) + '">' +
    '<span class="mvIc">' + mvIcon(it) + '</span>' +
    '<div class="mvMain"><b>' + esc(it.title) + '</b>' + mvRunning(it) +
    '<div class="mvWhere">' + (drive ? '<span class="tag">' + esc(drive) + '</span> ' : '') + midPath(it.path) +
    (files > 0 ? ' <span class="muted fine">' + esc(plural(files, 'file', 'files')) + '</span>' : '') + '</div>' +
    (it.note ? '<p class="muted fine">' + esc(it.note) + '</p>' : '') + '</div>' +
    '<b class="mvSize">' + fmtB(it.size) + '</b>' +
    '<div class="mvCtl">' + mvControls(it, targets) + '</div></div>';
}

function mvProtectedRow(it) {
  return '<div class="mvRow prot"><span class="mvIc">' + icon('lock') + '</span>' +
    '<div class="mvMain"><b>' + esc(it.title) + '</b>' + mvRunning(it) +
    (it.note ? '<p class="muted fine">' + esc(it.note) + '</p>' : '') + '</div>' +
    '<b class="mvSize">' + fmtB(it.size) + '</b></div>';
}

function mvSummary(items) {
  const sys = ((S.state && S.state.drives) || []).find((d) => d.system);
  if (!sys) return '';
  const total = items.filter((it) => mvMeta(it, 'drive') === sys.root).reduce((a, it) => a + (Number(it.size) || 0), 0);
  if (!(total > 0)) return '';
  return '<div class="card mvSum"><p><b>' + fmtB(total) + '</b> ' + esc('of your folders are on ' + mvNoSlash(sys.root) + ', which has ') +
    '<b>' + fmtB(sys.free) + '</b> free.</p><p class="muted">Moving a folder copies every file to the new drive, checks each copy, tells Windows the new place, and only then removes the old copies. If anything goes wrong, the folder stays where it is.</p></div>';
}

function mvAlso() {
  return '<h3 class="secT">Also worth changing</h3><div class="card mvAlso">' +
    '<div class="mvTip"><b>Where new content is saved</b><p class="muted">Tell Windows to put new apps, documents, music, photos and videos on another drive.</p>' +
    '<button class="btn sm" data-mvopen="savelocations">' + icon('external') + 'Open Windows settings</button></div>' +
    '<div class="mvTip"><b>Docker Desktop and WSL</b><p class="muted">Docker Desktop moves its data with the “Disk image location” setting (Settings › Resources › Advanced). A WSL distribution moves with wsl --export, then wsl --unregister and wsl --import on the new drive. Both are too delicate for Velmarind to do for you.</p></div>' +
    '<div class="mvTip"><b>Microsoft Store apps and games</b><p class="muted">Many Store apps have a Move button in Installed apps. Steam and Epic games move from each launcher’s own storage settings.</p>' +
    '<button class="btn sm" data-mvopen="appsfeatures">' + icon('external') + 'Open Installed apps</button></div></div>';
}

function mvRender() {
  if (S.room !== 'move') return;
  const r = mvReport();
  if (!mvUsable(r) || !(r.items.length || (r.protected || []).length)) {
    $('view').innerHTML = mvS.scanning || isBusy('scan:relocate')
      ? '<div class="card empty"><p class="muted">Measuring your folders…</p></div>'
      : '<div class="card empty"><p>Couldn’t list your folders.</p><button class="btn primary" data-mv="refresh">Try again</button></div>';
    return;
  }
  const targets = (r.extra && r.extra.targets) || [];
  const items = r.items || [];
  const folders = items.filter((it) => it.category !== 'app');
  const apps = items.filter((it) => it.category === 'app');
  let h = mvSummary(items);
  h += '<h3 class="secT">Your folders</h3><div class="card mvList">' +
    (folders.length ? folders.map((it) => mvRow(it, targets)).join('') : '<p class="muted">No folders to move.</p>') + '</div>';
  if (apps.length) {
    h += '<h3 class="secT">Apps and games</h3><p class="muted">Big app folders that work from another drive once the app is told. Close the app first; every file is copied and checked before the old copy is removed.</p>' +
      '<div class="card mvList">' + apps.map((it) => mvRow(it, targets)).join('') + '</div>';
  }
  if ((r.protected || []).length) {
    h += '<h3 class="secT">Not moved here</h3><div class="card mvList">' + r.protected.map(mvProtectedRow).join('') + '</div>';
  }
  h += mvAlso();
  $('view').innerHTML = h;
  fitMiddles($('view'));
}

function mvItem(id) {
  const r = mvReport();
  return ((r && r.items) || []).find((it) => it.id === id);
}

function mvClick(ev) {
  const t = ev.target instanceof Element ? ev.target : null;
  if (!t) return;
  const open = t.closest('[data-mvopen]');
  if (open) {
    api('/api/move/open', { what: open.getAttribute('data-mvopen') }).catch(failed('Could not open Windows settings'));
    return;
  }
  const b = t.closest('[data-mv]');
  if (!b) return;
  const what = b.getAttribute('data-mv');
  if (what === 'refresh') {
    mvScan();
    return;
  }
  const it = mvItem(b.getAttribute('data-id'));
  if (it) mvConfirm(it, what);
}

function mvChange(ev) {
  const t = ev.target;
  if (!(t instanceof HTMLSelectElement) || t.dataset.mvpick === undefined) return;
  mvS.choice.set(t.dataset.mvpick, t.value);
  mvRender();
}

// Where the item lands on target (empty for a move back).
function mvDest(it, target) {
  if (!target) return mvMeta(it, 'default');
  const root = mvNoSlash(target);
  if (mvMeta(it, 'kind') === 'steam') return root + '\\steamapps\\common\\' + String(it.path || '').split('\\').pop();
  if (it.category === 'app') return root + '\\' + (mvMeta(it, 'sub') || it.title);
  const home = String((S.state && S.state.home) || '').split('\\').filter(Boolean).pop() || 'you';
  return root + '\\Users\\' + home + '\\' + it.title;
}

function mvConfirm(it, action) {
  const back = action === 'move-back';
  const target = back ? '' : mvS.choice.get(it.id) || '';
  if (!back && !target) return;
  const files = Number(it.files) || 0;
  const heading = back ? 'Move ' + it.title + ' back?' : 'Move ' + it.title + ' to ' + mvNoSlash(target) + '?';
  const told = it.category === 'app'
    ? 'Then the app is told the new place (its own setting), so it starts using it.'
    : 'Then Windows is told the new place, so File Explorer and your apps use it.';
  const last = 'Only then are the old copies removed' + (back ? '' : ', freeing about ' + fmtB(it.size) + ' on ' + mvNoSlash(mvMeta(it, 'drive'))) + '.';
  const notice = 'Close files from ' + it.title + ' in other apps first. Large folders can take a while; you can keep using your PC.' +
    (back ? '' : ' Choose a drive that stays connected — not a USB drive you unplug.');
  const sheet = modal('<div class="sheetHead"><h2>' + esc(heading) + '</h2><p class="muted">' +
    esc(fmtB(it.size) + (files > 0 ? ' · ' + plural(files, 'file', 'files') : '')) + '</p></div>' +
    '<div class="sheetBody"><div class="label">From</div><div class="mono pline">' + esc(it.path) + '</div>' +
    '<div class="label">To</div><div class="mono pline">' + esc(mvDest(it, target)) + '</div>' +
    '<ol class="points"><li>Every file is copied and checked first.</li><li>' + esc(told) + '</li><li>' + esc(last) + '</li></ol>' +
    '<p class="note">' + esc(notice) + '</p></div>' +
    '<div class="sheetFoot"><button class="btn" id="mvCancel">Cancel</button><button class="btn primary" id="mvOk">' + (back ? 'Move back' : 'Move') + '</button></div>');
  sheet.querySelector('#mvCancel').addEventListener('click', closeModal);
  sheet.querySelector('#mvOk').addEventListener('click', () => {
    closeModal();
    mvRun(it, action, target);
  });
}

async function mvRun(it, action, target) {
  const end = await startJob('/api/action', {
    module: 'relocate', action, ids: [it.id], mode: 'permanent', options: action === 'move' ? { target } : {},
  }, { kind: 'action:relocate:' + action, title: actionOf(action).label + ' ' + it.title, fail: 'Could not start the move', started: mvRender });
  if (!end || !end.view) return;
  showResult(end.result, end.view);
  await refreshState();
  await mvScan();
}
