'use strict';
// The Check-up: one run that looks for junk, AI models, slow startup apps,
// app updates and drive health, with a score out of 100 and what to look
// at; and Home's "Needs attention" card, which gathers the findings, the
// live junk report and a few other places worth a look. Reads
// "/api/checkup/last" and runs the "checkup" job. Offers hero (what Home's
// hero shows of it) and start (Home's "Check my PC"); extends Home's drawing.
feature({
  id: 'checkup', title: 'Check-up', icon: 'checkcircle', room: chkRoom, nav: { after: 'home' },
  tile: { status: chkTile, ask: { route: '/api/checkup/last', ttl: 60000 } },
  hero: ckHome, start: chkStart,
});

// The launcher's line: the room's last result when it holds one, else the
// launcher's own reply.
function chkTile(reply) {
  const d = S.checkupLast || reply;
  if (d === undefined) return 'Checking…';
  if (!d || d.score === undefined || d.score === null) return 'Not checked yet';
  return 'Score ' + d.score + (d.grade ? ' · ' + d.grade : '');
}

// last: undefined until "/api/checkup/last" was read, then the result or null.
const chkS = { jobId: null, timer: null, last: undefined, loading: null };
const CHK_STEPS = ['Looking for junk', 'Checking AI models', 'Checking startup apps', 'Checking for app updates', 'Checking drives and health'];
const CHK_GROUPS = [
  ['clean', 'Clean', 'Safe to remove. You confirm first.'],
  ['review', 'Review', 'Worth a look before you decide.'],
  ['info', 'Good to know', 'Nothing to do right now.'],
];
const CHK_KIND_IC = { clean: 'sparkle', review: 'eye', info: 'info' };

const chkRunning = () => !!chkS.jobId || isBusy('checkup');
const chkCls = (score) => (score >= 85 ? 'ok' : score >= 60 ? 'warn' : 'bad');

function chkWhen(checked) {
  const t = timeOf(checked);
  if (Number.isFinite(t) && Date.now() - t < 120000) return 'Checked just now';
  const day = ago(checked);
  return day === '—' ? 'Checked earlier' : 'Checked ' + day;
}

function chkSetLast(r) {
  chkS.last = r && !r.empty && r.score !== undefined && r.score !== null ? r : null;
  S.checkupLast = chkS.last;
}

function chkLoad() {
  if (chkS.last !== undefined) return Promise.resolve();
  if (!chkS.loading) {
    chkS.loading = api('/api/checkup/last').then(chkSetLast, () => chkSetLast(null)).then(() => { chkS.loading = null; });
  }
  return chkS.loading;
}

// The running check-up's view, when the page follows one.
function chkView() {
  for (const [id, v] of S.jobs) {
    if (v && v.kind === 'checkup' && v.state === 'running') return { id, v };
  }
  return null;
}

// The step under way: its index (-1 before the first) and text.
function chkPhase() {
  const cur = chkView();
  const step = cur && cur.v.stats ? cur.v.stats.step : '';
  const i = CHK_STEPS.indexOf(step);
  return { i, text: i < 0 ? 'Starting…' : step + '… · step ' + (i + 1) + ' of ' + CHK_STEPS.length };
}

// What Home's hero needs to know.
function ckHome() {
  const r = chkS.last;
  return { running: chkRunning(), result: r || null, score: r ? r.score : null, grade: r ? r.grade : '', cls: r ? chkCls(r.score) : '' };
}

function chkRedraw() {
  if (S.room === 'checkup' || S.room === 'home') render();
}

async function chkStart() {
  if (chkRunning()) return;
  const end = await startJob('/api/checkup', {}, {
    kind: 'checkup', title: 'Check-up', fail: 'Could not start the check-up',
    started: () => {
      const cur = chkView();
      chkS.jobId = cur ? cur.id : 'starting';
      chkTick();
      chkRedraw();
    },
  });
  chkS.jobId = null;
  if (end && end.done && end.result) chkSetLast(end.result);
  chkRedraw();
}

// Refreshes the phase and the step list in place while a run goes on.
function chkTick() {
  if (chkS.timer) return;
  chkS.timer = setInterval(() => {
    if (!chkRunning()) {
      clearInterval(chkS.timer);
      chkS.timer = null;
      return;
    }
    const ph = chkPhase();
    for (const el of document.querySelectorAll('[data-chk-phase]')) el.textContent = ph.text;
    const list = document.getElementById('chkSteps');
    if (list) list.innerHTML = chkStepsHtml(ph.i);
  }, 300);
}

