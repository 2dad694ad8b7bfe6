'use strict';
// Copy text: reads the text in a picture of the Library on this PC through
// "/api/ocr" and shows it in a sheet to copy from. Offers libraryPreview:
// the Library's preview of a picture with a path gets a "Copy text" button.
// ocrOpen(path) may be called by any other script too. Only the answer to
// the newest request is shown; closing the waiting sheet drops a late one.
feature({ id: 'ocr', title: 'Copy text', icon: 'copy', libraryPreview: ocrPreviewButton });

const OCR = { seq: 0, path: '', text: '' };

// The Library's preview hook: once per preview, for pictures with a path.
function ocrPreviewButton(f, acts) {
  if (!f || f.kind !== 'image' || !f.path || !acts || acts.querySelector('[data-ocr]')) return;
  const b = document.createElement('button');
  b.className = 'btn';
  b.dataset.ocr = '1';
  b.innerHTML = icon('copy') + 'Copy text';
  b.addEventListener('click', () => ocrOpen(f.path));
  acts.appendChild(b);
}

// "English (United States)" for "en-US"; the tag itself when the browser
// cannot name it.
function ocrLangName(tag) {
  try {
    const [lang, region] = String(tag).split(/[-_]/);
    const name = new Intl.DisplayNames(['en'], { type: 'language' }).of(lang);
    if (!region) return name || tag;
    const where = new Intl.DisplayNames(['en'], { type: 'region' }).of(region.toUpperCase());
    return name && where ? name + ' (' + where + ')' : tag;
  } catch (_) {
    return tag;
  }
}

function ocrSheet(title, body, foot) {
  const sheet = modal('<div class="sheetHead"><h2>' + title + '</h2></div><div class="sheetBody ocrBody">' + body + '</div>' +
    '<div class="sheetFoot">' + foot + '</div>', 'ocrSheet');
  sheet.addEventListener('click', (ev) => {
    const b = ev.target instanceof Element && ev.target.closest('[data-ocract]');
    if (!b) return;
    if (b.dataset.ocract === 'close') { OCR.seq++; closeModal(); }
    else if (b.dataset.ocract === 'copy') ocrCopy(sheet);
  });
  return sheet;
}

const OCR_CLOSE = '<button class="btn" data-ocract="close">Close</button>';

function ocrOpen(path) {
  const seq = ++OCR.seq;
  OCR.path = path;
  const thumb = '/api/library/thumb?path=' + encodeURIComponent(path) + '&size=256';
  const lines = '<div class="ocrLines" aria-busy="true"><span class="sr" role="status">Reading text\u2026</span>' +
    '<div class="skel"></div><div class="skel"></div><div class="skel short"></div></div>';
  const sheet = ocrSheet('Copy text', '<p class="muted">Reading the text in this image on this PC.</p>' +
    '<img class="ocrThumb" alt="" src="' + esc(thumb) + '">' + lines, OCR_CLOSE);
  const img = sheet.querySelector('.ocrThumb');
  img.addEventListener('error', () => { img.hidden = true; });
  api('/api/ocr', { path }).then((r) => {
    if (seq === OCR.seq && sheet.isConnected) ocrShow(r || {});
  }, (e) => {
    if (seq !== OCR.seq || !sheet.isConnected || (e && e.silent)) return;
    ocrSheet('Could not read this image', '<p>' + esc((e && e.message) || 'The text could not be read.') + '</p>', OCR_CLOSE);
  });
}

function ocrShow(r) {
  OCR.text = String(r.text || '');
  const n = Number(r.chars) || 0;
  const readAs = '<p class="muted">Read as ' + esc(ocrLangName(r.lang || '')) + (OCR.text ? ' \u00b7 ' + fmtN(n) + (n === 1 ? ' character' : ' characters') : '') + '</p>';
  if (!OCR.text) {
    ocrSheet('Copy text', readAs + '<p>No text was found in this image.</p><p class="muted">Try a larger or sharper picture.</p>', OCR_CLOSE);
    return;
  }
  const sheet = ocrSheet('Copy text', readAs + '<textarea class="ocrText" readonly rows="12" aria-label="Text found in the image"></textarea>',
    OCR_CLOSE + '<button class="btn primary" data-ocract="copy">' + icon('copy') + 'Copy text</button>');
  sheet.querySelector('.ocrText').value = OCR.text;
}

async function ocrCopy(sheet) {
  try {
    if (!navigator.clipboard || !navigator.clipboard.writeText) throw new Error('no clipboard');
    await navigator.clipboard.writeText(OCR.text);
    toast('Copied to the clipboard.', 'ok');
    return;
  } catch (_) { /* try the page's own copy below */ }
  const area = sheet.querySelector('.ocrText');
  let copied = false;
  if (area) {
    area.focus();
    area.select();
    try { copied = document.execCommand('copy'); } catch (_) { copied = false; }
  }
  if (copied) toast('Copied to the clipboard.', 'ok');
  else toast('Could not copy. Select the text and press Ctrl+C.', 'bad');
}
