// Every panel at the window's 480 by 720, with long names and long lists: nothing
// wider than the window, the two lists scrolling inside their boxes, long names
// wrapped or cut as the layout says. Screenshots go to <build>/page-screenshots.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  fileBrowser, openPage, loadByPaste, sampleGuide, screenshotPath, text, waitForStep,
} from './harness.mjs';

const browser = fileBrowser();

const LONG_NAME =
  'The Extraordinarily Long-Named Community Foundation for the Advancement of Neighbourhood Food Banks, Shelters and Libraries';

// Four rounds of the sample's three charities, then one more with a long name
// that the run leaves out.
const bigGuide = sampleGuide((g) => {
  const round = g.charities;
  g.charities = [...round, ...round, ...round, ...round];
  g.charities.push({ ...round[0], charityName: LONG_NAME });
  g.charities.push({ ...round[0], charityName: 'Unbreakable_' + 'x'.repeat(80) });
  g.totalCharities = g.charities.length;
  g.totalScreens = g.charities.reduce((n, c) => n + c.screens.length, 0);
});

async function noHorizontalOverflow(page) {
  const widths = await page.evaluate(() => [document.documentElement.scrollWidth, window.innerWidth]);
  assert.ok(widths[0] <= widths[1], `page ${widths[0]} wider than window ${widths[1]}`);
}

async function box(page, selector) {
  return page.$eval(selector, (e) => ({ client: e.clientHeight, scroll: e.scrollHeight, top: e.scrollTop }));
}

test('the panels at 480 by 720', async () => {
  const session = await openPage(browser(), { intercept: { check_permission: () => false }, waitForStep: 'permission' });
  try {
    const { page, host } = session;
    await page.screenshot({ path: screenshotPath('1-permission.png'), fullPage: true });
    await page.click('#btn-open-settings');
    await page.screenshot({ path: screenshotPath('1-permission-waiting.png'), fullPage: true });
    await noHorizontalOverflow(page);
    await page.click('#btn-skip-permission');
    await waitForStep(page, 'load');

    session.shared.clipboard = 'plain text';
    await page.click('#btn-paste');
    await page.locator('#load-error').waitFor({ state: 'visible' });
    await page.screenshot({ path: screenshotPath('2-load-error.png') });

    await loadByPaste(session, bigGuide);
    await page.locator('#tt-status').waitFor({ state: 'visible' });
    await page.uncheck(`.charity-check[data-index="12"]`);
    await page.uncheck(`.charity-check[data-index="13"]`);
    await page.screenshot({ path: screenshotPath('3-select.png') });
    await page.$eval('#charity-list', (list) => { list.scrollTop = list.scrollHeight; });
    await page.screenshot({ path: screenshotPath('3-select-list-end.png') });
    await noHorizontalOverflow(page);
    const list = await box(page, '#charity-list');
    assert.ok(list.client <= 220 && list.scroll > list.client, `charity list ${JSON.stringify(list)}`);
    // The long name wraps; its screen count stays on one line.
    const longRow = await page.$eval('.charity-check[data-index="12"]', (check) => {
      const row = check.parentElement;
      const line = parseFloat(getComputedStyle(row.querySelector('.charity-meta')).lineHeight);
      return { name: row.querySelector('.charity-name').offsetHeight, meta: row.querySelector('.charity-meta').offsetHeight, line };
    });
    assert.ok(longRow.name > 2 * longRow.meta, `name ${longRow.name} meta ${longRow.meta}`);
    assert.ok(longRow.meta <= longRow.line + 1);

    const held = host.hold(30);
    await page.click('#btn-start');
    await held;
    await session.delivered();
    // The list follows the run to its end.
    await page.waitForFunction(() => {
      const list = document.getElementById('screen-status');
      return list.scrollTop > 0 && list.scrollTop + list.clientHeight >= list.scrollHeight - 1;
    });
    await page.evaluate((name) =>
      window.__tallyHostMessage({
        event: 'automation-progress',
        payload: { charityIndex: 5, charityName: 'Habitat for Humanity', screenIndex: 9, screenName: name, totalCharities: 12, totalScreens: 4, status: 'skipped', message: null },
      }), LONG_NAME);
    await page.screenshot({ path: screenshotPath('4-running.png') });
    await noHorizontalOverflow(page);
    const screens = await box(page, '#screen-status');
    assert.ok(screens.client <= 200 && screens.scroll > screens.client, `screen list ${JSON.stringify(screens)}`);
    const label = await page.$eval('#screen-5-9 .screen-label', (e) => ({ client: e.clientWidth, scroll: e.scrollWidth, height: e.offsetHeight, line: parseFloat(getComputedStyle(e).lineHeight) }));
    assert.ok(label.scroll > label.client && label.height <= label.line + 1, `label ${JSON.stringify(label)}`);
    host.release();
    await waitForStep(page, 'complete');
    assert.equal(await text(page, '#complete-title'), 'Automation Complete');
    await page.screenshot({ path: screenshotPath('5-complete.png'), fullPage: true });
    await noHorizontalOverflow(page);

    await page.click('#btn-done');
    await waitForStep(page, 'load');
    await page.screenshot({ path: screenshotPath('2-load.png') });
  } finally {
    await session.close();
  }
});

