'use strict';
// Two pieces, each in its section: the quick monitor window and the share
// card.

// -------------------------------------------------------- quick monitor ----
// The same page opened with the fragment "#mini" in the small window of the
// notification-area icon, so no room of the page and no record: it replaces
// the frame's api, scanModule and render in that window only, draws a popup
// of its own from "/api/monitor" and sends no heartbeat: a heartbeat would
// make it the live window that "/api/show" brings forward and would take the
// commands queued for the main window.

const MINI = { busy: false, hist: { cpu: [], mem: [], disk: [], net: [] }, timer: null };

function miniPage() {
  document.title = 'Velmarind quick monitor';
  document.documentElement.classList.add('mini-page');
  const passOn = api;
  api = (path, body) => (path === '/api/heartbeat' ? Promise.resolve({ ok: true, commands: [] }) : passOn(path, body));
  scanModule = async () => {};
  render = () => {};
  const tile = (id, label) => '<div class="miniTile" id="mini-' + id + '"><small class="muted">' + label + '</small><b>—</b><canvas id="minic-' + id + '"></canvas></div>';
  const host = document.createElement('div');
  host.id = 'mini';
  host.innerHTML = '<div class="miniHead"><img src="icon.svg" alt="" width="20" height="20"><b>Quick monitor</b><span class="muted" id="miniClock"></span></div>' +
    '<div class="miniTiles">' + tile('cpu', 'Processor') + tile('mem', 'Memory') + tile('disk', 'Disk') + tile('net', 'Network') + '</div>' +
    '<div class="miniDrive" id="miniDrive"></div>' +
    '<div class="miniTop"><small class="muted">Top apps by processor</small><div id="miniApps"><p class="muted">Measuring…</p></div></div>' +
    '<div class="miniBatt" id="miniBatt" hidden></div>' +
    '<div class="miniBtns"><button class="btn primary" id="miniOpen">Open Velmarind</button><button class="btn" id="miniClean">Clean up</button></div>' +
    '<div class="miniStatus" id="miniStatus" role="status"></div>';
  document.body.appendChild(host);
  host.addEventListener('click', (ev) => {
    const b = ev.target instanceof Element && ev.target.closest('button');
    if (b && b.id === 'miniOpen') api('/api/show', {}).catch(failed('Could not open Velmarind'));
    if (b && b.id === 'miniClean') api('/api/show', { room: 'junk' }).catch(failed('Could not open the clean-up'));
  });
  // The other scripts are loaded by then (the sparklines are theirs).
  window.addEventListener('DOMContentLoaded', () => {
    miniPoll();
    MINI.timer = setInterval(miniPoll, 1500);
  });
}

async function miniPoll() {
  if (MINI.busy || document.hidden) return;
  MINI.busy = true;
  try {
    const r = await api('/api/monitor');
    $('miniStatus').textContent = '';
    miniPaint(r);
  } catch (_) {
    $('miniStatus').textContent = 'Velmarind is not responding. Open it from the tray icon.';
  } finally {
    MINI.busy = false;
  }
}

function miniKeep(k, v) {
  const h = MINI.hist[k];
  h.push(Number(v) || 0);
  if (h.length > 40) h.shift();
}

function miniTile(id, valueText, title) {
  const el = $('mini-' + id);
  el.querySelector('b').textContent = valueText;
  if (title !== undefined) el.title = title;
}

function miniPaint(r) {
  const m = r.m || {};
  const memPct = Number(m.memTotal) > 0 ? (Number(m.memUsed) / Number(m.memTotal)) * 100 : 0;
  const disk = (Number(m.diskRead) || 0) + (Number(m.diskWrite) || 0);
  const net = (Number(m.netDown) || 0) + (Number(m.netUp) || 0);
  miniKeep('cpu', m.cpu);
  miniKeep('mem', memPct);
  miniKeep('disk', disk);
  miniKeep('net', net);
  $('miniClock').textContent = new Date().toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });
  miniTile('cpu', Math.round(Number(m.cpu) || 0) + '%');
  miniTile('mem', Math.round(memPct) + '%', fmtB(m.memUsed) + ' of ' + fmtB(m.memTotal) + ' in use');
  miniTile('disk', rate(disk));
  miniTile('net', rate(net));
  const col = seriesCol();
  chart('minic-cpu', [MINI.hist.cpu], col, 100);
  chart('minic-mem', [MINI.hist.mem], col, 100);
  chart('minic-disk', [MINI.hist.disk], col);
  chart('minic-net', [MINI.hist.net], col);
  const drives = r.drives || [];
  const d = drives.find((x) => x.system) || drives[0];
  if (d) {
    const total = Number(d.total) || 0;
    const used = total - (Number(d.free) || 0);
    const p = total > 0 ? (used / total) * 100 : 0;
    $('miniDrive').innerHTML = '<div><b>' + esc(String(d.root || '').replace(/\\$/, '')) + '</b> ' + fmtB(d.free) + ' free <span class="muted">of ' + fmtB(total) + '</span></div>' +
      '<span class="bar ' + (p > 90 ? 'bad' : p > 80 ? 'warn' : '') + '"><i style="width:' + Math.round(p) + '%"></i></span>';
  }
  const top = (r.topCPU || []).slice(0, 3);
  $('miniApps').innerHTML = top.length
    ? top.map((a) => '<div class="miniApp"><span>' + esc(a.name) + '</span><b>' + esc(pct(a.cpu)) + '</b></div>').join('')
    : '<p class="muted">Nothing busy right now</p>';
  const batt = $('miniBatt');
  const bp = Number(m.battery);
  batt.hidden = !(bp >= 0) || m.battery === undefined;
  batt.textContent = 'Battery ' + Math.round(bp) + '%' + (m.charging ? ' · charging' : '');
}

