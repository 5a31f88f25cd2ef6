// Start of the page, loading a guide from a file or the clipboard, and the charity
// selection, against the real command handler.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  fileBrowser, openPage, loadByPaste, sampleGuide, sampleGuideText, scenario, tempFolder, text, visibleStep,
  waitForStep,
} from './harness.mjs';

const browser = fileBrowser();

async function withPage(options, body) {
  const session = await openPage(browser(), options);
  try {
    await body(session);
  } finally {
    await session.close();
  }
}

// Every answer the page was given so far has been delivered.
async function settled(session) {
  await new Promise((resolve) => setImmediate(resolve));
  await session.delivered();
}

async function loadError(page) {
  await page.locator('#load-error').waitFor({ state: 'visible' });
  return page.locator('#load-error').textContent();
}

describe('start', () => {
  test('opens on the load panel with the version in the header', () =>
    withPage({}, async ({ page, askedFor }) => {
      assert.deepEqual(await visibleStep(page), ['load']);
      await page.locator('#app-version', { hasText: 'v1.3.28' }).waitFor();
      assert.equal(await page.$eval('.subtitle', (p) => p.textContent), 'Automates donation entry in TurboTax Desktop v1.3.28');
      assert.equal(askedFor('check_permission').length, 1);
      assert.equal(await text(page, '.debug-email'), 'Email to support@plenmark.com so we can fix this.');
    }));

  test('a failed version query leaves the version empty', () =>
    withPage({ services: { 'app.version': () => ({ err: 'Command app.version not allowed by ACL' }) } }, async (session) => {
      await settled(session);
      assert.equal(session.askedFor('app.version').length, 1);
      assert.equal(await text(session.page, '#app-version'), '');
    }));

  test('a permission check answering false shows the permission panel; Continue leads on', () =>
    withPage({ intercept: { check_permission: () => false }, waitForStep: 'permission' }, async ({ page, askedFor }) => {
      await page.click('#btn-grant-permission');
      assert.equal(await page.isVisible('#permission-waiting'), true);
      assert.equal(await page.isVisible('#permission-initial'), false);
      assert.equal(askedFor('open_accessibility_settings').length, 1);
      await page.click('#btn-skip-permission');
      await waitForStep(page, 'load');
    }));
  test('permission polling: a granted check shows the load panel; two minutes without one, the timeout', async () => {
    for (const [grantedAt, runFor] of [[3, 3000], [Infinity, 121500]]) {
      let checks = 0;
      await withPage(
        {
          clock: new Date('2027-01-01T00:00:00.000Z'),
          intercept: { check_permission: () => ++checks >= grantedAt },
          waitForStep: 'permission',
        },
        async ({ page, context }) => {
          await context.clock.pauseAt(new Date('2027-01-01T00:10:00.000Z'));
          await page.click('#btn-open-settings');
          await context.clock.runFor(runFor);
          if (grantedAt === Infinity) {
            await page.locator('#permission-timeout').waitFor({ state: 'visible' });
            assert.equal(await page.isVisible('#permission-waiting'), false);
            await page.click('#btn-skip-permission-timeout');
          }
          await waitForStep(page, 'load');
        }
      );
    }
  });
});

describe('load errors', () => {
  const folder = tempFolder();
  const badUtf8 = path.join(folder, 'latin1.json');
  writeFileSync(badUtf8, Buffer.from([0x7b, 0xe9, 0x7d]));
  const missing = path.join(folder, 'missing.json');
  const notAGuide = path.join(folder, 'not-a-guide.json');
  writeFileSync(notAGuide, '{"year": "2024"}');

  const cases = [
    { name: 'missing file', file: missing, error: /^Could not read file: Cannot read file: .+ \(os error 2\)$/ },
    { name: 'file not UTF-8', file: badUtf8, error: 'Could not read file: Cannot read file: stream did not contain valid UTF-8' },
    { name: 'reader error shown unchanged', file: notAGuide, error: /^Invalid guide JSON: .*line 1 column \d+/ },
    { name: 'clipboard without text', clipboard: { err: 'The clipboard holds no text' }, error: 'Clipboard error: The clipboard holds no text' },
    { name: 'clipboard empty', clipboard: '', error: "Clipboard doesn't contain a valid JSON guide." },
    { name: 'clipboard not beginning with {', clipboard: '[2024, 3]', error: "Clipboard doesn't contain a valid JSON guide." },
    { name: 'clipboard with a byte-order mark', clipboard: '\uFEFF' + sampleGuideText, error: /^Invalid guide JSON: expected value at line 1 column 1$/ },
  ];
  for (const c of cases) {
    test(c.name, () =>
      withPage({ services: { 'dialog.open': () => c.file ?? null } }, async (session) => {
        const { page } = session;
        if (c.file) {
          await page.click('#btn-open-file');
        } else {
          session.shared.clipboard = c.clipboard;
          await page.click('#btn-paste');
        }
        const shown = await loadError(page);
        if (c.error instanceof RegExp) assert.match(shown, c.error);
        else assert.equal(shown, c.error);
        assert.deepEqual(await visibleStep(page), ['load']);
      }));
  }

  test('the open dialog asks for a JSON guide; cancelling it leaves an earlier error', () =>
    withPage({ services: { 'dialog.open': () => null } }, async (session) => {
      const { page, askedFor } = session;
      session.shared.clipboard = 'not json';
      await page.click('#btn-paste');
      await loadError(page);
      await page.click('#btn-open-file');
      await settled(session);
      assert.deepEqual(askedFor('dialog.open'), [
        { title: 'Select Plenmark Automation Guide', filters: [{ name: 'JSON', extensions: ['json'] }], multiple: false, directory: false },
      ]);
      assert.equal(askedFor('read_file').length, 0);
      assert.equal(await text(page, '#load-error'), "Clipboard doesn't contain a valid JSON guide.");
    }));

  test('a file read through the dialog loads, and the error goes away', () => {
    const file = path.join(folder, 'guide.json');
    writeFileSync(file, sampleGuideText);
    return withPage({ services: { 'dialog.open': () => file } }, async (session) => {
      const { page } = session;
      session.shared.clipboard = '';
      await page.click('#btn-paste');
      await loadError(page);
      await page.click('#btn-open-file');
      await waitForStep(page, 'select');
      assert.equal(await page.isVisible('#load-error'), false);
      assert.deepEqual(session.askedFor('read_file'), [{ path: file }]);
    });
  });

  test('pasted text with white space before the { goes to the reader unchanged', () =>
    withPage({}, async (session) => {
      const pasted = '\n\n   ' + sampleGuideText + '\n';
      await loadByPaste(session, pasted);
      assert.equal(session.askedFor('parse_guide')[0].json, pasted);
    }));
});

