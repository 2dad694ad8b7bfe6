'use strict';
// PDF & photo tools: five tools in tabs (fit a photo or signature to a
// form's limits, make a PDF smaller, pictures to PDF, join PDFs, take pages
// out), each with its own list of chosen files. Files come from the native
// dialog through "/api/tools/pick" (the server runs only files it handed
// out), a tool runs as one "tools" job through "/api/tools/run", and "Show
// in folder" asks "/api/open". Everything lives in the page: nothing is
// stored. No hooks.
feature({
  id: 'tools', title: 'PDF & photo tools', icon: 'file', nav: { after: 'Tools' },
  tile: { text: 'Resize photos, shrink and join PDFs' }, room: tlRoom,
});

// The tools in the order of their tabs: kind of file, whether it takes
// several, the words of its pick button and its run button's label.
const TL_TOOLS = [
  { id: 'photo', icon: 'image', title: 'Resize photo or signature', desc: 'Make a JPG that fits a form’s limit, for example 20–50 KB.', kind: 'image', multi: false, what: 'a picture', run: 'Make the picture' },
  { id: 'compress', icon: 'zip', title: 'Make a PDF smaller', desc: 'Shrink a scanned PDF to under 100 KB, 200 KB or any limit.', kind: 'pdf', multi: false, what: 'a PDF', run: 'Make it smaller' },
  { id: 'img2pdf', icon: 'images', title: 'Pictures to PDF', desc: 'Turn photos of documents into one PDF.', kind: 'image', multi: true, what: 'pictures', run: 'Make the PDF' },
  { id: 'merge', icon: 'layers', title: 'Join PDFs', desc: 'Put several PDFs together into one file.', kind: 'pdf', multi: true, what: 'PDFs', run: 'Join the PDFs' },
  { id: 'split', icon: 'copy', title: 'Take pages out', desc: 'Save only the pages you need as a new PDF.', kind: 'pdf', multi: false, what: 'a PDF', run: 'Save these pages' },
];
// Photo presets: label, largest and smallest KB (0: none).
const TL_PHOTO = [['Up to 20 KB', 20, 10], ['Up to 50 KB', 50, 20], ['Up to 100 KB', 100, 0], ['Up to 200 KB', 200, 0]];
// Size presets of a smaller PDF: label and KB (0: no limit).
const TL_PDF = [['Just smaller', 0], ['Under 100 KB', 100], ['Under 200 KB', 200], ['Under 500 KB', 500], ['Under 1 MB', 1024]];

// The room's state: the current tool, the flags, the last outcome, a file
// list per tool and the fields' texts as typed.
const TL = {
  tool: 'photo', busy: false, picking: false, result: null, error: '',
  files: { photo: [], compress: [], img2pdf: [], merge: [], split: [] },
  fields: { maxKB: '50', minKB: '20', width: '', height: '', dpi: '', pdfKB: '200', picKB: '', pages: '' },
  a4: true,
};

const tlTool = () => TL_TOOLS.find((t) => t.id === TL.tool);
const tlList = () => TL.files[TL.tool];
const tlPlural = (n, word) => n + ' ' + word + (n === 1 ? '' : 's');

function tlRoom() {
  header('PDF & photo tools', 'Resize a photo or signature to fit a form, and join, split or shrink PDFs, with everything staying on this PC.');
  onView('click', tlClick);
  onView('input', tlInput);
  onView('change', tlChange);
  tlRender();
}

function tlRender() {
  if (S.room !== 'tools') return;
  const t = tlTool();
  $('view').innerHTML = '<div id="tlRoom">' + tlTabs() +
    '<div class="card tlPanel">' + tlFilesStep(t) + tlOptionsStep(t) + tlRunStep(t) + '</div>' +
    '<p class="note tlFoot">These tools work on this PC only. Your photos and documents are not uploaded anywhere.</p></div>';
}

function tlTabs() {
  return '<div class="tlTabs" role="tablist">' + TL_TOOLS.map((t) =>
    '<button class="tlTab' + (t.id === TL.tool ? ' on' : '') + '" role="tab" aria-selected="' + (t.id === TL.tool) + '" data-tltab="' + t.id + '"' +
    (TL.busy ? ' disabled' : '') + '>' + icon(t.icon) + '<b>' + esc(t.title) + '</b><span class="muted">' + esc(t.desc) + '</span></button>').join('') + '</div>';
}

