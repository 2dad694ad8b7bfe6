'use strict';
// Cloud cleanup: OneDrive files that are also stored on this PC. The generic
// module room draws it from the "cloud" report; this file gives the module's
// record, which words its rows' risk tags for freeing rather than removing,
// and the texts of its action's confirmation sheet (the sheet hook).
feature({
  id: 'cloud', title: 'Cloud cleanup', icon: 'cloud', nav: { after: ['leftovers', 'apps'] },
  tile: { text: 'OneDrive copies on this PC' },
  actions: { 'free-cloud': { label: 'Free up space', icon: 'download', style: 'primary' } },
  risks: { safe: 'Safe to free up', review: 'Kept on purpose' },
  sheet: cloudSheet,
  module: {
    desc: 'Files from OneDrive that are also stored on this PC. \u201cFree up space\u201d keeps them safe in the cloud and removes only the local copy \u2014 they download again when you open them. Nothing is deleted.',
    checks: ['Files from your OneDrive folders that are stored on this PC',
      'Files at least 5 MB, grouped by the folder they are in',
      'Files you haven\u2019t opened or changed for 30 days are pre-selected',
      'Files you chose to \u201cAlways keep on this device\u201d are never pre-selected'],
  },
});

function cloudSheet(s, action, items) {
  if (action !== 'free-cloud') return;
  s.title = 'Free up space';
  s.sub = plural(items.length, 'file', 'files') + ' \u00b7 ' + fmtB(sumSize(items));
  s.body = '<p>The files stay in OneDrive. Only the copy on this PC is removed, and each file downloads again when you open it. Nothing is deleted.</p>' +
    pathList(items);
  s.confirm = 'Free up space';
  s.style = 'primary';
}
