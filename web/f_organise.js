'use strict';
// Organise: pick a folder (one of the user's places or any folder) and a way
// of sorting, preview the new layout, untick single files, apply it and put
// earlier runs back. Reads "/api/organise/places" and "/api/organise/runs",
// posts "/api/organise/plan", "/api/organise/apply" and "/api/organise/undo",
// and for the local AI the AI pack's routes. No hooks.
feature({
  id: 'organise', title: 'Organise', icon: 'layers', nav: { after: ['space', 'library'] },
  room: organiseRoom,
});

// The four ways, in the order shown.
const ORG_WAYS = [
  { key: 'type', title: 'By type', line: 'PDFs, Word documents, Photos, Videos, Installers…', icon: 'file' },
  { key: 'smart', title: 'By what’s inside', line: 'Invoices and bills, Bank and finance, ID and certificates, Tickets, WhatsApp media, Screenshots…', icon: 'sparkle' },
  { key: 'date', title: 'By date', line: 'Year and month folders, using the date in photo names when there is one', icon: 'clock' },
  { key: 'source', title: 'By where it came from', line: 'Gmail, WhatsApp, IRCTC… from the note Windows keeps with downloads', icon: 'globe' },
];

// The local AI's routes are not part of this build: its status is not asked
// and counts as not installed with nothing offered.
const ORG_AI_ROUTES = false;

function orgAISwitch() {
  try {
    return localStorage.getItem('vq.org.ai') !== '0';
  } catch (_) {
    return true;
  }
}

// The room's state for the page's life.
const ORG = {
  dir: '', mode: 'smart', plan: null, places: null, runs: null,
  off: new Set(), open: new Set(), making: false, usingAI: false, error: '',
  ai: null, aiOn: orgAISwitch(), loaded: false,
};

const orgBusy = () => isBusy('organise');
const orgAIInstalled = () => !!(ORG.ai && ORG.ai.installed);
const orgAskAI = () => ORG.mode === 'smart' && orgAIInstalled() && ORG.aiOn;

function orgRedraw() {
  if (S.room === 'organise') render();
}

async function orgLoadSide() {
  const [places, runs] = await Promise.all([
    api('/api/organise/places').catch((e) => { errToast(e, 'Couldn’t list your folders'); return null; }),
    api('/api/organise/runs').catch((e) => { errToast(e, 'Couldn’t list the earlier runs'); return null; }),
  ]);
  ORG.places = (places && Array.isArray(places.places)) ? places.places : [];
  ORG.runs = (runs && Array.isArray(runs.runs)) ? runs.runs : [];
  if (!ORG.dir && ORG.places.length) {
    const dl = ORG.places.find((p) => p.name === 'Downloads');
    ORG.dir = (dl || ORG.places[0]).path;
  }
  orgRedraw();
}

async function orgLoadAI() {
  if (!ORG_AI_ROUTES) {
    ORG.ai = { installed: false };
    return;
  }
  try {
    ORG.ai = await api('/api/ai/status');
  } catch (_) {
    ORG.ai = { installed: false };
  }
  if (orgAIInstalled() && ORG.aiOn) api('/api/ai/warm', {}).catch(() => {});
  orgRedraw();
}

function orgDrop() {
  ORG.plan = null;
  ORG.off.clear();
  ORG.open.clear();
}

// ---------------------------------------------------------------- drawing ----

function orgPlaceChips() {
  const places = ORG.places || [];
  let h = places.map((p, i) => '<button class="chip orgPlace" data-orgplace="' + i + '" aria-pressed="' + (p.path === ORG.dir) + '">' +
    esc(p.name) + ' <small>' + fmtN(p.files || 0) + '</small></button>').join('');
  if (ORG.dir && !places.some((p) => p.path === ORG.dir)) {
    h += '<span class="chip orgPlace" aria-pressed="true" title="' + esc(ORG.dir) + '">' + esc(ORG.dir) + '</span>';
  }
  return h + '<button class="btn sm" id="orgPick">Choose folder…</button>';
}

function orgWays() {
  return '<div class="orgWays" role="radiogroup" aria-label="Sort by">' + ORG_WAYS.map((w) =>
    '<label class="radioCard orgWay"><input type="radio" name="orgMode" value="' + w.key + '"' + (ORG.mode === w.key ? ' checked' : '') + '>' +
    icon(w.icon) + '<span><b>' + w.title + '</b><small>' + w.line + '</small></span></label>').join('') + '</div>';
}