// A numbered step; the last one's number stands alone beside its button.
function tlStep(n, title, body) {
  const head = title ? '<h3><span class="tlNum">' + n + '</span>' + esc(title) + '</h3>' : '<span class="tlNum">' + n + '</span>';
  return '<section class="tlStep' + (title ? '' : ' tlLast') + '">' + head + body + '</section>';
}

// ---- step 1: the files ----

function tlFacts(f) {
  if (f.error) return '<span class="bad">' + esc(f.error) + '</span>';
  const facts = [fmtB(f.size)];
  if (f.pages) facts.push(tlPlural(f.pages, 'page'));
  if (f.w && f.h) facts.push(f.w + ' × ' + f.h + ' px');
  return '<span class="muted">' + esc(facts.join(' · ')) + '</span>';
}

function tlFileRow(t, f, i, n) {
  const arrows = t.multi
    ? '<button class="btn sm ghost" data-tlmove="' + i + '" data-dir="-1" aria-label="Move up"' + (i === 0 ? ' disabled' : '') + '>' + icon('arrowup') + '</button>' +
      '<button class="btn sm ghost" data-tlmove="' + i + '" data-dir="1" aria-label="Move down"' + (i === n - 1 ? ' disabled' : '') + '>' + icon('arrowdown') + '</button>'
    : '';
  return '<li class="tlFile"><span class="tlName" title="' + esc(f.path) + '">' + esc(f.name) + '</span>' + tlFacts(f) +
    '<span class="tlActs">' + arrows + '<button class="btn sm ghost" data-tldrop="' + i + '" aria-label="Remove">' + icon('x') + '</button></span></li>';
}

function tlFilesStep(t) {
  const list = tlList();
  const rows = list.length ? '<ul class="tlFiles">' + list.map((f, i) => tlFileRow(t, f, i, list.length)).join('') + '</ul>' : '';
  const label = TL.picking ? 'Waiting for you to choose…' : !list.length ? 'Choose ' + t.what : t.multi ? 'Choose again' : 'Choose another';
  const off = TL.picking || TL.busy ? ' disabled' : '';
  let buttons = '<button class="btn' + (list.length ? '' : ' primary') + '" data-tlpick="replace"' + off + '>' + icon('folder') + esc(label) + '</button>';
  if (t.multi && list.length) buttons += '<button class="btn" data-tlpick="add"' + off + '>' + icon('plus') + 'Add more</button>';
  const more = t.id === 'merge' && list.length === 1 ? '<p class="note">Add at least one more PDF.</p>' : '';
  return tlStep(1, 'Choose ' + t.what, rows + '<div class="tlBtns">' + buttons + '</div>' + more);
}

// ---- step 2: the options ----

function tlField(key, label, hint, attrs) {
  return '<label class="tlField"><span>' + esc(label) + '</span><input class="input" type="text" inputmode="numeric" data-tlfield="' + key + '" value="' +
    esc(TL.fields[key]) + '"' + (attrs || '') + '><small class="muted">' + esc(hint) + '</small></label>';
}

const tlPhotoOn = ([, max, min]) => TL.fields.maxKB === String(max) && TL.fields.minKB === (min ? String(min) : '');
const tlPdfOn = ([, kb]) => TL.fields.pdfKB === (kb ? String(kb) : '');

function tlChips(list, attr, on) {
  return '<div class="chips tlChips">' + list.map((p, i) =>
    '<button class="chip' + (on(p) ? ' on' : '') + '" ' + attr + '="' + i + '">' + esc(p[0]) + '</button>').join('') + '</div>';
}

function tlPageHint() {
  const f = TL.files.split[0];
  return f && f.pages ? 'This PDF has ' + tlPlural(f.pages, 'page') + '. Example: 1-3, 5' : 'Example: 1-3, 5';
}

