// Saving a debug bundle after an unsuccessful run: the zip the host makes, the exact
// bytes of the page's two JSON texts, the button's labels and their resets on
// Playwright's clock, and the terms link.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileBrowser, openPage, loadByPaste, sampleGuide, sampleGuideText, scenario, tempFolder, text, waitForStep } from './harness.mjs';

const browser = fileBrowser();

const zipEntries = (zip) => execFileSync('unzip', ['-Z1', zip], { encoding: 'utf8' }).split('\n').filter(Boolean).sort();
const zipText = (zip, name) => execFileSync('unzip', ['-p', zip, name], { encoding: 'utf8' });

// Records every label and disabled state the save button goes through.
function recordButton() {
  document.addEventListener('DOMContentLoaded', () => {
    const button = document.getElementById('btn-copy-debug');
    window.__labels = [];
    new MutationObserver(() => {
      const state = `${button.textContent}${button.disabled ? ' (disabled)' : ''}`;
      if (window.__labels.at(-1) !== state) window.__labels.push(state);
    }).observe(button, { childList: true, characterData: true, subtree: true, attributes: true });
  });
}

async function settled(session) {
  await new Promise((resolve) => setImmediate(resolve));
  await session.delivered();
}

// "Saved!" and enabled again: the zip has been shown in its folder.
const saved = (page) => page.locator('#btn-copy-debug:not([disabled])', { hasText: 'Saved!' }).waitFor();
const labels = (page) => page.evaluate(() => window.__labels);
const label = (page) => text(page, '#btn-copy-debug');

// The failing screen's name holds every kind of character the escape rules name.
const oddScreen = 'What kind of gift "did" you make? \\ \t \u0001 \u00e9 \u2028';
const failingGuide = sampleGuide((g) => {
  g.charities[0].screens[1].screenName = oddScreen;
}).replace('"totalValue": 1019.88', '"totalValue": 100.0');

test('a failed run saves its failure bundle with the page log and metadata, byte for byte', async () => {
  const out = tempFolder();
  const zips = [path.join(out, 'first', 'bundle.zip'), path.join(out, 'second.zip')];
  const saves = [...zips];
  const session = await openPage(browser(), {
    clock: new Date('2027-03-03T09:00:00.000Z'),
    initScript: recordButton,
    services: { 'dialog.save': () => saves.shift() },
  });
  try {
    const { page, context, host } = session;
    await context.clock.pauseAt(new Date('2027-03-03T09:04:02.000Z'));
    await page.locator('#app-version', { hasText: 'v1.3.28' }).waitFor();
    await loadByPaste(session, failingGuide);
    const held = host.hold(2); // the first screen completed
    await page.click('#btn-start');
    await held;
    await session.delivered(); // both events reach the page before the clock moves on
    await context.clock.runFor(3000);
    host.release();
    await waitForStep(page, 'complete');
    const result = host.lines.find((line) => line.ok && line.ok.debugBundleDir).ok;
    const failed = host.events().find((e) => e.status === 'failed');

    await context.clock.pauseAt(new Date('2027-03-03T09:05:07.250Z'));
    await page.click('#btn-copy-debug');
    await saved(page);
    assert.deepEqual(await labels(page), ['Saving... (disabled)', 'Saved! (disabled)', 'Saved!']);
    assert.deepEqual(session.askedFor('dialog.save')[0], {
      title: 'Save debug bundle',
      defaultPath: 'tt-debug-2027-03-03_09-05-.zip',
      filters: [{ name: 'Zip archive', extensions: ['zip'] }],
    });
    const packaged = session.askedFor('package_debug_bundle')[0];
    assert.equal(packaged.bundleDir, result.debugBundleDir);
    assert.equal(packaged.destZipPath, zips[0]);
    assert.deepEqual(session.askedFor('show_in_folder'), [{ path: zips[0] }]);

    assert.deepEqual(zipEntries(zips[0]), [
      'error.txt', 'frontend-log.json', 'guide.json', 'heading-diagnostics.txt', 'metadata.json', 'tally-desk.log', 'uia-tree.txt',
    ]);
    assert.equal(zipText(zips[0], 'guide.json'), failingGuide);
    assert.equal(
      zipText(zips[0], 'frontend-log.json'),
      `[
  {
    "time": "0:00",
    "charity": "American Red Cross",
    "screen": "Let's enter your charities one at a time",
    "status": "completed",
    "message": null
  },
  {
    "time": "0:03",
    "charity": "American Red Cross",
    "screen": "What kind of gift \\"did\\" you make? \\\\ \\t \\u0001 \u00e9 \u2028",
    "status": "failed",
    "message": ${JSON.stringify(failed.message)}
  }
]`
    );
    const metadata = (timestamp, elapsed) => `{
  "app": "Plenmark Tally Desk",
  "version": "v1.3.28",
  "timestamp": "${timestamp}",
  "platform": "windows",
  "guide": {
    "year": 2024,
    "charities": 3,
    "screens": 15,
    "value": 100
  },
  "elapsed": "${elapsed}",
  "screensCompleted": 1,
  "screensTotal": 15,
  "result": {
    "succeeded": 0,
    "failed": 1,
    "total": 3,
    "error": ${JSON.stringify(result.error)}
  }
}`;
    assert.equal(zipText(zips[0], 'metadata.json'), metadata('2027-03-03T09:05:07.250Z', '1:05'));

    // The label goes back 2500 ms after the attempt ended; the detail line stays as the run left it.
    await context.clock.runFor(2499);
    assert.equal(await label(page), 'Saved!');
    await context.clock.runFor(1);
    assert.equal(await label(page), 'Save Debug Bundle');
    assert.equal(await page.isDisabled('#btn-copy-debug'), false);
    assert.match(await text(page, '#complete-detail'), /^1 screens completed \u00B7 0:03$/);

    // The same run again, later: a new metadata record, the same folder.
    await context.clock.pauseAt(new Date('2027-03-03T10:00:00.000Z'));
    await page.click('#btn-copy-debug');
    await saved(page);
    assert.equal(session.askedFor('dialog.save')[1].defaultPath, 'tt-debug-2027-03-03_10-00-.zip');
    assert.equal(session.askedFor('package_debug_bundle')[1].bundleDir, result.debugBundleDir);
    assert.equal(zipText(zips[1], 'metadata.json'), metadata('2027-03-03T10:00:00.000Z', '55:58'));
    assert.equal(zipText(zips[1], 'frontend-log.json'), zipText(zips[0], 'frontend-log.json'));
  } finally {
    await session.close();
  }
});