function orgAIStrip() {
  const a = ORG.ai;
  if (ORG.mode !== 'smart' || !a) return '';
  const downloading = isBusy('ai-install');
  if (a.installed) {
    return '<div class="orgAI"><label><input type="checkbox" id="orgAIOn"' + (ORG.aiOn ? ' checked' : '') + '> <b>Use local AI</b></label>' +
      '<small class="muted">reads each document’s name and first words on this PC. About a second per document.</small>' +
      '<button class="link" id="orgAIRemove">Remove AI (' + fmtB(a.size || 0) + ')</button></div>';
  }
  if (downloading) return '<div class="orgAI muted">Downloading the AI pack… you can keep using Velmarind.</div>';
  if (a.wanted) return '<div class="orgAI muted">The AI pack download will continue by itself shortly.</div>';
  if (!a.offer) return '';
  return '<div class="orgAI"><span><b>Sort smarter with local AI.</b> <small class="muted">A one-time download of ' + orgOfferSize() +
    ' that runs only on this PC.</small></span><button class="btn sm" id="orgAIOffer">Turn on AI sorting…</button></div>';
}

const orgOfferSize = () => (ORG.ai && ORG.ai.offer && ORG.ai.offer.size ? fmtB(ORG.ai.offer.size) : '1 GB');

function orgControls() {
  const label = ORG.making ? (ORG.usingAI ? 'The AI is reading the files…' : 'Looking at the files…') : 'Preview the new layout';
  return '<div class="card orgPick"><div class="orgLabel">Folder</div><div class="chips">' + orgPlaceChips() + '</div>' +
    '<div class="orgLabel">Sort by</div>' + orgWays() + orgAIStrip() +
    '<div class="orgGo"><button class="btn primary" id="orgPreview"' + (ORG.making || orgBusy() ? ' disabled' : '') + '>' + label + '</button>' +
    '<small class="muted">Only loose files move; sub-folders stay as they are. Shortcuts and downloads in progress are never moved.</small></div></div>';
}

const orgTicked = (moves) => moves.filter((m) => !ORG.off.has(m.path));
const orgFolderName = (name) => esc(name).split('\\').join(' › ');
const orgFiles = (n) => fmtN(n) + (n === 1 ? ' file' : ' files');

function orgNothing(p) {
  const text = p.stay > 0
    ? fmtN(p.stay) + ' loose ' + (p.stay === 1 ? 'file' : 'files') + ' here stay where they are: ' + esc((p.stayWhy || []).join(', '))
    : 'This folder has no loose files; its sub-folders are left as they are.';
  return '<div class="card empty"><h2>Nothing to organise</h2><p class="muted">' + text + '</p></div>';
}

function orgCard(f, moves) {
  const mine = moves.filter((m) => m.folder === f.name);
  const ticked = orgTicked(mine).length;
  const open = ORG.open.has(f.name);
  let h = '<div class="card orgCard' + (ticked === 0 ? ' dim' : '') + '"><button class="orgHead" data-orgcard="' + esc(f.name) + '" aria-expanded="' + open + '">' +
    icon('folder') + '<span class="orgName"><b>' + orgFolderName(f.name) + '</b><small class="muted">' + fmtN(ticked) + ' of ' + orgFiles(f.count) +
    ' · ' + fmtB(f.size) + '</small></span><span class="tag">' + (f.exists ? 'Already there' : 'New folder') + '</span>' + icon(open ? 'chevu' : 'chev') + '</button>';
  if (open) {
    h += '<div class="orgList">' + mine.map((m) => '<label class="orgFile"><input type="checkbox" class="cb" data-orgfile="' + esc(m.path) + '"' +
      (ORG.off.has(m.path) ? '' : ' checked') + '><span class="orgFn">' + esc(m.name) + '</span>' +
      (m.why === 'contents' ? '<span class="tag">from its contents</span>' : '') +
      (m.why === 'ai' ? '<span class="tag" title="Sorted by the local AI">AI</span>' : '') +
      '<span class="muted">' + fmtB(m.size) + '</span></label>').join('') + '</div>';
  }
  return h + '</div>';
}

