'use strict';
// Cloud cleanup: OneDrive files that are also stored on this PC. The generic
// module room draws it; this file names the module, its action and its own
// confirmation sheet, and words the risk tags for freeing rather than removing.

MODULES.cloud = {
  title: 'Cloud cleanup', icon: 'globe',
  desc: 'Files from OneDrive that are also stored on this PC. \u201cFree up space\u201d keeps them safe in the cloud and removes only the local copy \u2014 they download again when you open them. Nothing is deleted.',
  checks: ['Files from your OneDrive folders that are stored on this PC',
    'Files at least 5 MB, grouped by the folder they are in',
    'Files you haven\u2019t opened or changed for 30 days are pre-selected',
    'Files you chose to \u201cAlways keep on this device\u201d are never pre-selected'],
};

ACTION['free-cloud'] = { label: 'Free up space', icon: 'download', style: 'primary' };

navAfter(BASE_NAV, 'apps', { id: 'cloud', title: 'Cloud cleanup', icon: 'cloud' });

function cloudSheet(items) {
  const sheet = modal('<div class="sheetHead"><h2>Free up space</h2><p class="muted">' + plural(items.length, 'file', 'files') + ' \u00b7 ' +
    fmtB(sumSize(items)) + '</p></div>' +
    '<div class="sheetBody"><p>The files stay in OneDrive. Only the copy on this PC is removed, and each file downloads again when you open it. Nothing is deleted.</p>' +
    pathList(items) + '</div>' +
    '<div class="sheetFoot"><span class="muted fine">' + icon('shield') + 'Every path is checked again right before anything is touched.</span>' +
    '<button class="btn" id="sheetCancel">Cancel</button><button class="btn primary" id="sheetOk">Free up space</button></div>');
  sheet.querySelector('#sheetCancel').addEventListener('click', closeModal);
  sheet.querySelector('#sheetOk').addEventListener('click', () => {
    closeModal();
    cloudFree(items);
  });
}

async function cloudFree(items) {
  try {
    const { jobId } = await api('/api/action', { module: 'cloud', action: 'free-cloud', ids: items.map((it) => it.id), mode: 'permanent', options: {} });
    trackStarted(jobId, 'action:cloud:free-cloud', '');
    render();
    await runJob(jobId, async (result, view) => {
      try { await loadReport('cloud', true); } catch (e) { errToast(e); }
      await refreshState();
      showResult(result, view);
    });
  } catch (e) {
    errToast(e);
  }
  render();
}

{
  const baseModal = openActionModal;
  openActionModal = function (m, action, items, opts) {
    if (m === 'cloud' && action === 'free-cloud') return cloudSheet(items);
    return baseModal(m, action, items, opts);
  };
  const baseRow = itemRow;
  itemRow = function (m, it, prot) {
    if (m !== 'cloud') return baseRow(m, it, prot);
    const saved = { safe: RISK.safe, review: RISK.review };
    RISK.safe = 'Safe to free up';
    RISK.review = 'Kept on purpose';
    try {
      return baseRow(m, it, prot);
    } finally {
      Object.assign(RISK, saved);
    }
  };
}
