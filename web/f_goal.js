'use strict';
// Free up space: the user says how much free space a drive should have; the
// planner scans that drive and proposes the safest steps first, each run
// later through the module's own action sheet. Makes the plan with the
// "goal" job and reads each step's items from the module's latest report.
// No hooks of its own; the forecast's freeUp opens it with a target
// (S.goalPrefill).
feature({ id: 'goal', title: 'Free up space', icon: 'drive', room: goalRoom, nav: { after: ['checkup', 'home'] }, tile: { text: 'Plan how much you need' } });

const goalS = { root: '', gb: '10', jobId: null, plan: null, error: '', done: {}, timer: null, reading: null };
const GOAL_GIB = 1073741824;
const GOAL_MIN = 0.1, GOAL_MAX = 2048;
const GOAL_PICKS = [5, 10, 20, 50];

const goalDrives = () => ((S.state && S.state.drives) || []).filter((d) => d.type === 'fixed');
const goalDriveName = (root) => String(root || '').replace(/[\\/]+$/, '');
const goalRunning = () => !!goalS.jobId || isBusy('goal');

// A drive's free space as the page shows it everywhere: the plan's own
// reading while the plan is new, else the state's (read again after every
// step), so that the page never shows two figures for one drive.
function goalFree(root) {
  const r = goalS.reading;
  if (r && r.root === root) return r.free;
  const d = goalDrives().find((x) => x.root === root);
  return Number(d && d.free) || 0;
}

// The chosen drive: the kept root when it is offered, else the system drive, else the first.
function goalDrive() {
  const list = goalDrives();
  return list.find((d) => d.root === goalS.root) || list.find((d) => d.system) || list[0] || null;
}

// Whole bytes of an amount in GB (GiB); a comma counts as the decimal point.
function goalParse(text) {
  const n = Number(String(text).trim().replace(',', '.'));
  if (String(text).trim() === '' || !Number.isFinite(n) || n < GOAL_MIN || n > GOAL_MAX) return null;
  return Math.round(n * GOAL_GIB);
}

function goalStepText() {
  for (const v of S.jobs.values()) {
    if (v && v.kind === 'goal' && v.state === 'running') return ((v.stats && v.stats.step) || 'Starting') + '…';
  }
  return 'Starting…';
}

function goalTick() {
  if (goalS.timer) return;
  goalS.timer = setInterval(() => {
    const el = document.getElementById('goalStep');
    if (!goalRunning() || !el) {
      clearInterval(goalS.timer);
      goalS.timer = null;
      return;
    }
    el.textContent = goalStepText();
  }, 300);
}

async function goalMake() {
  if (goalRunning()) return;
  const d = goalDrive();
  const bytes = goalParse(goalS.gb);
  goalS.plan = null;
  goalS.done = {};
  goalS.error = '';
  goalS.reading = null;
  if (!d) return;
  if (bytes === null) {
    goalS.error = 'Enter an amount between ' + GOAL_MIN + ' and ' + GOAL_MAX + ' GB.';
    render();
    const f = document.getElementById('goalGb');
    if (f) f.focus();
    return;
  }
  goalS.root = d.root;
  const end = await startJob('/api/goal', { root: d.root, bytes }, {
    kind: 'goal', title: 'Planning space on ' + goalDriveName(d.root),
    refused: (e) => { goalS.error = e.message || String(e); },
    started: () => {
      goalS.jobId = 'running';
      if (S.room === 'goal') render();
      goalTick();
    },
  });
  goalS.jobId = null;
  if (end && end.done && end.result) {
    goalS.plan = end.result;
    goalS.reading = { root: end.result.root, free: Number(end.result.free) || 0 };
  }
  else if (end && end.view && end.view.state === 'failed') goalS.error = 'Planning failed: ' + (end.view.error || 'unknown error');
  if (S.room === 'goal') render();
}

async function goalClean(step) {
  let rep;
  try {
    rep = await api('/api/report?module=' + encodeURIComponent(step.module));
  } catch (e) {
    errToast(e, 'Could not load the latest scan');
    return;
  }
  const want = new Set(step.ids || []);
  const items = ((rep && rep.items) || []).filter((it) => want.has(it.id));
  if (!items.length) {
    toast('These items are no longer in the latest scan. Make the plan again.', 'bad');
    return;
  }
  openActionModal(step.module, step.action, items, {
    title: step.title, intro: step.detail,
    after: (res) => {
      if (res && ((Number(res.items) || 0) > 0 || (Number(res.freed) || 0) > 0)) goalS.done[step.id] = Number(res.freed) || 0;
      // The step changed the drive: the state read after it is the reading now.
      goalS.reading = null;
    },
  });
}

