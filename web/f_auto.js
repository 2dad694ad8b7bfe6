'use strict';
// Background care: the "Runs by itself" group of Settings (the switches for
// the check-up and screenshots and for the file index, then a status line
// and "Run now" for each task), the note under Home's check-up card, the
// check-up page's line, and the Library's banner while the index builds.
// Reads "/api/auto/status", switches through "/api/auto/settings" and runs a
// task through "/api/auto/run"; extends the drawings of Home, Settings, the
// check-up and the Library. No hooks.
feature({ id: 'auto', title: 'Background care', icon: 'clock' });

const AUTO_TTL_MS = 60000;
const AUTO_TASKS = [['checkup', 'Check-up'], ['screenshots', 'Screenshots'], ['index', 'File index']];
const AUTO_STATUS = '/api/auto/status';

// The status, kept 60 s unless fresh is asked; null when it cannot be read,
// and then none is held.
function autoStatus(fresh) {
  return cachedGet(AUTO_STATUS, fresh ? 0 : AUTO_TTL_MS).catch(() => {
    dropGet(AUTO_STATUS);
    return null;
  });
}

// "just now", "5 minutes ago", "3 hours ago", else the shared relative date.
function autoSince(t) {
  const ms = Date.now() - timeOf(t);
  if (!Number.isFinite(ms) || ms < 120000) return 'just now';
  if (ms < 3600000) {
    const n = Math.floor(ms / 60000);
    return plural(n, 'minute', 'minutes') + ' ago';
  }
  if (ms < 86400000) {
    const n = Math.floor(ms / 3600000);
    return plural(n, 'hour', 'hours') + ' ago';
  }
  return ago(t);
}

function autoNext(t) {
  const ms = t ? timeOf(t) - Date.now() : NaN;
  if (!Number.isFinite(ms) || ms < 60000) return 'next when the PC is idle';
  if (ms < 3600000) return 'next in about ' + Math.round(ms / 60000) + ' minutes';
  if (ms < 86400000) {
    const n = Math.round(ms / 3600000);
    return 'next in about ' + plural(n, 'hour', 'hours');
  }
  return 'next on ' + new Date(timeOf(t)).toLocaleDateString('en-GB', { weekday: 'short', day: 'numeric', month: 'short' });
}

function autoSwitchOn(id, st) {
  return id === 'index' ? st.autoIndex !== false : st.autoChecks !== false;
}

// One task's line: what it is doing, then why it waits or when it runs next.
function autoLine(id, view, st) {
  const v = view || {};
  if (v.running) return 'running now';
  const head = v.last ? 'last run ' + autoSince(v.last) : 'not run yet';
  let tail;
  if (!autoSwitchOn(id, st)) tail = 'not run by itself (turned off)';
  else if (v.skipped) tail = v.skipped;
  else tail = autoNext(v.next);
  return head + ' · ' + tail;
}

function autoRows(st) {
  return syTog('syAutoChecks', 'Check-up and screenshots', 'Check-up, screenshots and the disk forecast run on their own when your PC is idle. Nothing is removed without you.', st.autoChecks !== false) +
    syTog('syAutoIndex', 'File index', 'The file index behind Library and Search files is built and refreshed by itself.', st.autoIndex !== false) +
    AUTO_TASKS.map(([id, label]) => syRow(label, '<span data-auto-line="' + id + '">…</span>',
      '<button class="btn sm" data-auto-run="' + id + '">Run now</button>')).join('');
}

async function autoLines(fresh) {
  const data = await autoStatus(fresh);
  const st = (S.state && S.state.settings) || {};
  for (const [id] of AUTO_TASKS) {
    const el = document.querySelector('[data-auto-line="' + id + '"]');
    if (!el) continue;
    el.textContent = data && data.tasks ? autoLine(id, data.tasks[id], st) : 'Status is not available right now.';
  }
}

async function autoSwitched() {
  const checks = $('syAutoChecks');
  const index = $('syAutoIndex');
  const st = (S.state && S.state.settings) || {};
  try {
    const r = await api('/api/auto/settings', { autoChecks: checks.checked, autoIndex: index.checked });
    // Save sends the page's copy of the settings: it must carry the change.
    if (S.state && S.state.settings) Object.assign(S.state.settings, { autoChecks: !!r.autoChecks, autoIndex: !!r.autoIndex });
  } catch (e) {
    checks.checked = st.autoChecks !== false;
    index.checked = st.autoIndex !== false;
    errToast(e, 'Could not change what runs by itself');
    return;
  }
  await refreshState();
  autoLines(true);
}

async function autoRunNow(btn) {
  const id = btn.dataset.autoRun;
  btn.disabled = true;
  const end = startJob('/api/auto/run', { task: id }, {
    fail: 'Could not start it',
    answered: (r) => { if (r.running) toast('That is already running.'); },
    started: () => autoLines(true),
  });
  const done = await end;
  btn.disabled = false;
  if (!done) return;
  autoLines(true);
  // The server notes the end on its next look at the job, within 2 s.
  setTimeout(() => autoLines(true), 2500);
}

