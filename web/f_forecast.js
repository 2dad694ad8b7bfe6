'use strict';
// The free-space forecast on Home: one line per shown drive saying when it
// will be full at its present rate (or that it is steady), and the hand-over
// of a free-up target to the goal planner (fcFreeUp). Reads "/api/forecast";
// extends Home's drawing. Offers freeUp: Home's free-up button.
feature({ id: 'forecast', title: 'Free-space forecast', icon: 'trend', freeUp: fcHomeFreeUp });

// The forecast reply is kept 10 minutes; a failed load keeps the old one.
const FC_ROUTE = '/api/forecast';
const FC_FRESH = 600000;
const FC_GIB = 1073741824;
// The drives the lines were last drawn for, the first one Home's hero's.
let fcShown = [];

const fcLoad = () => cachedGet(FC_ROUTE, FC_FRESH).catch(() => { /* the old data stays */ });
const fcFresh = () => heldGet(FC_ROUTE, FC_FRESH) !== undefined;

// The same bands and rounding as the program's wording.
function fcWhen(days) {
  const r = (x) => Math.sign(x) * Math.round(Math.abs(x));
  if (days < 3.5) return 'within a few days';
  if (days < 13.5) return 'in about ' + r(days) + ' days';
  if (days < 45) return 'in about ' + r(days / 7) + ' weeks';
  return 'in about ' + r(days / 30) + ' months';
}

// The system drive (else the first), then every other drive that fills
// within 90 days, in reply order.
function fcShownDrives(data) {
  const drives = (data && Array.isArray(data.drives)) ? data.drives : [];
  let first = drives.filter((d) => d.system);
  if (!first.length && drives.length) first = [drives[0]];
  const rest = drives.filter((d) => !first.includes(d) && d.daysLeft !== null && d.daysLeft !== undefined && d.daysLeft <= 90);
  return first.concat(rest);
}

const fcFilling = (d) => d.daysLeft !== null && d.daysLeft !== undefined;

function fcDay(text) {
  const t = new Date(text);
  return Number.isFinite(t.getTime()) ? t.toLocaleDateString('en-GB', { day: 'numeric', month: 'long' }) : '';
}

function fcLine(d) {
  if (!d || d.confidence === 'none') return '';
  if (!fcFilling(d)) return '<div class="fcLine steady">' + icon('check') + '<span>Free space is steady. This drive is not filling up.</span></div>';
  const warn = d.daysLeft <= 14;
  const day = d.fullDate ? fcDay(d.fullDate) : '';
  const text = 'Full ' + fcWhen(d.daysLeft) + ' at this rate, losing about ' + fmtB(d.perDay) + ' a day' +
    (day ? ', around ' + day : '') + (d.confidence === 'low' ? ' (a rough guess, from only a few days)' : '');
  return '<div class="fcLine' + (warn ? ' warn' : '') + '">' + icon(warn ? 'alert' : 'trend') + '<span>' + esc(text) + '</span></div>';
}

function fcRender() {
  const shown = fcShownDrives(heldGet(FC_ROUTE));
  fcShown = shown;
  const hero = document.getElementById('fcHome');
  if (hero) hero.innerHTML = fcLine(shown[0]);
  for (const el of document.querySelectorAll('[data-fc-root]')) {
    const d = shown.slice(1).find((x) => x.root === el.getAttribute('data-fc-root'));
    el.innerHTML = d ? fcLine(d) : '';
  }
}

// The free space to plan for: the drive's full level plus 60 days of its
// loss, or 5 GiB more than now, whichever is more, in whole GiB.
function fcTarget(d) {
  const total = Number(d.total) || 0;
  const perDay = Number(d.perDay) || 0;
  const full = Math.max(2 * FC_GIB, 0.03 * total) + (perDay > 0 ? 60 * perDay : 0);
  const want = Math.max(full, (Number(d.free) || 0) + 5 * FC_GIB);
  return Math.ceil(want / FC_GIB) * FC_GIB;
}

function fcFreeUp(d) {
  S.goalPrefill = { root: d.root, bytes: fcTarget(d) };
  go('goal');
}

// Home's free-up button: a target from the forecast when the first shown
// drive fills within 60 days, else the planner without one.
function fcHomeFreeUp() {
  const d = fcShown[0];
  if (d && fcFilling(d) && d.daysLeft <= 60) fcFreeUp(d);
  else go('goal');
}

extendRoom('home', () => {
  if (fcFresh()) fcRender();
  else fcLoad().then(() => { if (S.room === 'home') fcRender(); });
});