function chkStepsHtml(cur) {
  return CHK_STEPS.map((s, i) => {
    const name = s.replace(/^(Checking |Looking for )/, '');
    const cls = i < cur ? 'done' : i === cur ? 'cur' : '';
    return '<li class="' + cls + '">' + icon(i < cur ? 'check' : i === cur ? 'circledot' : 'minus') + '<span>' + esc(name.charAt(0).toUpperCase() + name.slice(1)) + '</span></li>';
  }).join('');
}

function chkActBtn(it, idx, primary) {
  if (!it.action) return '';
  const emph = primary || it.action.type === 'clean-junk';
  return '<button class="btn sm' + (emph ? ' primary' : '') + '" data-chk-act="' + idx + '">' + esc(it.action.label) + '</button>';
}

function chkRow(it, idx) {
  return '<div class="chkRow ' + esc(it.kind) + '">' + icon(CHK_KIND_IC[it.kind] || 'info') +
    '<div class="chkMain"><b>' + esc(it.title) + '</b>' + (it.detail ? '<span class="muted">' + esc(it.detail) + '</span>' : '') + '</div>' +
    chkActBtn(it, idx) + '</div>';
}

function chkRunningCard() {
  const ph = chkPhase();
  return '<div class="card chkRun"><span class="chkSpin" aria-hidden="true"></span><div><h2>Checking your PC</h2>' +
    '<div class="muted" data-chk-phase>' + esc(ph.text) + '</div><ul class="chkSteps" id="chkSteps">' + chkStepsHtml(ph.i) + '</ul></div></div>';
}

function chkIntroCard() {
  const chips = ['Junk files', 'AI models', 'Startup apps', 'App updates', 'Drive health'];
  return '<div class="card chkIntro"><h2>Check your PC in one click</h2>' +
    '<p>Velmarind looks for junk, slow startup apps, outdated apps and drive health. Nothing is changed until you choose.</p>' +
    '<div class="chips">' + chips.map((c) => '<span class="chip">' + c + '</span>').join('') + '</div>' +
    '<button class="btn primary" data-chk-start>' + icon('checkcircle') + '<span>Start check-up</span></button></div>';
}

function chkResultHtml(r) {
  const items = Array.isArray(r.items) ? r.items : [];
  const todo = items.filter((it) => it.kind !== 'info').length;
  const score = Number(r.score) || 0;
  let h = '<div class="card chkScore"><div class="chkRing">' + ring(score, 132, 12, chkCls(score)) +
    '<div class="heroPct"><b>' + esc(score) + '</b><span>out of 100</span></div></div><div class="chkSum">' +
    '<div class="muted">Your PC’s health</div><h2 class="' + chkCls(score) + '">' + esc(r.grade) + '</h2>' +
    '<div class="muted fine">' + esc(chkWhen(r.checked)) + '</div>' +
    '<p>' + (todo ? plural(todo, 'thing', 'things') + ' to look at' : 'Nothing needs your attention') + '</p><div class="chips">';
  for (const [kind, title] of CHK_GROUPS) {
    const n = items.filter((it) => it.kind === kind).length;
    if (n) h += '<span class="chip ' + kind + '">' + fmtN(n) + ' ' + esc(title.toLowerCase()) + '</span>';
  }
  h += '</div>';
  if (Array.isArray(r.skipped) && r.skipped.length) {
    h += '<p class="note">Skipped because they took too long or were not available: ' + esc(r.skipped.join(', ')) + '.</p>';
  }
  h += '</div></div>';
  for (const [kind, title, sub] of CHK_GROUPS) {
    const rows = items.map((it, i) => [it, i]).filter(([it]) => it.kind === kind);
    if (!rows.length) continue;
    h += '<div class="card chkGroup"><h3>' + esc(title) + ' <span class="muted">' + fmtN(rows.length) + '</span></h3><p class="muted fine">' + esc(sub) + '</p>' +
      rows.map(([it, i]) => chkRow(it, i)).join('') + '</div>';
  }
  return h + '<p class="muted fine chkFoot">Nothing is changed until you choose. Each file is checked again before anything is removed.</p>';
}