function tlOptions(t) {
  if (t.id === 'photo') {
    return tlChips(TL_PHOTO, 'data-tlphoto', tlPhotoOn) + '<div class="tlFields">' +
      tlField('maxKB', 'Largest size (KB)', 'The form’s upper limit.') +
      tlField('minKB', 'Smallest size (KB)', 'Leave empty if the form has no lower limit.') +
      tlField('width', 'Width (pixels)', 'Only if the form asks for pixels.') +
      tlField('height', 'Height (pixels)', 'Empty keeps the picture’s shape.') +
      tlField('dpi', 'DPI', 'Only if the form asks, for example 200.') + '</div>' +
      '<p class="note">Limits differ from form to form. Read the photo and signature rules in your form’s notice and type them here.</p>';
  }
  if (t.id === 'compress') {
    return tlChips(TL_PDF, 'data-tlpdf', tlPdfOn) + '<div class="tlFields">' +
      tlField('pdfKB', 'Largest size (KB)', 'Empty makes it smaller without a fixed limit.') + '</div>' +
      '<p class="note">Scanned pages and photos shrink a lot. A PDF that is only text is already small and may not shrink.</p>';
  }
  if (t.id === 'img2pdf') {
    return '<label class="tlCheck"><input type="checkbox" data-tla4' + (TL.a4 ? ' checked' : '') + '> A4 pages (best for printing and uploading)</label>' +
      '<div class="tlFields">' + tlField('picKB', 'Largest size (KB)', 'Empty keeps good quality with no limit.') + '</div>';
  }
  if (t.id === 'split') {
    return '<div class="tlFields">' + tlField('pages', 'Pages to keep', tlPageHint(), ' inputmode="text" placeholder="1-3, 5"') + '</div>';
  }
  return '<p class="note">The PDFs are joined in the order shown. Use the arrows to change the order.</p>';
}

function tlOptionsStep(t) {
  return tlStep(2, t.id === 'merge' ? 'Check the order' : 'Set what you need', tlOptions(t));
}

// ---- step 3: the run and its outcome ----

function tlCanRun(t) {
  const list = TL.files[t.id];
  return !TL.busy && list.length >= (t.id === 'merge' ? 2 : 1) && !list.some((f) => f.error);
}

function tlRunStep(t) {
  const run = '<div class="tlBtns"><button class="btn primary" data-tlrun' + (tlCanRun(t) ? '' : ' disabled') + '>' + icon('play') +
    esc(TL.busy ? 'Working…' : t.run) + '</button><span class="note">Saved as a new file. Your original stays as it is.</span></div>';
  return tlStep(3, '', '<div>' + run + tlOutcome(t) + '</div>');
}

// Where the new file lies, said truly: beside the original, or in
// Documents when the original's folder could not be written to.
function tlWhere(r) {
  const first = TL.files[TL.tool][0];
  const dir = (p) => String(p || '').replace(/[\\/][^\\/]*$/, '').toLowerCase();
  if (!first || dir(first.path) === dir(r.path)) return 'It is next to the original, which was not changed.';
  return 'The original’s folder could not be written to, so it is in your Documents folder. The original was not changed.';
}

function tlOutcome(t) {
  if (TL.error) return '<div class="banner bad tlOut" role="alert">' + icon('alert') + '<div><b>That did not work</b><p>' + esc(TL.error) + '</p></div></div>';
  const r = TL.result;
  if (!r) return '';
  const facts = [fmtB(r.size)];
  if (r.w && r.h) facts.push(r.w + ' × ' + r.h + ' px');
  if (r.pages) facts.push(tlPlural(r.pages, 'page'));
  if (r.before > r.size && t.id !== 'merge' && t.id !== 'split') facts.push('was ' + fmtB(r.before));
  return '<div class="banner ' + (r.met ? 'ok' : 'warn') + ' tlOut" role="status">' + icon(r.met ? 'checkcircle' : 'alert') +
    '<div><b>Saved as ' + esc(r.name) + '</b><p>' + esc(facts.join(' · ')) + '</p><p>' + esc(tlWhere(r)) + '</p>' +
    (r.note ? '<p>' + esc(r.note) + '</p>' : '') + '</div>' +
    '<button class="btn" data-tlshow="' + esc(r.path) + '">' + icon('folder') + 'Show in folder</button></div>';
}

// ---- actions ----

// A field's text as a whole number above 0, else 0.
function tlNum(key) {
  const n = Number(String(TL.fields[key]).trim());
  return Number.isFinite(n) && n > 0 ? Math.round(n) : 0;
}

