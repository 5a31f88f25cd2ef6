// Tally Desk page script: the five-step wizard (permission, load, select, running,
// complete) on top of window.HostBridge, the page's only way to the program.
//
// Every text that comes from a guide, an event, a result or an error goes into the
// page as plain text (textContent or text nodes), never as markup.

// The maker's two outside addresses.
const SUPPORT_EMAIL = 'support@plenmark.com';
const TERMS_URL = 'https://plenmark.com/terms';

const { invoke, listen, app, dialog, clipboard, opener } = window.HostBridge;

const PERMISSION_POLL_INTERVAL = 1500;
const PERMISSION_POLL_TIMEOUT = 120000;
const stepIds = ['step-permission', 'step-load', 'step-select', 'step-running', 'step-complete'];

// 2 x pi x 52, the progress arc's length.
const RING_CIRCUMFERENCE = 326.73;
const LABEL_RESET_DELAY = 2500;

const STATUS_ICONS = {
  starting: '...',
  completed: '\u2713',
  skipped: '\u2192',
  failed: '\u2717',
  partial: '\u25D0',
};

// The message of the skipped event that the run sends for a screen it presses on
// past a fill that failed: the screen's completed event follows, but what the fill
// could not do stays undone.
const PARTIAL_FAILURE_PREFIX = 'Partial failure: ';

let guide = null;
let guideJson = '';
let totalScreensToProcess = 0;
let completedScreens = 0;
let startTime = null;
let elapsedTimerId = null;
let debugLog = [];
let lastResult = null;
let permissionPollId = null;

// ---------------------------------------------------------------------------
// Small helpers

function $(id) {
  return document.getElementById(id);
}

function el(tag, attributes = {}, children = []) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attributes)) {
    if (key === 'className') {
      node.className = value;
    } else if (key === 'textContent') {
      node.textContent = value;
    } else if (key.startsWith('data-')) {
      node.setAttribute(key, value);
    } else {
      node[key] = value;
    }
  }
  for (const child of [].concat(children)) {
    if (child === null || child === undefined || child === '') continue;
    node.append(typeof child === 'string' || typeof child === 'number' ? document.createTextNode(String(child)) : child);
  }
  return node;
}

function showStep(name) {
  for (const id of stepIds) {
    $(id).style.display = 'none';
  }
  $('step-' + name).style.display = 'block';
}

function formatElapsed(milliseconds) {
  // A wall clock set back during a run must not show a negative time.
  const seconds = Math.max(0, Math.floor(milliseconds / 1000));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
}

// The host bridge rejects with plain strings; anything else is turned into one.
function errorText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  return String(error);
}

function hasText(value) {
  return typeof value === 'string' && value !== '';
}

// ---------------------------------------------------------------------------
// Permission (shown only when the start-up check answers false)

async function checkPermission() {
  let granted = false;
  try {
    granted = await invoke('check_permission');
  } catch (error) {
    console.error('check_permission failed:', error);
  }
  showStep(granted === true ? 'load' : 'permission');
}

function openAccessibilitySettings() {
  invoke('open_accessibility_settings').catch((error) => console.error('open_accessibility_settings failed:', error));
}

function stopPermissionPolling() {
  if (permissionPollId !== null) {
    clearInterval(permissionPollId);
    permissionPollId = null;
  }
}

function startPermissionPolling() {
  $('permission-initial').style.display = 'none';
  $('permission-waiting').style.display = 'block';
  $('permission-timeout').style.display = 'none';
  const pollStart = Date.now();
  stopPermissionPolling();
  const pollId = setInterval(async () => {
    let granted = false;
    try {
      granted = await invoke('check_permission');
    } catch (error) {
      console.error('check_permission failed:', error);
    }
    if (permissionPollId !== pollId) return; // stopped while the check was on its way
    if (granted === true) {
      stopPermissionPolling();
      showStep('load');
    } else if (Date.now() - pollStart > PERMISSION_POLL_TIMEOUT) {
      stopPermissionPolling();
      $('permission-waiting').style.display = 'none';
      $('permission-timeout').style.display = 'block';
    }
  }, PERMISSION_POLL_INTERVAL);
  permissionPollId = pollId;
}

// ---------------------------------------------------------------------------
// Loading a guide

function showLoadError(message) {
  const box = $('load-error');
  box.textContent = message;
  box.style.display = 'block';
}

async function loadGuide(text) {
  let parsed;
  try {
    parsed = await invoke('parse_guide', { json: text });
  } catch (error) {
    showLoadError(errorText(error));
    return;
  }
  guide = parsed;
  guideJson = text;
  $('load-error').style.display = 'none';
  showCharitySelector();
}

