'use strict';
// App updates: the installed apps Windows' package manager (winget) has a
// newer version of, and updating the ones the user ticks, one after another
// in one job. Reads "/api/updates/list" and runs "/api/updates/run". No
// hooks.
feature({
  id: 'updates', title: 'App updates', icon: 'download', nav: { after: ['startup', 'System'] },
  tile: { text: 'Check installed apps for updates' }, room: updatesRoom,
});

// The room's state for the page's life: the last listing (null until the
// first answer), whether one loads, the ticked ids, whether an update runs.
const UP = { listing: null, loading: false, sel: new Set(), running: false, count: 0 };

const UP_FAILED = 'Couldn\'t check for updates';

async function loadUpdates(refresh) {
  if (UP.loading) return;
  UP.loading = true;
  drawUpdates();
  try {
    UP.listing = await api('/api/updates/list' + (refresh ? '?refresh=1' : ''));
  } catch (e) {
    UP.listing = { available: true, message: UP_FAILED + ': ' + (e.message || String(e)), packages: [] };
  } finally {
    UP.loading = false;
  }
  const listed = new Set(upPackages().map((p) => p.id));
  for (const id of [...UP.sel]) if (!listed.has(id)) UP.sel.delete(id);
  drawUpdates();
}

const upPackages = () => (UP.listing && Array.isArray(UP.listing.packages) ? UP.listing.packages : []);

function upEmpty(title, text) {
  return '<div class="card empty"><div class="hero">' + icon('download') + '</div><h2>' + title + '</h2><p class="muted">' + esc(text) + '</p></div>';
}

function upRow(p) {
  const initial = esc(String(p.name || '?').charAt(0).toUpperCase());
  return '<div class="upRow"><input type="checkbox" class="cb" data-upsel="' + esc(p.id) + '" aria-label="Select ' + esc(p.name) + '"' +
    (UP.sel.has(p.id) ? ' checked' : '') + (UP.running ? ' disabled' : '') + '>' +
    '<span class="upBadge" style="background:hsl(' + hashHue(p.id) + ' 50% 40%)" aria-hidden="true">' + initial + '</span>' +
    '<div class="upMain"><b>' + esc(p.name) + '</b><small class="muted mono">' + esc(p.id) + '</small></div>' +
    '<div class="upVer"><span class="muted">' + esc(p.version) + '</span> → <b>' + esc(p.available) + '</b></div>' +
    '<div class="upTags">' + (p.pinned ? '<span class="tag upPinned" title="Winget updates this app only when you ask for it by name">Pinned</span>' : '') +
    '<span class="tag upSource">' + esc(p.source || 'winget') + '</span></div>' +
    '<button class="btn sm" data-upone="' + esc(p.id) + '"' + (UP.running ? ' disabled' : '') + '>Update</button></div>';
}

// What the bar's button says while a run goes on: from the job's counts
// (until the first poll answers, the number of apps asked for).
function upProgress() {
  const v = [...S.jobs.values()].find((j) => j && j.kind === 'updates' && j.state === 'running');
  const total = Math.max(1, Number(v && v.totalItems) || UP.count);
  const done = Math.min(total, (Number(v && v.doneItems) || 0) + 1);
  return 'Updating ' + done + ' of ' + total + '…';
}

function upBar() {
  const n = UP.sel.size;
  return '<div class="actionBar upBar"><div class="abSum">' + (n ? '<span><b>' + fmtN(n) + '</b> selected</span>' : '<span class="muted">Tick apps to update them</span>') +
    '</div><div class="abBtns"><button class="btn primary" id="upRun"' + (n && !UP.running ? '' : ' disabled') + '>' +
    (UP.running ? upProgress() : 'Update selected (' + fmtN(n) + ')') + '</button></div></div>';
}

