'use strict';
// Drawing the Space map in the browser for a folder of 10,000 sub-folders:
// the blocks (with nested blocks), the rings, and a redraw after the window
// is resized, each timed to the end of the page's layout. The anchor, measured
// in the same page, writes 220 bare positioned blocks into the same area.
//
//   scripts/bench-space-draw.sh [rounds]
const { App } = require('../tests/browser/rig');

const rounds = Number(process.argv[2] || 30);

async function main() {
  const app = await App.start({ hash: 'space' });
  try {
    const r = await app.page.evaluate((rounds) => {
      const N = 10000;
      const kids = [], nest = [], rings = [];
      for (let i = 0; i < N; i++) {
        const size = Math.round(1e9 / (i + 1));
        const path = 'C:\\big\\folder' + i;
        kids.push({ name: 'folder' + i, path, kind: 'dir', size, files: 10, mod: 1.7e9, age: (i % 50) / 10 });
        const sub = [];
        for (let j = 0; j < 20; j++) sub.push({ name: 's' + j, path: path + '\\s' + j, kind: 'dir', size: size / 20 });
        nest.push({ name: 'folder' + i, path, size, kind: 'dir', children: sub });
        const ring = (depth, p, sz) => (depth > 3 ? undefined
          : Array.from({ length: 24 }, (_, k) => ({ name: 'r' + k, path: p + '\\r' + k, kind: 'dir', size: sz / 24, children: ring(depth + 1, p + '\\r' + k, sz / 24) })));
        if (i < 24) rings.push({ name: 'folder' + i, path, kind: 'dir', size, children: ring(1, path, size) });
      }
      const total = kids.reduce((a, k) => a + k.size, 0);
      S.space.node = { name: 'big', path: 'C:\\big', root: 'C:\\big', size: total, files: N * 10, dirs: N, children: kids, nest,
        crumbs: [{ name: 'big', path: 'C:\\big' }] };
      S.space.rings = rings;
      S.space.lists = { largest: [], untouched: [], ext: [], age: [1, 1, 1, 1, 1] };
      S.space.view = 'treemap';
      render();
      const area = document.getElementById('spMap');
      const median = (xs) => xs.sort((a, b) => a - b)[Math.floor(xs.length / 2)];
      const time = (fn) => {
        const xs = [];
        for (let i = 0; i < rounds; i++) {
          const t0 = performance.now();
          fn();
          area.getBoundingClientRect();
          void area.lastElementChild && area.lastElementChild.offsetWidth;
          xs.push(performance.now() - t0);
        }
        return median(xs);
      };
      const anchor = time(() => {
        let h = '';
        for (let i = 0; i < 220; i++) h += '<div style="position:absolute;left:' + (i % 20) * 10 + 'px;top:' + Math.floor(i / 20) * 10 + 'px;width:9px;height:9px;background:#4263eb"></div>';
        area.innerHTML = h;
      });
      S.space.view = 'treemap';
      const blocks = time(() => drawTreemap(area));
      const tiles = area.querySelectorAll('.tile').length;
      S.space.view = 'sunburst';
      const ringsMs = time(() => drawSunburst(area));
      const slices = area.querySelectorAll('path.slice').length;
      S.space.view = 'treemap';
      let wide = false;
      const resize = time(() => { area.style.width = (wide = !wide) ? '700px' : ''; drawSpace(); });
      return { anchor, blocks, tiles, rings: ringsMs, slices, resize, w: area.clientWidth, h: area.clientHeight };
    }, rounds);
    const f = (ms) => ms.toFixed(2).padStart(8) + ' ms';
    console.log('Space map drawing, folder of 10,000 sub-folders, median of ' + rounds + ' rounds (map area ' + r.w + ' x ' + r.h + ')');
    console.log('  anchor: 220 bare blocks   ' + f(r.anchor));
    console.log('  blocks (' + r.tiles + ' tiles)      ' + f(r.blocks));
    console.log('  rings (' + r.slices + ' slices)     ' + f(r.rings));
    console.log('  redraw after a resize     ' + f(r.resize));
    if (app.faults.length) console.log('page faults: ' + app.faults.join('; '));
  } finally {
    await app.close();
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