function orgPreviewView(p) {
  const moves = p.moves || [];
  if (!moves.length) return orgNothing(p);
  const ticked = orgTicked(moves);
  const last = String(p.dir || '').split('\\').filter(Boolean).pop() || p.dir;
  let line = '<b>' + fmtN(ticked.length) + '</b> files go into <b>' + fmtN((p.folders || []).length) + '</b> folders inside <b>' + esc(last) + '</b>';
  if (p.stay > 0) line += ' · ' + fmtN(p.stay) + ' stay where they are (' + esc((p.stayWhy || []).join(', ')) + ')';
  const size = ticked.reduce((a, m) => a + (Number(m.size) || 0), 0);
  return '<p class="orgLine">' + line + '</p><div class="orgGrid">' + (p.folders || []).map((f) => orgCard(f, moves)).join('') + '</div>' +
    '<div class="actionBar orgBar"><div class="abSum"><span><b>' + orgFiles(ticked.length) + '</b> · ' + fmtB(size) +
    ' moved inside this folder, nothing is deleted</span></div><div class="abBtns"><button class="btn" id="orgCancel">Cancel</button>' +
    '<button class="btn primary" id="orgApply"' + (ticked.length && !orgBusy() ? '' : ' disabled') + '>Organise ' + fmtN(ticked.length) + ' files</button></div></div>';
}

function orgRecent() {
  const runs = (ORG.runs || []).slice(0, 6);
  if (!runs.length) return '';
  return '<h3 class="orgRecentHead">Recent</h3><div class="card orgRecent">' + runs.map((r) => '<div class="orgRun"><span><b>' + esc(r.summary) +
    '</b><small class="muted">' + ago(r.time) + (r.undone ? ' · undone' : '') + '</small></span>' +
    (r.undone ? '' : '<button class="btn sm" data-orgundo="' + esc(r.id) + '"' + (orgBusy() ? ' disabled' : '') + '>Undo</button>') + '</div>').join('') + '</div>';
}

function organiseRoom() {
  if (!ORG.loaded) {
    ORG.loaded = true;
    orgLoadSide();
    orgLoadAI();
  }
  header('Organise a folder', 'Sort the loose files of a folder into sub-folders. You see the new layout first; nothing moves until you press Organise, and one click puts everything back.');
  let h = orgControls();
  if (ORG.error) h += '<div class="banner bad">' + icon('alert') + '<span>' + esc(ORG.error) + '</span></div>';
  if (ORG.plan) h += orgPreviewView(ORG.plan);
  else h += orgRecent();
  $('view').innerHTML = h;
  onView('click', orgClick);
  onView('change', orgChange);
}

// ---------------------------------------------------------------- actions ----

function orgClick(ev) {
  const b = ev.target instanceof Element && ev.target.closest('button');
  if (!b || b.disabled) return;
  if (b.dataset.orgplace !== undefined) {
    const p = (ORG.places || [])[Number(b.dataset.orgplace)];
    if (p) { ORG.dir = p.path; orgDrop(); orgRedraw(); }
  } else if (b.id === 'orgPick') orgPick();
  else if (b.id === 'orgPreview') orgMakePreview();
  else if (b.id === 'orgCancel') { orgDrop(); orgRedraw(); }
  else if (b.id === 'orgApply') orgApplyPlan();
  else if (b.dataset.orgcard !== undefined) {
    const name = b.dataset.orgcard;
    if (ORG.open.has(name)) ORG.open.delete(name); else ORG.open.add(name);
    orgRedraw();
  } else if (b.dataset.orgundo !== undefined) orgUndo(b.dataset.orgundo);
  else if (b.id === 'orgAIOffer') orgOfferSheet();
  else if (b.id === 'orgAIRemove') orgRemoveAI();
}

function orgChange(ev) {
  const t = ev.target;
  if (!(t instanceof HTMLInputElement)) return;
  if (t.name === 'orgMode') {
    ORG.mode = t.value;
    orgDrop();
    orgRedraw();
    const again = document.querySelector('input[name="orgMode"][value="' + t.value + '"]');
    if (again) again.focus();
  } else if (t.id === 'orgAIOn') {
    ORG.aiOn = t.checked;
    try { localStorage.setItem('vq.org.ai', t.checked ? '1' : '0'); } catch (_) { /* kept for this page only */ }
    orgDrop();
    orgRedraw();
  } else if (t.dataset.orgfile !== undefined) {
    if (t.checked) ORG.off.delete(t.dataset.orgfile); else ORG.off.add(t.dataset.orgfile);
    orgRedraw();
  }
}

async function orgPick() {
  const dir = await pickFolder('Choose a folder to organise');
  if (!dir) return;
  ORG.dir = dir;
  orgDrop();
  orgRedraw();
}

async function orgMakePreview() {
  if (!ORG.dir) {
    toast('Choose a folder first.');
    return;
  }
  ORG.making = true;
  ORG.usingAI = orgAskAI();
  ORG.error = '';
  orgDrop();
  orgRedraw();
  try {
    const reply = await api('/api/organise/plan', { dir: ORG.dir, mode: ORG.mode, ai: ORG.usingAI });
    if (reply && reply.jobId) {
      trackStarted(reply.jobId, 'organise-plan', '');
      await runJob(reply.jobId, (result, view) => { if (view && view.state === 'done' && result) ORG.plan = result; });
    } else {
      ORG.plan = reply;
    }
  } catch (e) {
    if (!e.silent) ORG.error = e.message || String(e);
  } finally {
    ORG.making = false;
    orgRedraw();
  }
}