if (location.hash === '#mini') miniPage();

// ------------------------------------------------------------ share card ----
// A picture of the user's results for posting anywhere, drawn only from what
// the page already holds: sizes and counts, never a name or a folder; it
// asks for nothing. Offers open: the Share buttons of Home and Activity.
feature({ id: 'share', title: 'Share your results', icon: 'share', open: openShare });

const SHARE_W = 1200, SHARE_H = 630;
const SHARE_PALETTES = {
  light: { bg: ['#f4f6fb', '#e3ebff'], text: '#1d2330', muted: '#5f6878', panel: 'rgba(255,255,255,.85)', line: '#d9dfea', track: '#e3e6eb', green: '#1f8a5b', accent: '#4a6cf0' },
  dark: { bg: ['#171b23', '#1f2a44'], text: '#e7eaf0', muted: '#a2aab8', panel: 'rgba(255,255,255,.06)', line: '#2d333d', track: '#2d333d', green: '#4cc38a', accent: '#7e97ff' },
};

function shareFacts() {
  const sum = historyTotals(S.history);
  const drives = ((S.state && S.state.drives) || []).filter((d) => d.type !== 'network');
  const drive = drives.find((d) => d.system) || drives[0] || null;
  const junk = S.reports.junk, dup = S.reports.duplicates;
  const sel = new Set(S.sel.junk || []);
  const safe = junk && !junk.empty ? (junk.items || []).filter((it) => it.selected || sel.has(it.id)).reduce((a, it) => a + (Number(it.size) || 0), 0) : 0;
  return {
    freed: sum.freed,
    cleanups: sum.cleanups,
    drive,
    safe,
    dupes: dup && !dup.empty ? Number((dup.extra && dup.extra.wasted) || 0) : 0,
  };
}

function roundRect(g, x, y, w, h, r) {
  g.beginPath();
  g.moveTo(x + r, y);
  g.arcTo(x + w, y, x + w, y + h, r);
  g.arcTo(x + w, y + h, x, y + h, r);
  g.arcTo(x, y + h, x, y, r);
  g.arcTo(x, y, x + w, y, r);
  g.closePath();
}