async function openFile() {
  let path;
  try {
    path = await dialog.open({
      title: 'Select Plenmark Automation Guide',
      filters: [{ name: 'JSON', extensions: ['json'] }],
    });
  } catch (error) {
    console.error('open dialog failed:', error);
    return;
  }
  if (!path) return;
  let text;
  try {
    text = await invoke('read_file', { path });
  } catch (error) {
    showLoadError('Could not read file: ' + errorText(error));
    return;
  }
  await loadGuide(text);
}

async function pasteFromClipboard() {
  let text;
  try {
    text = await clipboard.readText();
  } catch (error) {
    showLoadError('Clipboard error: ' + errorText(error));
    return;
  }
  // trim() counts a byte-order mark as white space; the guide reader then refuses it.
  if (typeof text !== 'string' || !text.trim().startsWith('{')) {
    showLoadError("Clipboard doesn't contain a valid JSON guide.");
    return;
  }
  await loadGuide(text);
}

// ---------------------------------------------------------------------------
// Charity selection

function charityRow(charity, index) {
  const box = el('input', { type: 'checkbox', className: 'charity-check', checked: true, 'data-index': String(index) });
  const row = el('div', { className: 'charity-item' }, [
    box,
    el('span', { className: 'charity-name', textContent: String(charity.charityName) }),
    el('span', { className: 'charity-meta', textContent: `${charity.screens.length} screens` }),
  ]);
  // The whole row is the box's target, as its pointer cursor promises.
  row.addEventListener('click', (event) => {
    if (event.target !== box) box.checked = !box.checked;
  });
  return row;
}

function showCharitySelector() {
  $('stat-year').textContent = String(guide.year);
  const count = guide.totalCharities;
  $('stat-charities').textContent = `${count}${count === 1 ? ' charity' : ' charities'}`;
  $('stat-value').textContent = '$' + Number(guide.totalValue).toFixed(2);

  const list = $('charity-list');
  list.replaceChildren(...guide.charities.map(charityRow));

  const selectAll = $('select-all');
  selectAll.checked = true;
  selectAll.onchange = () => {
    for (const box of list.querySelectorAll('.charity-check')) {
      box.checked = selectAll.checked;
    }
  };

  checkTurboTaxStatus();
  showStep('select');
}

async function checkTurboTaxStatus() {
  const banner = $('tt-status');
  let found;
  try {
    found = await invoke('check_turbotax');
  } catch (error) {
    banner.style.display = 'none';
    return;
  }
  if (found === true) {
    banner.className = 'tt-status ready';
    banner.textContent = '\u2713 TurboTax Desktop detected';
  } else {
    banner.className = 'tt-status not-ready';
    banner.textContent = '\u26A0 TurboTax Desktop not detected \u2014 please open it';
  }
  banner.style.display = 'block';
}

// ---------------------------------------------------------------------------
// A run

async function startAutomation() {
  const selected = Array.from($('charity-list').querySelectorAll('.charity-check'))
    .filter((box) => box.checked)
    .map((box) => parseInt(box.getAttribute('data-index'), 10));
  if (selected.length === 0) return;

  totalScreensToProcess = selected.reduce((sum, index) => sum + guide.charities[index].screens.length, 0);
  completedScreens = 0;
  debugLog = [];
  startTime = Date.now();

  updateProgressRing(0);
  $('screen-status').replaceChildren();
  $('running-charity').textContent = 'Preparing...';
  $('stat-screens-done').textContent = `0 / ${totalScreensToProcess} screens`;
  $('stat-elapsed').textContent = '0:00';

  if (elapsedTimerId !== null) clearInterval(elapsedTimerId);
  elapsedTimerId = setInterval(() => {
    $('stat-elapsed').textContent = formatElapsed(Date.now() - startTime);
  }, 1000);

  const stop = $('btn-stop');
  stop.textContent = 'Stop Automation';
  stop.disabled = false;
  showStep('running');

  let result;
  try {
    result = await invoke('run_automation', { json: guideJson, selectedCharities: selected });
  } catch (error) {
    result = { succeeded: 0, failed: 1, total: selected.length, error: errorText(error) };
  }
  showComplete(result);
}

function updateProgressRing(fraction) {
  $('progress-ring').style.strokeDashoffset = String(RING_CIRCUMFERENCE * (1 - fraction));
  // toPrecision drops the binary noise (29/200 is 14.4999...), so halves round up.
  const percent = Math.round(Number((fraction * 100).toPrecision(12)));
  $('progress-text').textContent = `${percent}%`;
}