function goalFormHtml(d) {
  const busy = goalRunning();
  const dis = busy ? ' disabled' : '';
  const drives = goalDrives().map((x) => '<label class="goalDrv' + (x.root === d.root ? ' on' : '') + '"><input type="radio" name="goalRoot" value="' + esc(x.root) + '"' +
    (x.root === d.root ? ' checked' : '') + dis + '><b>' + esc(goalDriveName(x.root)) + '</b>' + (x.label ? '<span>' + esc(x.label) + '</span>' : '') +
    '<span class="muted">' + fmtB(goalFree(x.root)) + ' free</span></label>').join('');
  return '<div class="card goalForm"><h2>What do you need?</h2><p class="muted">Pick a drive and how much free space you want on it.</p>' +
    '<div class="goalDrives">' + drives + '</div>' +
    '<div class="goalAmount"><label><input id="goalGb" class="input" inputmode="decimal" value="' + esc(goalS.gb) + '"' + dis + ' aria-label="Free space wanted, in GB"> GB</label>' +
    '<span class="muted fine">Between ' + GOAL_MIN + ' and ' + GOAL_MAX + ' GB.</span></div>' +
    '<div class="chips">' + GOAL_PICKS.map((n) => '<button class="chip" data-goal-pick="' + n + '"' + dis + '>' + n + ' GB</button>').join('') + '</div>' +
    '<button class="btn primary" id="goalMake"' + dis + '>Make a plan</button>' +
    (goalS.error ? '<p class="bad goalErr" role="alert">' + esc(goalS.error) + '</p>' : '') + '</div>';
}

function goalHowHtml() {
  const step = (n, t, x) => '<li><span class="wN">' + n + '</span><div><b>' + t + '</b><span class="muted">' + x + '</span></div></li>';
  return '<div class="card goalHow"><h3>How it works</h3><ol>' +
    step(1, 'Velmarind looks', 'At junk, app caches and AI models on the drive.') +
    step(2, 'It makes a plan', 'The safest steps come first, and it stops when you would have enough.') +
    step(3, 'You confirm each step', 'Nothing is removed until you review it and say yes.') + '</ol></div>';
}

function goalMeter(now, after, target) {
  const scale = Math.max(now, after, target, 1);
  const pct = (v) => Math.max(0, Math.min(100, (v / scale) * 100)).toFixed(1) + '%';
  return '<div class="goalMeter" aria-hidden="true"><i class="after" style="width:' + pct(after) + '"></i><i class="now" style="width:' + pct(now) + '"></i>' +
    '<b class="mark" style="left:' + pct(target) + '"></b></div>' +
    '<div class="goalKey fine"><span><i class="now"></i>Free now ' + fmtB(now) + '</span><span><i class="after"></i>After the steps ' + fmtB(after) + '</span><span><i class="mark"></i>Goal ' + fmtB(target) + '</span></div>';
}