function drawShare(cv, dark) {
  const P = SHARE_PALETTES[dark ? 'dark' : 'light'];
  const f = shareFacts();
  const g = cv.getContext('2d');
  const font = (size, weight) => (weight || 400) + ' ' + size + 'px "Segoe UI", system-ui, sans-serif';
  const bg = g.createLinearGradient(0, 0, SHARE_W, SHARE_H);
  bg.addColorStop(0, P.bg[0]);
  bg.addColorStop(1, P.bg[1]);
  g.fillStyle = bg;
  g.fillRect(0, 0, SHARE_W, SHARE_H);
  // The mark: a rounded square, a three-quarter ring and a centre dot.
  const mark = g.createLinearGradient(60, 50, 124, 114);
  mark.addColorStop(0, '#4a6cf0');
  mark.addColorStop(1, '#14b8a6');
  g.fillStyle = mark;
  roundRect(g, 60, 50, 64, 64, 16);
  g.fill();
  g.strokeStyle = '#fff';
  g.lineWidth = 6;
  g.beginPath();
  g.arc(92, 82, 17, -Math.PI / 2, Math.PI);
  g.stroke();
  g.fillStyle = '#fff';
  g.beginPath();
  g.arc(92, 82, 5, 0, 2 * Math.PI);
  g.fill();
  g.fillStyle = P.text;
  g.font = font(34, 700);
  g.textBaseline = 'middle';
  g.fillText('Velmarind', 140, 83);
  g.fillStyle = P.muted;
  g.font = font(22);
  g.textAlign = 'right';
  g.fillText('Disk space, made simple', SHARE_W - 60, 83);
  g.textAlign = 'left';
  g.textBaseline = 'alphabetic';
  // The headline.
  const root = f.drive ? String(f.drive.root || '').replace(/\\$/, '') : '';
  if (f.freed > 0) {
    g.fillStyle = P.muted;
    g.font = font(34, 600);
    g.fillText('I got back', 60, 210);
    g.fillStyle = P.green;
    g.font = font(96, 800);
    g.fillText(fmtB(f.freed), 60, 310);
    g.fillStyle = P.text;
    g.font = font(30);
    g.fillText('of disk space, with Velmarind', 60, 360);
  } else {
    g.fillStyle = P.muted;
    g.font = font(34, 600);
    g.fillText(f.drive ? 'Free space on ' + root : 'My PC', 60, 210);
    g.fillStyle = P.text;
    g.font = font(96, 800);
    g.fillText(f.drive ? fmtB(f.drive.free) : '—', 60, 310);
    if (f.drive) {
      g.font = font(30);
      g.fillText('free of ' + fmtB(f.drive.total), 60, 360);
    }
  }
  // The system drive's used share.
  const total = f.drive ? Number(f.drive.total) || 0 : 0;
  if (total > 0) {
    const used = Number(f.drive.used) || total - (Number(f.drive.free) || 0);
    const share = Math.max(0, Math.min(1, used / total));
    const cx = SHARE_W - 200, cy = 275, r = 105;
    g.lineWidth = 26;
    g.lineCap = 'round';
    g.strokeStyle = P.track;
    g.beginPath();
    g.arc(cx, cy, r, 0, 2 * Math.PI);
    g.stroke();
    g.strokeStyle = share > 0.9 ? '#d14343' : share > 0.8 ? '#e8890c' : P.accent;
    g.beginPath();
    g.arc(cx, cy, r, -Math.PI / 2, -Math.PI / 2 + share * 2 * Math.PI);
    g.stroke();
    g.lineCap = 'butt';
    g.textAlign = 'center';
    g.fillStyle = P.text;
    g.font = font(48, 800);
    g.fillText(Math.round(share * 100) + '%', cx, cy + 8);
    g.fillStyle = P.muted;
    g.font = font(20);
    g.fillText('of ' + root + ' used', cx, cy + 40);
    g.textAlign = 'left';
  }
  // Four panels along the bottom.
  const panels = [['Space freed', fmtB(f.freed)], ['Clean-ups', fmtN(f.cleanups)], ['Safe to clean now', fmtB(f.safe)], ['In duplicate files', fmtB(f.dupes)]];
  const pw = (SHARE_W - 120 - 3 * 20) / 4;
  panels.forEach(([label, value], i) => {
    const x = 60 + i * (pw + 20), y = 440;
    g.fillStyle = P.panel;
    roundRect(g, x, y, pw, 130, 18);
    g.fill();
    g.strokeStyle = P.line;
    g.lineWidth = 1.5;
    g.stroke();
    g.fillStyle = P.muted;
    g.font = font(22);
    g.fillText(label, x + 24, y + 46);
    g.fillStyle = P.text;
    g.font = font(40, 700);
    g.fillText(value, x + 24, y + 100);
  });
}

function openShare() {
  let dark = document.documentElement.classList.contains('dark') || window.matchMedia('(prefers-color-scheme: dark)').matches;
  const sheet = modal('<div class="sheetHead"><h2>Share your results</h2></div><div class="sheetBody"><p class="muted">An image to post anywhere. It shows sizes only — no file names or folders.</p>' +
    '<div class="seg shareTheme"><button class="btn sm" data-theme="light">Light</button><button class="btn sm" data-theme="dark">Dark</button></div>' +
    '<canvas class="shareCanvas" width="' + SHARE_W + '" height="' + SHARE_H + '"></canvas>' +
    '<p class="fine">1200 × 630 — the size X, LinkedIn and WhatsApp previews use.</p>' +
    '</div><div class="sheetFoot"><button class="btn" data-share="copy">Copy image</button><button class="btn primary" data-share="save">Save image</button></div>', 'lg');
  const cv = sheet.querySelector('canvas');
  const paint = () => {
    drawShare(cv, dark);
    for (const b of sheet.querySelectorAll('[data-theme]')) b.setAttribute('aria-pressed', String((b.dataset.theme === 'dark') === dark));
  };
  paint();
  const png = () => new Promise((resolve) => cv.toBlob(resolve, 'image/png'));
  sheet.addEventListener('click', async (ev) => {
    const b = ev.target instanceof Element && ev.target.closest('button');
    if (!b) return;
    if (b.dataset.theme) {
      dark = b.dataset.theme === 'dark';
      paint();
    } else if (b.dataset.share === 'save') {
      const url = URL.createObjectURL(await png());
      const a = document.createElement('a');
      a.href = url;
      a.download = 'Velmarind-results.png';
      document.body.appendChild(a);
      a.click();
      a.remove();
      setTimeout(() => URL.revokeObjectURL(url), 10000);
      toast('Saved to your Downloads folder.', 'ok');
    } else if (b.dataset.share === 'copy') {
      try {
        if (typeof ClipboardItem === 'undefined' || !navigator.clipboard || !navigator.clipboard.write) throw new Error('no image clipboard');
        await navigator.clipboard.write([new ClipboardItem({ 'image/png': png() })]);
        toast('Image copied — paste it into your post.', 'ok');
      } catch (_) {
        toast('Copying images isn’t available here — use Save image instead.');
      }
    }
  });
}