describe('runs without a failure bundle get a fresh manual folder', () => {
  test('TurboTax not running, version unknown: an empty log', async () => {
    const zip = path.join(tempFolder(), 'bundle.zip');
    const session = await openPage(browser(), {
      scenarioFile: scenario('no-turbotax.json'),
      services: { 'dialog.save': () => zip, 'app.version': () => ({ err: 'no version' }) },
    });
    try {
      const { page } = session;
      await loadByPaste(session, sampleGuideText);
      await page.click('#btn-start');
      await waitForStep(page, 'complete');
      await page.click('#btn-copy-debug');
      await saved(page);
      assert.equal(session.askedFor('package_debug_bundle')[0].bundleDir, '');
      assert.deepEqual(zipEntries(zip), ['frontend-log.json', 'guide.json', 'metadata.json', 'tally-desk.log']);
      assert.equal(zipText(zip, 'frontend-log.json'), '[]');
      const metadata = JSON.parse(zipText(zip, 'metadata.json'));
      assert.equal(metadata.version, 'unknown');
      assert.deepEqual(metadata.result, { succeeded: 0, failed: 0, total: 0, error: 'TurboTax Desktop is not running' });
      assert.deepEqual(metadata.guide, { year: 2024, charities: 3, screens: 15, value: 1019.88 });
    } finally {
      await session.close();
    }
  });

  test('a rejected run; events the page logs with empty and absent messages as null', async () => {
    const zip = path.join(tempFolder(), 'bundle.zip');
    let answerRun;
    const session = await openPage(browser(), {
      services: { 'dialog.save': () => zip },
      intercept: { run_automation: () => new Promise((resolve) => { answerRun = resolve; }) },
    });
    try {
      const { page } = session;
      await loadByPaste(session, sampleGuideText);
      await page.click('#btn-start');
      await waitForStep(page, 'running');
      const base = { charityIndex: 0, charityName: 'American Red Cross', totalCharities: 3, totalScreens: 4 };
      const events = [
        { ...base, screenIndex: 0, screenName: 'A', status: 'starting', message: 'notes' },
        { ...base, screenIndex: 0, screenName: 'A', status: 'skipped', message: '' },
        { ...base, screenIndex: 1, screenName: 'B', status: 'skipped' },
        { ...base, screenIndex: 2, screenName: 'C', status: 'failed', message: 'Boom <b>x</b>' },
      ];
      for (const payload of events) {
        await page.evaluate((p) => window.__tallyHostMessage({ event: 'automation-progress', payload: p }), payload);
      }
      assert.equal(await page.$eval('#screen-0-2', (row) => row.textContent), '\u2717C');
      answerRun({ err: 'Automation thread failed: task 3 panicked' });
      await waitForStep(page, 'complete');
      await page.click('#btn-copy-debug');
      await saved(page);
      assert.equal(session.askedFor('package_debug_bundle')[0].bundleDir, '');
      const log = JSON.parse(zipText(zip, 'frontend-log.json'));
      assert.deepEqual(log.map((e) => [e.screen, e.status, e.message]), [
        ['A', 'skipped', null],
        ['B', 'skipped', null],
        ['C', 'failed', 'Boom <b>x</b>'],
      ]);
      const metadata = JSON.parse(zipText(zip, 'metadata.json'));
      assert.deepEqual(metadata.result, { succeeded: 0, failed: 1, total: 3, error: 'Automation thread failed: task 3 panicked' });
      assert.equal(metadata.screensTotal, 15);
      assert.equal(metadata.screensCompleted, 0);
    } finally {
      await session.close();
    }
  });
});