function goalPlanHtml(p) {
  const drive = esc(goalDriveName(p.root));
  const now = goalFree(p.root);
  const target = Number(p.target) || 0;
  if (!(Number(p.need) > 0)) {
    return '<div class="card goalPlan"><h2>You already have ' + fmtB(now) + ' free on ' + drive + '</h2>' +
      '<p class="muted">That is at least the ' + fmtB(target) + ' you asked for. Nothing needs to be removed.</p></div>';
  }
  const steps = Array.isArray(p.steps) ? p.steps : [];
  const left = steps.filter((s) => !(s.id in goalS.done)).reduce((a, s) => a + (Number(s.size) || 0), 0);
  const short = target - now - left;
  const line = now >= target ? 'You have enough space now.' : short <= 0 ? 'Finish the steps below to get there.'
    : 'Still ' + fmtB(short) + ' short after these steps. The suggestions below can help.';
  let h = '<div class="card goalPlan"><div class="muted">Plan for ' + drive + '</div><h2>Frees ' + fmtB(p.planned) + '</h2>' +
    '<p class="muted">of the ' + fmtB(p.need) + ' you need</p><p>' + esc(line) + '</p>' + goalMeter(now, now + left, target) + '</div>';
  if (steps.length) {
    const doneN = steps.filter((s) => s.id in goalS.done).length;
    const first = steps.findIndex((s) => !(s.id in goalS.done));
    h += '<div class="card"><h3>Steps, least painful first <span class="muted">' + fmtN(doneN) + ' of ' + fmtN(steps.length) + ' done</span></h3>' +
      steps.map((s, i) => {
        const done = s.id in goalS.done;
        return '<div class="goalStepRow' + (done ? ' done' : '') + '"><span class="wN">' + (done ? icon('check') : i + 1) + '</span>' +
          '<div class="chkMain"><b>' + esc(s.title) + ' ' + riskTag(s.risk) + '</b><span class="muted">' + esc(s.detail) + '</span>' +
          '<span class="fine">' + fmtB(s.size) + ' · ' + plural(Number(s.count) || 0, 'item', 'items') + '</span></div>' +
          (done ? '<button class="btn sm" disabled>Done</button>'
            : '<button class="btn sm' + (i === first ? ' primary' : '') + '" data-goal-step="' + i + '">Review &amp; clean</button>') + '</div>';
      }).join('') + '</div>';
  } else {
    h += '<div class="card"><p>Nothing safe to remove was found on ' + drive + '. The suggestions below can help.</p></div>';
  }
  if (Array.isArray(p.skipped) && p.skipped.length) {
    h += '<p class="note">Skipped because they took too long or were not available: ' + esc(p.skipped.join(', ')) + '.</p>';
  }
  const sugg = Array.isArray(p.suggestions) ? p.suggestions : [];
  if (sugg.length) {
    h += '<div class="card"><h3>Other ways to make room</h3>' + sugg.map((s) => '<div class="chkRow"><div class="chkMain"><b>' + esc(s.title) + '</b><span class="muted">' +
      esc(s.detail) + '</span></div><button class="btn sm" data-goal-room="' + esc(s.room) + '">Open</button></div>').join('') + '</div>';
  }
  return h;
}

function goalRoom() {
  header('Free up space', 'Tell Velmarind how much space you need. It picks the safest things to remove first and stops when you have enough.');
  const pre = S.goalPrefill;
  if (pre) {
    S.goalPrefill = null;
    goalS.root = pre.root;
    goalS.gb = String(Math.max(1, Math.ceil((Number(pre.bytes) || 0) / GOAL_GIB)));
  }
  const d = goalDrive();
  if (!d) {
    $('view').innerHTML = '<div class="card empty"><h2>No drives to plan for</h2><p class="muted">Velmarind could not find a built-in drive.</p></div>';
    return;
  }
  let h = goalFormHtml(d);
  if (goalRunning()) h += '<div class="card goalRun"><span class="chkSpin" aria-hidden="true"></span><div><h2>Making your plan</h2><div class="muted" id="goalStep">' + esc(goalStepText()) + '</div></div></div>';
  else if (goalS.plan) h += goalPlanHtml(goalS.plan);
  else h += goalHowHtml();
  $('view').innerHTML = h;
  if (goalRunning()) goalTick();
  onView('click', (ev) => {
    const t = ev.target instanceof Element ? ev.target : null;
    if (!t) return;
    const pick = t.closest('[data-goal-pick]');
    if (pick) { goalS.gb = pick.getAttribute('data-goal-pick'); render(); return; }
    if (t.closest('#goalMake')) { goalMake(); return; }
    const st = t.closest('[data-goal-step]');
    if (st && goalS.plan) { goalClean(goalS.plan.steps[Number(st.getAttribute('data-goal-step'))]); return; }
    const room = t.closest('[data-goal-room]');
    if (room) go(room.getAttribute('data-goal-room'));
  });
  onView('change', (ev) => {
    const t = ev.target;
    if (t && t.name === 'goalRoot' && t.value !== goalS.root) {
      goalS.root = t.value;
      goalS.plan = null;
      goalS.done = {};
      goalS.error = '';
      render();
    }
  });
  onView('input', (ev) => { if (ev.target && ev.target.id === 'goalGb') goalS.gb = ev.target.value; });
  const gb = document.getElementById('goalGb');
  if (gb) gb.addEventListener('keydown', (ev) => { if (ev.key === 'Enter') { ev.preventDefault(); goalMake(); } });
  if (pre) goalMake();
}