function tlBody(t) {
  const body = { tool: t.id, files: TL.files[t.id].map((f) => f.path) };
  if (t.id === 'photo') Object.assign(body, { maxKB: tlNum('maxKB'), minKB: tlNum('minKB'), width: tlNum('width'), height: tlNum('height'), dpi: tlNum('dpi') });
  if (t.id === 'compress') body.maxKB = tlNum('pdfKB');
  if (t.id === 'img2pdf') Object.assign(body, { maxKB: tlNum('picKB'), a4: TL.a4 });
  if (t.id === 'split') body.pages = TL.fields.pages;
  return body;
}

async function tlPick(add) {
  if (TL.picking || TL.busy) return;
  const t = tlTool();
  TL.picking = true;
  tlRender();
  try {
    const r = await api('/api/tools/pick', { kind: t.kind, multi: t.multi });
    const got = (r && r.files) || [];
    if (got.length) {
      const list = TL.files[t.id];
      TL.files[t.id] = add ? list.concat(got.filter((f) => !list.some((g) => g.path === f.path))) : got;
      TL.result = null;
      TL.error = '';
    }
  } catch (e) {
    errToast(e, 'Could not open the file dialog');
  } finally {
    TL.picking = false;
    tlRender();
  }
}

async function tlRun() {
  const t = tlTool();
  if (!tlCanRun(t)) return;
  TL.busy = true;
  TL.result = null;
  TL.error = '';
  tlRender();
  const end = await startJob('/api/tools/run', tlBody(t), {
    kind: 'tools', title: t.title, refused: (e) => { TL.error = e.message || String(e); },
  });
  if (end && end.done && end.result && end.result.path) TL.result = end.result;
  else if (end) TL.error = (end.view && end.view.state === 'failed' && end.view.error) || 'The tool stopped.';
  TL.busy = false;
  tlRender();
}

function tlClick(ev) {
  const b = ev.target instanceof Element ? ev.target.closest('button') : null;
  if (!b || b.disabled) return;
  const d = b.dataset;
  if (d.tltab !== undefined) {
    TL.tool = d.tltab;
    TL.result = null;
  } else if (d.tlpick !== undefined) {
    tlPick(d.tlpick === 'add');
    return;
  } else if (d.tlmove !== undefined) {
    const list = tlList(), i = Number(d.tlmove), j = i + Number(d.dir);
    [list[i], list[j]] = [list[j], list[i]];
    TL.result = null;
  } else if (d.tldrop !== undefined) {
    tlList().splice(Number(d.tldrop), 1);
    TL.result = null;
    TL.error = '';
  } else if (d.tlphoto !== undefined) {
    const [, max, min] = TL_PHOTO[Number(d.tlphoto)];
    Object.assign(TL.fields, { maxKB: String(max), minKB: min ? String(min) : '' });
  } else if (d.tlpdf !== undefined) {
    const kb = TL_PDF[Number(d.tlpdf)][1];
    TL.fields.pdfKB = kb ? String(kb) : '';
  } else if (d.tlrun !== undefined) {
    tlRun();
    return;
  } else if (d.tlshow !== undefined) {
    api('/api/open', { path: d.tlshow, reveal: true }).catch(failed('Could not show it in File Explorer'));
    return;
  } else {
    return;
  }
  tlRender();
}

// Typed values go into the state at once, so every repaint keeps them; the
// chips follow the fields they match.
function tlInput(ev) {
  const el = ev.target;
  if (!(el instanceof HTMLInputElement) || el.dataset.tlfield === undefined) return;
  TL.fields[el.dataset.tlfield] = el.value;
  document.querySelectorAll('#tlRoom [data-tlphoto]').forEach((c) => c.classList.toggle('on', tlPhotoOn(TL_PHOTO[Number(c.dataset.tlphoto)])));
  document.querySelectorAll('#tlRoom [data-tlpdf]').forEach((c) => c.classList.toggle('on', tlPdfOn(TL_PDF[Number(c.dataset.tlpdf)])));
}

function tlChange(ev) {
  const el = ev.target;
  if (el instanceof HTMLInputElement && el.dataset.tla4 !== undefined) TL.a4 = el.checked;
}

// Enter in a field runs the tool when its button would.
document.addEventListener('keydown', (ev) => {
  const el = ev.target;
  if (ev.key !== 'Enter' || S.room !== 'tools' || !(el instanceof HTMLInputElement) || !el.closest('#tlRoom')) return;
  ev.preventDefault();
  tlRun();
});