function updatesView() {
  const l = UP.listing;
  if (!l) return upEmpty('Checking for updates…', 'This can take up to half a minute.');
  if (l.available === false) return upEmpty('Updates aren’t available on this PC', l.message);
  const list = upPackages();
  if (!list.length && l.message) return upEmpty('Couldn’t check for updates', String(l.message).replace(/^Couldn't check for updates:\s*/, ''));
  if (!list.length) return upEmpty('Everything is up to date', 'No app has a newer version right now. Press Refresh to check again.');
  const all = list.every((p) => UP.sel.has(p.id));
  return '<div class="card upSummary"><div><b>' + plural(list.length, 'update', 'updates') + ' available' + '</b>' +
    '<p class="muted">Tick the apps you want, then press Update selected. Nothing changes until you do.</p></div>' +
    '<button class="btn sm" id="upAll"' + (UP.running ? ' disabled' : '') + '>' + (all ? 'Clear selection' : 'Select all') + '</button></div>' +
    '<div class="card">' + list.map(upRow).join('') + '</div>' +
    '<p class="muted fine">Some apps show their own installer window or ask for permission.</p>' + upBar();
}

function drawUpdates() {
  if (S.room !== 'updates') return;
  header(titleOf('updates'), 'Keep your apps up to date with Microsoft\'s official Windows Package Manager. Updates download from each app\'s publisher.',
    '<button class="btn" id="upRefresh"' + (UP.loading || UP.running ? ' disabled' : '') + '>' + icon('refresh') + '<span>' +
    (UP.loading ? 'Checking…' : 'Refresh') + '</span></button>');
  $('view').innerHTML = updatesView();
  onView('change', (ev) => {
    const t = ev.target;
    if (!(t instanceof HTMLInputElement) || t.dataset.upsel === undefined) return;
    if (t.checked) UP.sel.add(t.dataset.upsel); else UP.sel.delete(t.dataset.upsel);
    drawUpdates();
  });
  onView('click', (ev) => {
    const b = ev.target instanceof Element && ev.target.closest('button');
    if (!b || b.disabled) return;
    if (b.id === 'upRefresh') loadUpdates(true);
    else if (b.id === 'upRun') runUpdates([...UP.sel]);
    else if (b.dataset.upone !== undefined) runUpdates([b.dataset.upone]);
    else if (b.id === 'upAll') {
      const list = upPackages();
      if (list.every((p) => UP.sel.has(p.id))) UP.sel.clear();
      else for (const p of list) UP.sel.add(p.id);
      drawUpdates();
    }
  });
}

function upFailures(failed) {
  const names = new Map(upPackages().map((p) => [p.id, p.name]));
  const title = plural(failed.length, 'app', 'apps') + ' didn’t update';
  const sheet = modal('<div class="sheetHead"><h2>' + title + '</h2><p class="muted">The other apps were updated. You can try again, or update these from their own websites.</p></div>' +
    '<div class="sheetBody">' + failed.map((f) => '<div class="upFail"><b>' + esc(names.get(f.id) || f.id) + '</b><span class="muted">' + esc(f.error) + '</span></div>').join('') +
    '</div><div class="sheetFoot"><button class="btn primary" id="upFailOk">OK</button></div>', 'sm');
  sheet.querySelector('#upFailOk').addEventListener('click', closeModal);
}

async function runUpdates(ids) {
  if (UP.running || !ids.length) return;
  UP.running = true;
  UP.count = new Set(ids).size;
  // The bar follows the job's counts between the dock's polls.
  const timer = setInterval(() => {
    const b = document.getElementById('upRun');
    if (b && S.room === 'updates') b.textContent = upProgress();
  }, 300);
  const end = await startJob('/api/updates/run', { ids }, { kind: 'updates', title: 'Updating apps', fail: 'Could not start the update', started: drawUpdates });
  clearInterval(timer);
  UP.running = false;
  if (!end) {
    drawUpdates();
    return;
  }
  const res = end.result || {};
  const done = Array.isArray(res.done) ? res.done : [];
  const failed = Array.isArray(res.failed) ? res.failed : [];
  for (const id of done) UP.sel.delete(id);
  if (done.length) toast('Updated ' + plural(done.length, 'app', 'apps'), 'ok');
  if (failed.length) upFailures(failed);
  await loadUpdates(true);
}

function updatesRoom() {
  drawUpdates();
  if (!UP.listing) loadUpdates(false);
}