const PARTIAL_NOTE = 'entered in part';

function screenRow(id, status, name) {
  const row = el('div', { id, className: 'screen-entry' }, [
    el('span', { className: 'screen-icon' }),
    el('span', { className: 'screen-label', textContent: String(name) }),
  ]);
  setRowStatus(row, status);
  return row;
}

function setRowStatus(row, status) {
  if (row.className === `screen-entry ${status}`) return;
  row.className = `screen-entry ${status}`;
  row.firstChild.textContent = STATUS_ICONS[status] ?? '';
  const note = row.querySelector('.screen-note');
  if (status === 'partial' && !note) {
    row.append(el('span', { className: 'screen-note', textContent: PARTIAL_NOTE }));
  } else if (status !== 'partial' && note) {
    note.remove();
  }
}

// One scroll per frame: reading the list's height after every row would lay the
// page out once per event.
let scrollQueued = false;
function scrollScreenListToEnd() {
  if (scrollQueued) return;
  scrollQueued = true;
  requestAnimationFrame(() => {
    scrollQueued = false;
    const list = $('screen-status');
    list.scrollTop = list.scrollHeight;
  });
}

function handleProgress(event) {
  const p = event.payload;
  $('running-charity').textContent = `${p.charityName} (${p.charityIndex + 1}/${p.totalCharities})`;
  const id = `screen-${p.charityIndex}-${p.screenIndex}`;
  const list = $('screen-status');
  let row = document.getElementById(id);

  if (p.status === 'starting') {
    if (row) {
      setRowStatus(row, 'starting');
    } else {
      list.append(screenRow(id, 'starting', p.screenName));
    }
    scrollScreenListToEnd();
    return;
  }

  const partialFailure = p.status === 'skipped' && hasText(p.message) && p.message.startsWith(PARTIAL_FAILURE_PREFIX);
  // A screen entered in part stays so when the run presses on past it.
  const partial = partialFailure || (row !== null && row.getAttribute('data-partial') === '1');
  const shown = partial && p.status !== 'failed' ? 'partial' : p.status;
  if (row) {
    setRowStatus(row, shown);
  } else {
    row = screenRow(id, shown, p.screenName);
    list.append(row);
  }
  if (partialFailure) {
    row.setAttribute('data-partial', '1');
    row.title = 'Entered only in part: ' + p.message.slice(PARTIAL_FAILURE_PREFIX.length);
  }
  if (p.status === 'completed' && !partial && row.getAttribute('data-counted') !== '1') {
    row.setAttribute('data-counted', '1');
    completedScreens += 1;
    updateProgressRing(completedScreens / totalScreensToProcess);
    $('stat-screens-done').textContent = `${completedScreens} / ${totalScreensToProcess} screens`;
  }
  debugLog.push({
    time: formatElapsed(Date.now() - startTime),
    charity: p.charityName,
    screen: p.screenName,
    status: p.status,
    message: hasText(p.message) ? p.message : null,
  });
}

async function stopAutomation() {
  try {
    await invoke('stop_automation');
  } catch (error) {
    console.error('stop_automation failed:', error);
    return;
  }
  const stop = $('btn-stop');
  stop.textContent = 'Stopping...';
  stop.disabled = true;
}

// ---------------------------------------------------------------------------
// Completion

const NEXT_STEPS = [
  'You should now be on the "Your charities and donations" screen. If you see a "Needs Review" badge, this is normal.',
  'Click "Done" on this screen.',
  "On the next screen, confirm whether any charities are a fraternal society, veterans' organization, nonprofit cemetery, or private foundation. (Usually none are \u2014 just click \"Continue\".)",
  'You\'ll reach the "Thanks, we got your donation info" screen.',
  'Hit the "Back" button twice to return to your charities list \u2014 the "Needs Review" badge should now be cleared.',
];

function buildReviewInstructions() {
  let itemsOver500 = false;
  let anyItems = false;
  for (const charity of guide ? guide.charities : []) {
    for (const screen of charity.screens) {
      const name = screen.screenName;
      if (!hasText(name)) continue;
      if (name.includes('donations over $500')) itemsOver500 = true;
      if (name.includes('Tell us about your donated items')) anyItems = true;
    }
  }
  const hints = [];
  if (itemsOver500) {
    hints.push(
      "For item donations over $500 (Form 8283): the Tally Desk filled in 'Purchase' as the acquisition method, 'Yes' for owned more than one year, and 'Yes' for acquired on multiple dates. Cost basis was left blank unless you set an original purchase price in Plenmark. Confirm these match reality for each item donation.",
      "For \"Tell us how the charity will use your donated item\": we selected 'No' (assumes resale). Correct this per charity if the item was used for the charity's mission.",
      "For \"Uncommon situations\": we selected 'None of these'. Check each donation if you retained partial ownership, attached usage restrictions, or gave others rights to the item."
    );
  }
  if (anyItems) {
    hints.push(
      'For non-cash items over $250: TurboTax may ask for item condition (good, fair, poor). Select the condition that best describes your items.'
    );
  }
  hints.push('Verify that charity addresses, dates, and amounts look correct.');
  return hints;
}

