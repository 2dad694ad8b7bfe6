'use strict';
// The undo centre: the clean-ups held for undo, at the top of Activity, each
// with its Restore and Free now; and in Settings the switch that decides
// whether removed files are held at all. Reads "/api/undo", restores and
// purges as jobs ("/api/undo/restore", "/api/undo/purge") and saves the
// switch through "/api/undo/settings"; extends the drawings of Activity and
// Settings. No hooks.
feature({ id: 'undo', title: 'Undo', icon: 'undo', activity: true });

const UNDO_DAY_MS = 86400000;

// When a held clean-up goes for good, as its row says it: a started day
// counts as a whole one.
function undoLeft(expires, now) {
  const t = timeOf(expires);
  const at = now === undefined ? Date.now() : now;
  if (!Number.isFinite(t) || t <= at) return 'being removed';
  const days = Math.ceil((t - at) / UNDO_DAY_MS);
  return days === 1 ? 'removed tomorrow' : 'removed in ' + days + ' days';
}

function undoRow(b) {
  const facts = [plural((b.items || []).length, 'item', 'items'), fmtB(b.size), ago(b.time), undoLeft(b.expires)];
  return '<div class="undoRow"><div class="undoMain"><b>' + esc(b.title) + '</b><small class="muted">' + facts.map(esc).join(' · ') + '</small></div>' +
    '<div class="undoBtns"><button class="btn sm" data-undorestore="' + esc(b.id) + '">' + icon('undo') + '<span>Restore</span></button>' +
    '<button class="btn sm" data-undofree="' + esc(b.id) + '">Free now</button></div></div>';
}

function undoCard(r) {
  const days = Number(r.days) || 0;
  return '<section class="card undoCard" id="undoCard" aria-labelledby="undoHead"><div class="cardHead"><div><h2 id="undoHead">Held for undo</h2>' +
    '<p class="muted"><b>' + fmtB(r.held) + '</b> on your drives until the hold ends</p></div>' +
    '<button class="btn" data-undoall="1">Free all ' + fmtB(r.held) + ' now</button></div>' +
    '<p class="fine">Removed files stay in a hidden “Velmarind Undo” folder on the same drive' +
    (days > 0 ? ' for ' + plural(days, 'day', 'days') : ' until their hold ends') + '. Caches and temporary files are never held.</p>' +
    r.batches.map(undoRow).join('') + '</section>';
}

// Asks first in a small sheet; yes runs when the user confirms.
function undoAsk(title, text, note, confirm, style, yes) {
  const sheet = modal('<div class="sheetHead"><h2>' + title + '</h2><p class="muted">' + text + '</p></div>' +
    (note ? '<div class="sheetBody"><p class="note">' + note + '</p></div>' : '') +
    '<div class="sheetFoot"><button class="btn" id="holdNo">Cancel</button><button class="btn ' + style + '" id="holdYes">' + confirm + '</button></div>', 'sm');
  sheet.querySelector('#holdNo').addEventListener('click', closeModal);
  sheet.querySelector('#holdYes').addEventListener('click', () => {
    closeModal();
    yes();
  });
}

// Runs a restore or a purge as a job; name stands as its title when the
// result has nothing to say.
async function undoJob(route, body, how, name) {
  const end = await startJob(route, body, how);
  if (end && end.done && end.result) showResult(end.result, { ...end.view, title: name });
  if (end && S.room === 'activity') render();
}

function undoRestore(id) {
  undoAsk('Put these files back?', 'They return to the folders they were removed from.',
    'A file whose name exists again in its old place is left in the Undo folder, and the list tells you where.', 'Restore', 'primary',
    () => undoJob('/api/undo/restore', { id }, { kind: 'undo:restore', title: 'Undo: putting files back', fail: 'Could not put the files back' }, 'Restore'));
}

function undoFree(body) {
  const all = !!body.all;
  undoAsk(all ? 'Remove every held file for good?' : 'Free the space now?',
    all ? 'All held clean-ups are emptied. This cannot be undone.' : 'These files are removed for good. This cannot be undone.', '',
    all ? 'Remove all' : 'Remove for good', 'danger',
    () => undoJob('/api/undo/purge', body, { kind: 'undo:purge', title: 'Freeing held space', fail: 'Could not free the held space' }, 'Free space'));
}

// Only the newest request may draw its card: Activity can be drawn again
// while an earlier list is still on its way.
let undoSeq = 0;

async function addUndoCard() {
  const seq = ++undoSeq;
  let r;
  try {
    r = await api('/api/undo');
  } catch (e) {
    errToast(e, 'Could not read the clean-ups held for undo');
    return;
  }
  if (seq !== undoSeq || S.room !== 'activity') return;
  const old = $('undoCard');
  if (old) old.remove();
  if (!r || !Array.isArray(r.batches) || !r.batches.length) return;
  const first = $('view').querySelector('.secT');
  if (first) first.insertAdjacentHTML('beforebegin', undoCard(r));
  else $('view').insertAdjacentHTML('beforeend', undoCard(r));
  $('undoCard').addEventListener('click', (ev) => {
    const b = ev.target instanceof Element && ev.target.closest('button');
    if (!b) return;
    if (b.dataset.undorestore !== undefined) undoRestore(b.dataset.undorestore);
    else if (b.dataset.undofree !== undefined) undoFree({ id: b.dataset.undofree });
    else if (b.dataset.undoall !== undefined) undoFree({ all: true });
  });
}

// ------------------------------------------------------------ settings ----

// The days the row names: those in force when the hold is on, else those
// turning it on gives.
function undoSettingsRow() {
  const on = holdDays() > 0;
  const days = on ? holdDays() : HOLD_DEFAULT_DAYS;
  return syTog('syUndo', 'Keep removed files for ' + esc(days) + ' days (Undo)',
    'Files you remove “permanently” stay in a hidden folder on the same drive until then, so you can put them back from Activity. Caches are never kept. The Recycle Bin is unaffected.', on);
}

function addUndoRow() {
  if ($('syUndo')) return;
  let host = $('autoSlot');
  if (!host) {
    const card = [...document.querySelectorAll('#view .syCard')].find((c) => (c.querySelector('h3') || {}).textContent === 'Runs by itself');
    host = card && card.querySelector('.card');
  }
  if (!host) return;
  host.insertAdjacentHTML('afterbegin', undoSettingsRow());
  const sw = $('syUndo');
  sw.addEventListener('change', async () => {
    const on = sw.checked;
    const days = on ? HOLD_DEFAULT_DAYS : 0;
    try {
      await api('/api/undo/settings', { days });
      // Save sends the whole settings record: it must carry the new days.
      if (S.state && S.state.settings) S.state.settings.undoDays = days;
      toast(on ? 'Removed files are kept for 7 days.' : 'Removed files are not kept any more.', 'ok');
    } catch (e) {
      sw.checked = !on;
      errToast(e, 'Could not change how long removed files are kept');
    }
  });
}

// Both rooms are assigned after this script, by rooms2.js.
extendRoom('activity', () => (S.room === 'activity' ? addUndoCard() : undefined));
extendRoom('settings', addUndoRow);