function addAutoGroup() {
  if ($('syAutoChecks')) return;
  const st = (S.state && S.state.settings) || {};
  let host = $('autoSlot');
  if (!host) {
    // A layout without the slot: a card of its own after the right-hand
    // column's first card.
    const cards = document.querySelectorAll('#view .syCard');
    const after = cards[1] || cards[0];
    if (!after) return;
    after.insertAdjacentHTML('afterend', syCard('Runs by itself', '<div id="autoSlot"></div>'));
    host = $('autoSlot');
  }
  host.innerHTML = autoRows(st);
  $('syAutoChecks').addEventListener('change', autoSwitched);
  $('syAutoIndex').addEventListener('change', autoSwitched);
  host.addEventListener('click', (ev) => {
    const b = ev.target instanceof Element && ev.target.closest('[data-auto-run]');
    if (b && !b.disabled) autoRunNow(b);
  });
  autoLines(true);
}

// The Settings room is assigned after this script.
extendRoom('settings', addAutoGroup);

// ------------------------------------------------ Home's check-up note ----

// again: the second look after the drawing, which asks nothing new.
async function autoHomeNote(again) {
  const st = (S.state && S.state.settings) || {};
  if (S.room !== 'home' || st.autoChecks === false || $('autoNote')) return;
  const held = heldGet(AUTO_STATUS);
  if (again && !held) return;
  const data = again ? held : await autoStatus(false);
  // After the card's slot, which the check-up card redraws in place.
  const slot = $('ckSlot');
  if (S.room !== 'home' || !slot || $('autoNote')) return;
  const last = data && data.tasks && data.tasks.checkup && data.tasks.checkup.last;
  slot.insertAdjacentHTML('afterend', '<p class="muted autoNote" id="autoNote">Runs by itself when your PC is idle · ' +
    esc(last ? 'last checked ' + autoSince(last) : 'not run yet') + '</p>');
}

extendRoom('home', () => {
  autoHomeNote();
  // The check-up card may be drawn again once its result has loaded.
  setTimeout(() => autoHomeNote(true), 500);
});

// ------------------------------------------- the check-up page's line ----

// Under the score, after the skipped note: when the care loop last ran the
// check-up by itself.
async function autoCheckupLine() {
  const st = (S.state && S.state.settings) || {};
  if (S.room !== 'checkup' || st.autoChecks === false) return;
  const data = await autoStatus(false);
  const sum = document.querySelector('.chkScore .chkSum');
  if (!data || S.room !== 'checkup' || !sum || sum.querySelector('.autoLine')) return;
  const last = data.tasks && data.tasks.checkup && data.tasks.checkup.last;
  sum.insertAdjacentHTML('beforeend', '<p class="muted autoNote autoLine">Runs by itself when your PC is idle · ' +
    esc(last ? 'last checked ' + autoSince(last) : 'not run yet') + '</p>');
}

extendRoom('checkup', autoCheckupLine);

// ---------------------------------- the Library while the index builds ----

const autoLib = { timer: null, doneAt: 0 };

function autoLibStop() {
  clearInterval(autoLib.timer);
  autoLib.timer = null;
  const b = $('autoLibBanner');
  if (b) b.remove();
}

// Every 5 s: once the Library answers, the banner goes and the page is drawn
// again; it also goes when the page is left or the index task stops.
async function autoLibPoll() {
  if (S.room !== 'library') return autoLibStop();
  let reply = null;
  try { reply = await api('/api/library?cat=image'); } catch (_) { return; }
  if (S.room !== 'library') return autoLibStop();
  if (reply && reply.ready) {
    autoLibStop();
    autoLib.doneAt = Date.now();
    render();
    return;
  }
  const data = await autoStatus(true);
  if (!(data && data.tasks && data.tasks.index && data.tasks.index.running)) autoLibStop();
}

async function autoLibBanner() {
  const st = (S.state && S.state.settings) || {};
  if (S.room !== 'library' || st.autoIndex === false) return autoLibStop();
  // The page was just drawn again because the index is ready.
  if (Date.now() - autoLib.doneAt < 30000) return;
  const data = await autoStatus(true);
  const running = data && data.tasks && data.tasks.index && data.tasks.index.running;
  if (S.room !== 'library' || !running) return autoLibStop();
  if (!$('autoLibBanner')) {
    $('view').insertAdjacentHTML('afterbegin', '<div class="card autoLibBanner" id="autoLibBanner">' +
      'The index is being built in the background — this page fills in by itself</div>');
  }
  if (!autoLib.timer) autoLib.timer = setInterval(autoLibPoll, 5000);
}

extendRoom('library', autoLibBanner);