describe('saving that does not get a zip', () => {
  const cases = [
    { name: 'the dialog is cancelled', save: () => null, labels: [], console: [], packaged: 0 },
    { name: 'the dialog fails', save: () => ({ err: 'dialog broke' }), labels: ['Save failed', 'Save Debug Bundle'], console: ['save dialog failed: dialog broke'], packaged: 0 },
    {
      name: 'packaging is rejected',
      hostEnv: { TALLY_STANDIN_POWERSHELL_EXIT: '1' },
      labels: ['Saving... (disabled)', 'Save failed', 'Save Debug Bundle'],
      console: ['package_debug_bundle failed: PowerShell Compress-Archive failed (exit: exit code: 1)'],
      packaged: 1,
    },
    {
      name: 'Explorer does not open',
      intercept: { show_in_folder: () => ({ err: 'Failed to open Explorer: gone' }) },
      labels: ['Saving... (disabled)', 'Saved! (disabled)', 'Saved!', 'Save Debug Bundle'],
      console: [],
      packaged: 1,
    },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const zip = path.join(tempFolder(), 'bundle.zip');
      const session = await openPage(browser(), {
        clock: new Date('2027-03-03T09:00:00.000Z'),
        scenarioFile: scenario('no-turbotax.json'),
        hostEnv: c.hostEnv,
        intercept: c.intercept,
        initScript: recordButton,
        services: { 'dialog.save': c.save || (() => zip) },
      });
      try {
        const { page, context } = session;
        await context.clock.pauseAt(new Date('2027-03-03T09:01:00.000Z'));
        await loadByPaste(session, sampleGuideText);
        await page.click('#btn-start');
        await waitForStep(page, 'complete');
        const before = session.consoleLines.length;
        await page.click('#btn-copy-debug');
        const beforeReset = c.labels.filter((l) => l !== 'Save Debug Bundle').length;
        for (let i = 0; i < 200 && (await labels(page)).length < beforeReset; i++) await settled(session);
        await settled(session);
        await context.clock.runFor(2500);
        assert.deepEqual(await labels(page), c.labels);
        assert.deepEqual(session.consoleLines.slice(before), c.console);
        assert.equal(session.askedFor('package_debug_bundle').length, c.packaged);
      } finally {
        await session.close();
      }
    });
  }
});

describe('the terms link', () => {
  for (const [name, answer, consoleLines] of [
    ['opens the maker\'s terms page', () => null, []],
    ['a refusal goes to the console only', () => ({ err: 'Not allowed to open url x' }), ['Failed to open Terms of Service: Not allowed to open url x']],
  ]) {
    test(name, async () => {
      const session = await openPage(browser(), { services: { 'opener.open_url': answer } });
      try {
        const { page } = session;
        await page.locator('#app-version', { hasText: 'v1.3.28' }).waitFor();
        await settled(session);
        await page.evaluate(() => document.getElementById('tos-link').click());
        await settled(session);
        await settled(session);
        assert.deepEqual(session.askedFor('opener.open_url'), [{ url: 'https://plenmark.com/terms', with: null }]);
        assert.equal(new URL(page.url()).hash, '', 'the link itself does not navigate');
        assert.deepEqual(session.consoleLines, consoleLines);
      } finally {
        await session.close();
      }
    });
  }
});