describe('selection panel', () => {
  const wording = [
    { name: 'one charity declared, three listed', edit: (g) => { g.totalCharities = 1; g.totalValue = 250.5; }, charities: '1 charity', value: '$250.50' },
    { name: 'none declared', edit: (g) => { g.totalCharities = 0; g.totalValue = 100; }, charities: '0 charities', value: '$100.00' },
    { name: 'the sample', edit: () => {}, charities: '3 charities', value: '$1019.88' },
  ];
  for (const w of wording) {
    test(`counts and wording: ${w.name}`, () =>
      withPage({}, async (session) => {
        await loadByPaste(session, sampleGuide(w.edit));
        const { page } = session;
        assert.deepEqual(
          [await text(page, '#stat-year'), await text(page, '#stat-charities'), await text(page, '#stat-value')],
          ['2024', w.charities, w.value]
        );
      }));
  }

  test('rows: names as text, screen counts always "screens", every box ticked', () =>
    withPage({}, async (session) => {
      const guide = sampleGuide((g) => {
        g.charities[1].charityName = '<img src=x onerror="window.__injected=1">Goodwill';
        g.charities[2].screens = g.charities[2].screens.slice(0, 1);
      });
      await loadByPaste(session, guide);
      const { page } = session;
      const rows = await page.$$eval('.charity-item', (items) =>
        items.map((row) => [
          row.querySelector('.charity-check').getAttribute('data-index'),
          row.querySelector('.charity-check').checked,
          row.querySelector('.charity-name').textContent,
          row.querySelector('.charity-meta').textContent,
        ])
      );
      assert.deepEqual(rows, [
        ['0', true, 'American Red Cross', '4 screens'],
        ['1', true, '<img src=x onerror="window.__injected=1">Goodwill', '7 screens'],
        ['2', true, 'Habitat for Humanity', '1 screens'],
      ]);
      assert.equal(await page.$$eval('#step-select img', (images) => images.length), 0);
      assert.equal(await page.evaluate(() => window.__injected), undefined);
    }));

  test('the TurboTax banner: detected, or not', async () => {
    for (const [scenarioFile, className, banner] of [
      [undefined, 'tt-status ready', '\u2713 TurboTax Desktop detected'],
      [scenario('no-turbotax.json'), 'tt-status not-ready', '\u26A0 TurboTax Desktop not detected \u2014 please open it'],
    ]) {
      await withPage({ scenarioFile }, async (session) => {
        await loadByPaste(session, sampleGuideText);
        await session.page.locator('#tt-status').waitFor({ state: 'visible' });
        assert.equal(await session.page.$eval('#tt-status', (b) => b.className), className);
        assert.equal(await text(session.page, '#tt-status'), banner);
      });
    }
  });

  test('Select All and single boxes; Start with nothing ticked does nothing', () =>
    withPage({}, async (session) => {
      await loadByPaste(session, sampleGuideText);
      const { page } = session;
      const ticks = () => page.$$eval('.charity-check', (boxes) => boxes.map((b) => b.checked));
      await page.click('.select-all-label'); // the text toggles the box
      assert.deepEqual(await ticks(), [false, false, false]);
      assert.equal(await page.isChecked('#select-all'), false);
      await page.click('#btn-start');
      await settled(session);
      assert.deepEqual(await visibleStep(page), ['select']);
      assert.equal(session.askedFor('run_automation').length, 0);

      await page.click('.charity-item:nth-child(2) .charity-name'); // the row toggles its box
      assert.deepEqual(await ticks(), [false, true, false]);
      assert.equal(await page.isChecked('#select-all'), false, 'a single box leaves Select All alone');
      await page.check('#select-all');
      assert.deepEqual(await ticks(), [true, true, true]);
      await page.uncheck('.charity-check[data-index="0"]');
      assert.equal(await page.isChecked('#select-all'), true);

      const held = session.host.hold(1);
      await page.click('#btn-start');
      await held;
      assert.deepEqual(session.askedFor('run_automation'), [{ json: sampleGuideText, selectedCharities: [1, 2] }]);
      assert.equal(await text(page, '#stat-screens-done'), '0 / 11 screens');
      session.host.release();
      await waitForStep(page, 'complete');
    }));

  test('a guide without charities: an empty list, and Start does nothing', () =>
    withPage({}, async (session) => {
      await loadByPaste(session, sampleGuide((g) => { g.charities = []; g.totalCharities = 0; }));
      const { page } = session;
      assert.equal(await page.$$eval('.charity-item', (rows) => rows.length), 0);
      await page.click('#btn-start');
      await settled(session);
      assert.deepEqual(await visibleStep(page), ['select']);
      assert.equal(session.askedFor('run_automation').length, 0);
    }));
});