async function orgReload() {
  ORG.runs = null;
  await orgLoadSide();
}

// A notice with an Undo link for the run.
function orgNotice(text, kind, run) {
  toast(text + (run ? ' <button class="link" data-orgtoastundo="' + esc(run) + '">Undo</button>' : ''), kind);
  const link = run && $('toasts').lastElementChild && $('toasts').lastElementChild.querySelector('[data-orgtoastundo]');
  if (link) link.addEventListener('click', () => orgUndo(run));
}

async function orgApplyPlan() {
  const p = ORG.plan;
  if (!p) return;
  const skip = [...ORG.off];
  orgDrop();
  orgRedraw();
  const end = await startJob('/api/organise/apply', { id: p.id, skip }, { kind: 'organise', title: 'Organising files', fail: 'Couldn’t organise the folder', started: orgRedraw });
  if (end && end.done && end.result) {
    const r = end.result;
    const failedN = Array.isArray(r.failed) ? r.failed.length : 0;
    let text = fmtN(r.moved || 0) + ' files organised.';
    if (failedN) text += ' ' + fmtN(failedN) + ' stayed where they were.';
    orgNotice(text, failedN ? '' : 'ok', r.moved > 0 ? r.run : '');
  }
  await orgReload();
}

async function orgUndo(run) {
  const end = await startJob('/api/organise/undo', { run }, { kind: 'organise-undo', title: 'Putting files back', fail: 'Couldn’t put the files back', started: orgRedraw });
  if (end && end.done && end.result) {
    const r = end.result;
    let text = fmtN(r.back || 0) + ' files are back where they were.';
    if (r.missing > 0) text += ' ' + fmtN(r.missing) + ' had been moved or removed since, and were left alone.';
    orgNotice(text, r.missing > 0 ? '' : 'ok', '');
  }
  orgDrop();
  await orgReload();
}

// ------------------------------------------------------------- local AI ----

async function orgRemoveAI() {
  try {
    await api('/api/ai/remove', {});
    toast('The AI pack was removed.', 'ok');
  } catch (e) {
    errToast(e, 'Couldn’t remove the AI pack');
  }
  await orgLoadAI();
  orgRedraw();
}

function orgOfferSheet() {
  const a = ORG.ai || {};
  const offer = a.offer;
  const size = offer && offer.size ? fmtB(offer.size) : 'about 1 GB';
  const sheet = modal('<div class="sheetHead"><h2>Sort with local AI</h2><p class="muted">LFM3, a small AI model that runs on this PC</p></div>' +
    '<div class="sheetBody"><p>The AI reads each document’s name and first words and picks the right folder: a scan named “IMG_0042.pdf” that holds a bank statement goes to Bank and finance, where the name alone says nothing.</p>' +
    points(['It runs only on this PC; your files are never uploaded.',
      'One download of ' + size + ', kept in Velmarind’s folder. You can remove it at any time.',
      'It works without a graphics card and takes about a second per document.']) +
    (offer ? '' : '<div class="banner warn">' + icon('alert') + '<span>' + esc(a.error || 'The AI pack is not available right now.') + '</span></div>') +
    '<p class="muted fine">The model is LFM3-1.7B by Liquid AI under its LFM Open License; it runs in llama.cpp under the MIT licence. Every file is verified against Velmarind’s signed list before it is used.</p></div>' +
    '<div class="sheetFoot"><button class="btn" id="orgAINo">Not now</button><button class="btn primary" id="orgAIGet"' + (offer ? '' : ' disabled') + '>Download ' +
    (offer && offer.size ? fmtB(offer.size) : '') + '</button></div>', 'sm');
  sheet.querySelector('#orgAINo').addEventListener('click', closeModal);
  sheet.querySelector('#orgAIGet').addEventListener('click', orgInstallAI);
}

async function orgInstallAI() {
  closeModal();
  const end = await startJob('/api/ai/install', {}, { kind: 'ai-install', title: 'Downloading the AI pack', fail: 'Couldn’t download the AI pack', started: orgRedraw });
  if (end && end.done) toast('Local AI is ready. “By what’s inside” now uses it.', 'ok');
  await orgLoadAI();
  orgRedraw();
}