// One item of the finish-by-hand list: the charity, the screen and what was not entered.
function incompleteItem(screen) {
  return el('li', { className: 'incomplete-item' }, [
    el('span', { className: 'review-bullet', textContent: '\u270E' }),
    el('span', { className: 'incomplete-text' }, [
      el('strong', { className: 'incomplete-charity', textContent: String(screen.charityName) }),
      el('span', { className: 'incomplete-screen', textContent: String(screen.screenName) }),
      el('span', { className: 'incomplete-error', textContent: 'Not entered: ' + String(screen.error) }),
    ]),
  ]);
}

function plural(count, one, many) {
  return `${count} ${count === 1 ? one : many}`;
}

function showComplete(result) {
  lastResult = result;
  if (elapsedTimerId !== null) {
    clearInterval(elapsedTimerId);
    elapsedTimerId = null;
  }
  const elapsed = formatElapsed(Date.now() - startTime);
  const hasError = hasText(result.error);
  const successful = result.failed === 0 && !hasError;
  // The screens left entered only in part, listed for the user to finish by hand
  // whatever the outcome. A run that got through every charity and left some is
  // neither a clean run nor one to retry; a run that stopped stays a stopped run.
  const incomplete = Array.isArray(result.incompleteScreens) ? result.incompleteScreens : [];
  const finishByHand = successful && incomplete.length > 0;
  const clean = successful && !finishByHand;

  $('complete-icon').textContent = clean ? '\u2705' : '\u26A0\uFE0F';
  $('complete-title').textContent = clean
    ? 'Automation Complete'
    : finishByHand
      ? 'Almost Done \u2014 Finish by Hand'
      : 'Automation Stopped';
  const message = $('complete-message');
  if (hasError) {
    message.replaceChildren(
      'We hit an error during automation. If you used your mouse or keyboard while automation was running, we suggest cleaning up and trying again.',
      el('br'),
      el('br'),
      'If this error repeats, please send us the debug log below \u2014 we can typically provide a fix within 24 hours.'
    );
  } else if (finishByHand) {
    message.textContent =
      `Your donations were entered into TurboTax, but we couldn't fill in ${plural(incomplete.length, 'screen', 'screens')} completely. ` +
      'Finish what is listed below by hand in TurboTax, then review each entry.';
  } else {
    message.textContent = 'All donations entered into TurboTax. Review each entry to answer any remaining questions.';
  }
  if (finishByHand) {
    const toFinish = new Set(incomplete.map((screen) => screen.charityIndex)).size;
    $('complete-stats').textContent = `${result.succeeded} of ${result.total} charities entered in full \u00B7 ${toFinish} to finish by hand`;
  } else {
    $('complete-stats').textContent = `${result.succeeded} of ${result.total} charities completed`;
  }
  $('complete-detail').textContent = `${completedScreens} screens completed \u00B7 ${elapsed}`;

  $('incomplete-list').replaceChildren(...incomplete.map(incompleteItem));
  $('incomplete-section').style.display = incomplete.length > 0 ? 'block' : 'none';
  if (successful) {
    $('next-steps-list').replaceChildren(...NEXT_STEPS.map((text) => el('li', { textContent: text })));
    $('review-list').replaceChildren(
      ...buildReviewInstructions().map((text) =>
        el('li', {}, [el('span', { className: 'review-bullet', textContent: '\u26A0' }), el('span', { textContent: text })])
      )
    );
    $('review-section').style.display = 'block';
    $('error-recovery').style.display = 'none';
    // The support zip then holds the bundle of the first screen left incomplete.
    $('debug-section').style.display = finishByHand ? 'block' : 'none';
    $('btn-retry').style.display = 'none';
    $('btn-done').className = 'btn btn-primary';
  } else {
    $('review-section').style.display = 'none';
    $('error-recovery').style.display = 'block';
    $('debug-section').style.display = 'block';
    $('btn-retry').style.display = 'inline-flex';
    $('btn-done').className = 'btn btn-secondary';
  }
  showStep('complete');
}