function chkRoom() {
  const r = chkS.last;
  const again = r && !chkRunning() ? '<button class="btn" data-chk-start>' + icon('refresh') + '<span>Check again</span></button>' : '';
  header('Check-up', 'Looks at your PC and suggests what to fix. Nothing is changed until you choose.', again);
  let h = '';
  if (chkRunning()) h += chkRunningCard();
  if (r) h += chkResultHtml(r);
  else if (r === undefined) h += '<div class="card"><div class="skel"></div></div>';
  else if (!chkRunning()) h += chkIntroCard();
  $('view').innerHTML = h;
  if (chkRunning()) chkTick();
  onView('click', (ev) => {
    const t = ev.target instanceof Element ? ev.target : null;
    if (!t) return;
    if (t.closest('[data-chk-start]')) chkStart();
    const b = t.closest('[data-chk-act]');
    if (b && chkS.last) chkAct(chkS.last.items[Number(b.getAttribute('data-chk-act'))]);
  });
  if (r === undefined) chkLoad().then(() => { if (S.room === 'checkup') render(); });
}

async function chkAct(it) {
  const a = it && it.action;
  if (!a) return;
  if (a.type !== 'clean-junk') {
    if (a.tab) S.mon.tab = a.tab;
    go(a.room);
    return;
  }
  try {
    await loadReport('junk', true);
  } catch (e) {
    errToast(e, 'Could not load the junk report');
    return;
  }
  const items = homeSafe();
  if (!items.length) {
    toast('Nothing safe is left to clean. Check again to see the latest.');
    return;
  }
  openActionModal('junk', 'delete', items, {
    title: 'Clean up',
    after: () => {
      if (chkS.last) chkS.last = { ...chkS.last, items: (chkS.last.items || []).filter((x) => x.id !== 'junk') };
      S.checkupLast = chkS.last;
    },
  });
}

// ------------------------------------------------ Home's "Needs attention" ----

// The safe junk by category, largest first.
function chkJunkCats(items) {
  const by = new Map();
  for (const it of items) by.set(it.category || 'Other', (by.get(it.category || 'Other') || 0) + (Number(it.size) || 0));
  return [...by.entries()].sort((a, b) => b[1] - a[1]);
}

function chkHomeRow(title, text, btn, cls) {
  return '<div class="chkRow' + (cls ? ' ' + cls : '') + '"><div class="chkMain"><b>' + title + '</b>' + (text ? '<span class="muted">' + text + '</span>' : '') + '</div>' + (btn || '') + '</div>';
}

// "Worth a look": at most four places with something in them.
function chkWorth() {
  const rows = [];
  const junk = S.reports.junk && !S.reports.junk.empty ? S.reports.junk.items || [] : [];
  const dup = S.reports.duplicates;
  const wasted = Number((dup && dup.extra && dup.extra.wasted) || 0);
  if (wasted > 0) rows.push(['Duplicate files', 'Identical copies you can remove. One is always kept.', wasted, 'duplicates']);
  const old = sumSize(junk.filter((it) => it.category === 'Old downloads'));
  if (old > 0) rows.push(['Old downloads', 'Files in Downloads you have not touched in a while.', old, 'junk']);
  const untouched = sumSize((S.space.lists && S.space.lists.untouched) || []);
  if (untouched > 0) rows.push(['Big files not opened in a year', 'From your last map.', untouched, 'space:untouched']);
  const apps = S.reports.apps && !S.reports.apps.empty ? (S.reports.apps.items || []).filter((it) => (it.actions || []).includes('uninstall')) : [];
  const big = apps.reduce((a, it) => (!a || Number(it.size) > Number(a.size) ? it : a), null);
  if (big && Number(big.size) > 0) rows.push(['Largest app: ' + big.title, 'Uninstall it if you no longer use it.', Number(big.size), 'apps']);
  const hib = junk.find((it) => it.meta && it.meta.kind === 'hibernation' && Number(it.size) > 2147483648);
  if (hib) rows.push(['Hibernation file', 'Can be reduced, with a Windows setting.', Number(hib.size), 'junk']);
  const bin = junk.find((it) => it.path === '::RecycleBin');
  if (bin && Number(bin.size) > 0) rows.push(['Recycle Bin', 'Empty it once you are sure.', Number(bin.size), 'junk']);
  return rows.slice(0, 4);
}