test('an unsuccessful run\'s panel, and a disabled button at half opacity', async () => {
  const session = await openPage(browser(), { intercept: { run_automation: () => ({ err: 'Automation thread failed: <b>bold</b>' }) } });
  try {
    const { page } = session;
    await loadByPaste(session, sampleGuide());
    await page.click('#btn-start');
    await waitForStep(page, 'complete');
    await page.screenshot({ path: screenshotPath('5-complete-failed.png'), fullPage: true });
    await noHorizontalOverflow(page);
    assert.equal(await page.$$eval('#step-complete b', (b) => b.length), 0);
    await page.$eval('#btn-copy-debug', (b) => { b.disabled = true; });
    await page.hover('#btn-copy-debug');
    await page.waitForFunction(() => getComputedStyle(document.getElementById('btn-copy-debug')).opacity === '0.5');
    const look = await page.$eval('#btn-copy-debug', (b) => [getComputedStyle(b).opacity, getComputedStyle(b).backgroundColor, getComputedStyle(b).cursor]);
    assert.deepEqual(look, ['0.5', 'rgb(37, 99, 235)', 'not-allowed']);
  } finally {
    await session.close();
  }
});

test('screens left to finish by hand: the panel of a run that got through and of one that failed, plain texts, and a clean run after them', async () => {
  const incompleteScreens = [
    {
      charityIndex: 0, charityName: 'American Red Cross', screenIndex: 2,
      screenName: 'Tell us about your cash donations to American Red Cross',
      error: "TextField not found: 'Memo'. Available: [\"Total cash donations\", \"Date of donation\", \"Search help\"]",
    },
    { charityIndex: 0, charityName: 'American Red Cross', screenIndex: 3, screenName: 'Your charities and donations', error: 'Clipboard is held by another program' },
    { charityIndex: 2, charityName: `<b>${LONG_NAME}</b>`, screenIndex: 1, screenName: `<i>${LONG_NAME}</i>`, error: '<img src=x>' + 'y'.repeat(90) },
  ];
  const answers = [
    { succeeded: 1, failed: 0, total: 3, error: null, debugBundleDir: '/tmp/bundle-1', incompleteScreens },
    { succeeded: 0, failed: 1, total: 3, error: 'Screen mismatch', debugBundleDir: '/tmp/bundle-2', incompleteScreens },
    { succeeded: 3, failed: 0, total: 3, error: null, debugBundleDir: null, incompleteScreens: [] },
  ];
  const session = await openPage(browser(), { intercept: { run_automation: () => answers.shift() } });
  try {
    const { page } = session;
    await loadByPaste(session, sampleGuide());
    await page.click('#btn-start');
    await waitForStep(page, 'complete');
    await page.screenshot({ path: screenshotPath('5-complete-incomplete.png'), fullPage: true });
    await noHorizontalOverflow(page);
    assert.equal(await page.$$eval('#step-complete b, #step-complete i, #step-complete img', (found) => found.length), 0);
    const items = await page.$$eval('#incomplete-list li', (lis) =>
      lis.map((li) => [...li.querySelectorAll('.incomplete-text > *')].map((part) => part.textContent))
    );
    assert.deepEqual(items, incompleteScreens.map((s) => [s.charityName, s.screenName, 'Not entered: ' + s.error]));
    assert.equal(await text(page, '#complete-stats'), '1 of 3 charities entered in full \u00B7 2 to finish by hand');

    // A failed run lists them too, on the failed run's panel.
    await page.click('#btn-done');
    await loadByPaste(session, sampleGuide());
    await page.click('#btn-start');
    await waitForStep(page, 'complete');
    await page.screenshot({ path: screenshotPath('5-complete-failed-incomplete.png'), fullPage: true });
    await noHorizontalOverflow(page);
    assert.equal(await text(page, '#complete-title'), 'Automation Stopped');
    assert.equal(await page.$$eval('#step-complete b, #step-complete i, #step-complete img', (found) => found.length), 0);
    assert.equal(await page.$$eval('#incomplete-list li', (lis) => lis.length), incompleteScreens.length);

    // The next run's panel is built afresh.
    await page.click('#btn-retry');
    await waitForStep(page, 'select');
    await page.click('#btn-start');
    await waitForStep(page, 'complete');
    assert.equal(await text(page, '#complete-title'), 'Automation Complete');
    assert.equal(await text(page, '#complete-stats'), '3 of 3 charities completed');
    for (const id of ['incomplete-section', 'debug-section']) assert.equal(await page.isVisible('#' + id), false, id);
    assert.equal(await page.$$eval('#incomplete-list li', (lis) => lis.length), 0);
  } finally {
    await session.close();
  }
});
