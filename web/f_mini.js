'use strict';
// The quick monitor: the same page opened with the fragment "#mini" in the
// small window of the notification-area icon. It draws a popup of its own
// from "/api/monitor" and sends no heartbeat: a heartbeat would make it the
// live window that "/api/show" brings forward and would take the commands
// queued for the main window.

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
