'use strict';
// The page's scripts share one global scope: a function declared again in a
// later script silently replaces the earlier one (the Monitor room's app row
// once replaced the Apps room's). Every top-level name is declared once,
// apart from the frame functions the quick monitor replaces on purpose by
// assignment.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const WEB = path.join(__dirname, '..', '..', 'web');

test('no two scripts of the page declare the same top-level name', () => {
  const seen = new Map();
  const twice = [];
  for (const file of fs.readdirSync(WEB).filter((f) => f.endsWith('.js')).sort()) {
    const text = fs.readFileSync(path.join(WEB, file), 'utf8');
    for (const m of text.matchAll(/^(?:async\s+)?(?:function\s*\*?\s*([A-Za-z_$][\w$]*)|(?:const|let|var|class)\s+([A-Za-z_$][\w$]*))/gm)) {
      const name = m[1] || m[2];
      if (seen.has(name)) twice.push(name + ' in ' + seen.get(name) + ' and ' + file);
      else seen.set(name, file);
    }
  }
  assert.ok(seen.size > 100, 'the scripts were read');
  assert.deepEqual(twice, []);
});