function retry() {
  showStep('select');
  checkTurboTaxStatus();
}

// ---------------------------------------------------------------------------
// Debug bundle

function bundleMetadata(now) {
  return {
    app: 'Plenmark Tally Desk',
    version: $('app-version').textContent || 'unknown',
    timestamp: now.toISOString(),
    platform: 'windows',
    guide: {
      year: guide.year,
      charities: guide.totalCharities,
      screens: guide.totalScreens,
      value: guide.totalValue,
    },
    elapsed: formatElapsed(now.getTime() - startTime),
    screensCompleted: completedScreens,
    screensTotal: totalScreensToProcess,
    result: {
      succeeded: lastResult.succeeded,
      failed: lastResult.failed,
      total: lastResult.total,
      error: hasText(lastResult.error) ? lastResult.error : null,
    },
  };
}

// tt-debug-YYYY-MM-DD_HH-MM-.zip in UTC.
function defaultBundleName(now) {
  const stamp = now.toISOString().replace(/[:.]/g, '-').replace('T', '_').slice(0, 17);
  return `tt-debug-${stamp}.zip`;
}

// Two-space indentation; JSON.stringify's escapes are the ones the bundle's readers expect.
function bundleJson(value) {
  return JSON.stringify(value, null, 2);
}

async function saveDebugBundle() {
  const button = $('btn-copy-debug');
  const resetLabelLater = () =>
    setTimeout(() => {
      button.textContent = 'Save Debug Bundle';
    }, LABEL_RESET_DELAY);

  const now = new Date();
  const metadata = bundleMetadata(now);
  const bundleDir = hasText(lastResult.debugBundleDir) ? lastResult.debugBundleDir : '';
  let path;
  try {
    path = await dialog.save({
      title: 'Save debug bundle',
      defaultPath: defaultBundleName(now),
      filters: [{ name: 'Zip archive', extensions: ['zip'] }],
    });
  } catch (error) {
    button.textContent = 'Save failed';
    console.error('save dialog failed:', error);
    resetLabelLater();
    return;
  }
  if (!path) return;

  button.textContent = 'Saving...';
  button.disabled = true;
  try {
    const zipPath = await invoke('package_debug_bundle', {
      bundleDir,
      frontendLogJson: bundleJson(debugLog),
      guideJson,
      metadataJson: bundleJson(metadata),
      destZipPath: path,
    });
    button.textContent = 'Saved!';
    try {
      await invoke('show_in_folder', { path: zipPath });
    } catch (error) {
      // Explorer not opening does not undo the saved zip.
    }
  } catch (error) {
    button.textContent = 'Save failed';
    console.error('package_debug_bundle failed:', error);
  }
  button.disabled = false;
  resetLabelLater();
}

async function openTerms(event) {
  event.preventDefault();
  try {
    await opener.openUrl(TERMS_URL);
  } catch (error) {
    console.error('Failed to open Terms of Service:', error);
  }
}

// ---------------------------------------------------------------------------
// Start

function attachHandlers() {
  const onClick = (id, handler) => $(id).addEventListener('click', handler);
  onClick('btn-grant-permission', () => {
    openAccessibilitySettings();
    startPermissionPolling();
  });
  onClick('btn-open-settings', () => {
    openAccessibilitySettings();
    startPermissionPolling();
  });
  onClick('btn-open-settings-timeout', () => {
    openAccessibilitySettings();
    startPermissionPolling();
  });
  onClick('btn-open-settings-retry', openAccessibilitySettings);
  onClick('btn-skip-permission', () => {
    stopPermissionPolling();
    showStep('load');
  });
  onClick('btn-skip-permission-timeout', () => showStep('load'));
  onClick('btn-open-file', openFile);
  onClick('btn-paste', pasteFromClipboard);
  onClick('btn-start', startAutomation);
  onClick('btn-stop', stopAutomation);
  onClick('btn-retry', retry);
  onClick('btn-done', () => showStep('load'));
  onClick('btn-copy-debug', saveDebugBundle);
}

async function onDocumentLoaded() {
  checkPermission();
  try {
    $('app-version').textContent = 'v' + (await app.getVersion());
  } catch (error) {
    // The version stays empty; the debug bundle then says "unknown".
  }
  $('tos-link').addEventListener('click', openTerms);
}

document.querySelector('.debug-email strong').textContent = SUPPORT_EMAIL;
attachHandlers();
listen('automation-progress', handleProgress).catch((error) => console.error('listen failed:', error));

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', onDocumentLoaded);
} else {
  onDocumentLoaded();
}