function chkHomeHtml() {
  const r = chkS.last;
  const running = chkRunning();
  let h = '';
  if (running) {
    h += chkHomeRow('Check-up is running', '<span data-chk-phase>' + esc(chkPhase().text) + '</span>', '<button class="btn sm" data-chk-view>View</button>', 'run');
  }
  const rep = S.reports.junk && !S.reports.junk.empty ? S.reports.junk : null;
  const safe = homeSafe();
  const safeSize = sumSize(safe);
  let rows = 0;
  if (safeSize > 0) {
    const cats = chkJunkCats(safe);
    const text = cats.slice(0, 3).map(([c, n]) => esc(c) + ' ' + fmtB(n)).join(' · ') + (cats.length > 3 ? ' · ' + fmtN(cats.length - 3) + ' more' : '');
    h += chkHomeRow(fmtB(safeSize) + ' is safe to clean', text, '<button class="btn sm primary" data-chk-clean>Clean now</button>');
    rows++;
  } else if (!rep && isBusy('scan:junk')) {
    h += '<div class="chkRow"><div class="skel"></div></div>';
    rows++;
  } else if (!rep) {
    h += chkHomeRow('Junk files', 'Temp files, caches and other clutter.', '<button class="btn sm" data-chk-scan>Check</button>');
    rows++;
  }
  const findings = r ? (r.items || []).map((it, i) => [it, i]).filter(([it]) => it.kind !== 'info' && !(it.action && it.action.type === 'clean-junk' && rep)) : [];
  for (const [it, i] of findings) h += chkRow(it, i);
  const worth = chkWorth();
  if (worth.length) {
    h += '<div class="label">Worth a look</div>' + worth.map(([title, text, size, room]) =>
      chkHomeRow(esc(title), esc(text), '<b class="fine">' + fmtB(size) + '</b><button class="btn sm" data-chk-go="' + esc(room) + '">Open</button>')).join('');
  }
  if (!r && !running && !rows && !worth.length) {
    h += chkHomeRow('Nothing checked yet', 'Press “Check my PC” above. It looks for junk, startup apps, app updates and drive health, and changes nothing.');
  }
  if (r) {
    if (!findings.length && safeSize <= 0 && !worth.length) h = chkHomeRow('All clear', 'Nothing needs your attention right now.', '', 'ok') + h;
    h += '<div class="chkRow chkLast"><div class="chkMain"><b>Check-up score ' + esc(r.score) + ' · ' + esc(r.grade) + '</b><span class="muted">' + esc(chkWhen(r.checked)) + '</span></div>' +
      '<button class="btn sm" data-chk-view>Details</button>' + (running ? '' : '<button class="btn sm" data-chk-again>Check again</button>') + '</div>';
  }
  return h;
}

function chkHomeFill() {
  const slot = document.getElementById('ckSlot');
  if (!slot) return;
  if (chkS.last === undefined) {
    slot.innerHTML = '<div class="card" id="chkHome"><div class="skel"></div></div>';
    return;
  }
  slot.innerHTML = '<div class="card" id="chkHome">' + chkHomeHtml() + '</div>';
  slot.firstElementChild.addEventListener('click', (ev) => {
    const t = ev.target instanceof Element ? ev.target : null;
    if (!t) return;
    if (t.closest('[data-chk-view]')) go('checkup');
    else if (t.closest('[data-chk-again]')) { go('checkup'); chkStart(); }
    else if (t.closest('[data-chk-clean]')) homeQuickClean();
    else if (t.closest('[data-chk-scan]')) scanModule('junk');
    else if (t.closest('[data-chk-act]') && chkS.last) chkAct(chkS.last.items[Number(t.closest('[data-chk-act]').getAttribute('data-chk-act'))]);
    else if (t.closest('[data-chk-go]')) {
      const [room, tab] = t.closest('[data-chk-go]').getAttribute('data-chk-go').split(':');
      if (tab) S.space.tab = tab;
      go(room);
    }
  });
  if (chkRunning()) chkTick();
}

extendRoom('home', () => {
  chkHomeFill();
  if (chkS.last === undefined) {
    chkLoad().then(() => {
      if (S.room !== 'home') return;
      chkHomeFill();
      homeHeroActsRefresh();
    });
  }
});
