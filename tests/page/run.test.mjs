// Runs through the page against the simulated tax program: the screen rows for
// every order of progress events, the ring, Stop while a run is held, and the
// completion panel in both outcomes.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import {
  fileBrowser, openPage, loadByPaste, recordRowStatuses, sampleGuide, sampleGuideText, scenario, screenshotPath,
  tempFolder, text, waitForStep,
} from './harness.mjs';

const browser = fileBrowser();

const ICONS = { starting: '...', completed: '\u2713', skipped: '\u2192', failed: '\u2717', partial: '\u25D0' };

const isPartialFailure = (e) => e.status === 'skipped' && typeof e.message === 'string' && e.message.startsWith('Partial failure: ');

function scenarioGuide(name) {
  return JSON.stringify(JSON.parse(readFileSync(scenario(name), 'utf8')).guide);
}

// The run's answer as the host sent it.
function runAnswer(host) {
  return host.lines.find((line) => line.ok && typeof line.ok === 'object' && 'succeeded' in line.ok).ok;
}

// Runs `guideText` with the charities at `untick` (guide indices) left out and
// returns the session on the completion panel.
async function runToCompletion(options, guideText, untick = []) {
  const session = await openPage(browser(), { ...options, initScript: recordRowStatuses });
  await loadByPaste(session, guideText);
  for (const index of untick) await session.page.uncheck(`.charity-check[data-index="${index}"]`);
  await session.page.click('#btn-start');
  await waitForStep(session.page, 'complete');
  return session;
}

async function rows(page) {
  return page.evaluate(() => {
    const out = {};
    for (const row of document.querySelectorAll('#screen-status .screen-entry')) {
      out[row.id] = {
        icon: row.querySelector('.screen-icon').textContent,
        label: row.querySelector('.screen-label').textContent,
        counted: row.getAttribute('data-counted') === '1',
      };
    }
    return { rows: out, statuses: window.__rowStatuses(), ids: [...document.querySelectorAll('#screen-status [id]')].map((r) => r.id) };
  });
}

describe('screen rows follow the order of a run\'s events', () => {
  const partialFailure = sampleGuide((g) =>
    g.charities[0].screens[2].actions.unshift({ type: 'type', fieldLabel: 'Memo', value: 'x' })
  );
  const mismatch = sampleGuide((g) => {
    g.charities[0].screens[1].screenName = 'What kind of gift did you make?';
  });
  // Two screens after the one where the program returns to the charity list.
  const twoLeftAtList = sampleGuide((g) =>
    g.charities[2].screens.push({ screenName: 'Tell us about the tolls you paid', actions: [{ type: 'click', target: 'Continue' }] })
  );

  const cases = [
    { name: 'normal screens', guide: sampleGuideText, expect: { 'screen-0-2': ['starting', 'completed'] }, counted: ['screen-0-2'], done: '15 / 15', percent: '100%' },
    // Entered in part: its completed event leaves it so, and uncounted.
    { name: 'partial failure', guide: partialFailure, expect: { 'screen-0-2': ['starting', 'partial'] }, uncounted: ['screen-0-2'], done: '14 / 15', percent: '93%' },
    { name: 'raced past, then filled', scenario: 'raced-screen.json', guide: sampleGuideText, expect: { 'screen-0-2': ['starting', 'skipped', 'starting', 'completed'] }, counted: ['screen-0-2'], done: '15 / 15', percent: '100%' },
    { name: 'optional screen absent', scenario: 'optional-screen-absent.json', guide: scenarioGuide('optional-screen-absent.json'), expect: { 'screen-0-3': ['starting', 'skipped'] }, uncounted: ['screen-0-3'], done: '3 / 4', percent: '75%' },
    { name: 'charity list reached early', scenario: 'charity-list-early.json', guide: twoLeftAtList, expect: { 'screen-2-3': ['starting', 'skipped'], 'screen-2-4': ['skipped'] }, uncounted: ['screen-2-3', 'screen-2-4'], done: '14 / 16', percent: '88%' },
    { name: 'skipped, then filled when it shows up', scenario: 'skipped-screen-later.json', guide: sampleGuideText, expect: { 'screen-1-3': ['starting', 'skipped', 'starting', 'completed'] }, counted: ['screen-1-3'], done: '15 / 15', percent: '100%' },
    { name: 'mismatch fails the charity', guide: mismatch, expect: { 'screen-0-1': ['starting', 'failed'] }, uncounted: ['screen-0-1'], done: '1 / 15', percent: '7%', last: 'screen-0-1' },
  ];

  for (const c of cases) {
    test(c.name, async () => {
      const session = await runToCompletion({ scenarioFile: c.scenario && scenario(c.scenario) }, c.guide);
      try {
        const { rows: shown, statuses, ids } = await rows(session.page);
        for (const [id, expected] of Object.entries(c.expect)) {
          assert.deepEqual(statuses[id], expected, `statuses of ${id}`);
          assert.equal(shown[id].icon, ICONS[expected.at(-1)], `icon of ${id}`);
        }
        for (const id of c.counted || []) assert.equal(shown[id].counted, true, `${id} counted`);
        for (const id of c.uncounted || []) assert.equal(shown[id].counted, false, `${id} not counted`);
        assert.equal(new Set(ids).size, ids.length, 'one row per screen');
        if (c.last) assert.equal(ids.at(-1), c.last);
        // The page's rows agree with the events the host sent, row for row; a row
        // that had a partial failure shows it until the end.
        const events = session.host.events();
        const lastStatus = {};
        const partial = new Set();
        for (const e of events) {
          const id = `screen-${e.charityIndex}-${e.screenIndex}`;
          if (isPartialFailure(e)) partial.add(id);
          lastStatus[id] = partial.has(id) && (e.status === 'completed' || e.status === 'skipped') ? 'partial' : e.status;
        }
        assert.deepEqual(Object.keys(shown).sort(), Object.keys(lastStatus).sort());
        for (const [id, status] of Object.entries(lastStatus)) assert.equal(shown[id].icon, ICONS[status], id);
        const event = events.find((e) => `screen-${e.charityIndex}-${e.screenIndex}` === Object.keys(c.expect)[0]);
        assert.equal(shown[Object.keys(c.expect)[0]].label, event.screenName);

        assert.equal(await text(session.page, '#stat-screens-done'), `${c.done} screens`);
        assert.equal(await text(session.page, '#progress-text'), c.percent);
        assert.match(await text(session.page, '#complete-detail'), new RegExp(`^${c.done.split(' ')[0]} screens completed \u00B7 \\d+:\\d\\d$`));
      } finally {
        await session.close();
      }
    });
  }
});

test('the ring counts completed screens of the selection, halves rounded up', async () => {
  const session = await openPage(browser(), {});
  try {
    const { page, host } = session;
    await loadByPaste(session, sampleGuideText);
    await page.uncheck('.charity-check[data-index="1"]'); // 4 + 4 screens left
    const held = host.hold(2); // starting, completed of the first screen
    await page.click('#btn-start');
    await held;
    await session.delivered();
    assert.deepEqual(session.askedFor('run_automation')[0].selectedCharities, [0, 2]);
    assert.equal(await text(page, '#progress-text'), '13%');
    assert.equal(await text(page, '#stat-screens-done'), '1 / 8 screens');
    const offset = await page.$eval('#progress-ring', (ring) => parseFloat(ring.style.strokeDashoffset));
    assert.ok(Math.abs(offset - 326.73 * (7 / 8)) < 1e-3, `offset ${offset}`);
    assert.equal(await text(page, '#running-charity'), 'American Red Cross (1/2)');
    host.release();
    await waitForStep(page, 'complete');
    assert.equal(await text(page, '#progress-text'), '100%');
    assert.equal(await page.$eval('#progress-ring', (ring) => ring.style.strokeDashoffset), '0');
    assert.equal(await text(page, '#running-charity'), 'Habitat for Humanity (2/2)');
    assert.equal(await text(page, '#complete-stats'), '2 of 2 charities completed');
  } finally {
    await session.close();
  }
});

test('Stop while the run is held ends it at the next screen', async () => {
  const session = await openPage(browser(), { initScript: recordRowStatuses });
  try {
    const { page, host } = session;
    await loadByPaste(session, sampleGuideText);
    const held = host.hold(5); // starting of the cash screen
    await page.click('#btn-start');
    await held;
    await session.delivered();
    assert.equal(await page.$eval('#screen-0-2', (row) => row.className), 'screen-entry starting');
    assert.equal(await page.isDisabled('#btn-stop'), false);

    await page.click('#btn-stop');
    await page.locator('#btn-stop', { hasText: 'Stopping...' }).waitFor();
    assert.equal(await page.isDisabled('#btn-stop'), true);
    assert.equal(session.askedFor('stop_automation').length, 1);
    assert.equal(await page.isVisible('#step-running'), true, 'still running until the run answers');

    host.release();
    await waitForStep(page, 'complete');
    const answer = host.lines.find((line) => line.ok && line.ok.error !== undefined).ok;
    assert.equal(answer.error, 'Automation stopped by user');
    assert.equal(await text(page, '#complete-title'), 'Automation Stopped');
    assert.equal(await text(page, '#complete-stats'), '0 of 3 charities completed');
    const { ids } = await rows(page);
    assert.deepEqual(ids, ['screen-0-0', 'screen-0-1', 'screen-0-2'], 'nothing after the stop');
    // The next run starts with the button reset.
    await page.click('#btn-retry');
    const heldAgain = host.hold(1);
    await page.click('#btn-start');
    await heldAgain;
    assert.equal(await text(page, '#btn-stop'), 'Stop Automation');
    assert.equal(await page.isDisabled('#btn-stop'), false);
    assert.deepEqual((await rows(page)).ids.length <= 1, true, 'the screen list starts empty');
    host.release();
    await waitForStep(page, 'complete');
  } finally {
    await session.close();
  }
});

describe('completion panel', () => {
  const hidden = async (page, id) => !(await page.isVisible('#' + id));

  test('a successful run: next steps, review hints, Done as the primary button', async () => {
    // The fourth charity is left out of the run, but its item screens still bring their hints.
    const guide = sampleGuide((g) => {
      g.charities.push({
        charityName: 'Unticked Thrift Shop',
        screens: [
          { screenName: 'Tell us about your donated items', actions: [] },
          { screenName: 'Item donations over $500: details for <Thrift>', actions: [] },
        ],
      });
      g.totalCharities = 4;
    });
    const session = await runToCompletion({}, guide, [3]);
    try {
      const { page } = session;
      assert.equal(await text(page, '#complete-icon'), '\u2705');
      assert.equal(await text(page, '#complete-title'), 'Automation Complete');
      assert.equal(await text(page, '#complete-message'), 'All donations entered into TurboTax. Review each entry to answer any remaining questions.');
      assert.equal(await text(page, '#complete-stats'), '3 of 3 charities completed');
      assert.equal(await page.$eval('#btn-done', (b) => b.className), 'btn btn-primary');
      for (const id of ['btn-retry', 'debug-section', 'error-recovery']) assert.ok(await hidden(page, id), id);
      assert.equal(await page.isVisible('#review-section'), true);
      const steps = await page.$$eval('#next-steps-list li', (items) => items.map((li) => li.textContent));
      assert.equal(steps.length, 5);
      assert.equal(steps[0], 'You should now be on the "Your charities and donations" screen. If you see a "Needs Review" badge, this is normal.');
      const hints = await page.$$eval('#review-list li', (items) =>
        items.map((li) => [li.querySelector('.review-bullet').textContent, li.lastChild.textContent])
      );
      assert.equal(hints.length, 5);
      assert.ok(hints.every(([bullet]) => bullet === '\u26A0'));
      assert.match(hints[0][1], /^For item donations over \$500 \(Form 8283\)/);
      assert.match(hints[3][1], /^For non-cash items over \$250/);
      assert.equal(hints[4][1], 'Verify that charity addresses, dates, and amounts look correct.');

      await page.click('#btn-done');
      await waitForStep(page, 'load');
    } finally {
      await session.close();
    }
  });

  const failures = [
    {
      name: 'TurboTax not running (no events, failed 0 with an error)',
      options: { scenarioFile: scenario('no-turbotax.json') },
      stats: '0 of 0 charities completed',
      detail: /^0 screens completed/,
    },
    {
      name: 'a charity failed',
      guide: sampleGuide((g) => {
        g.charities[1].screens[2].screenName = 'Tell us about your gifts';
      }),
      stats: '1 of 3 charities completed',
      detail: /^6 screens completed/,
    },
    {
      // A failed charity makes it a failed run, whatever was left in part before it;
      // the screen left in part is still listed to finish by hand. Markup in the
      // charity's name (typed, so in the program's headings too) and in the field
      // the screen lacks (so in the fill's error) stays text.
      name: 'a charity failed after a screen entered in part',
      guide: sampleGuide((g) => {
        const marked = '<b>American Red Cross</b>';
        const red = g.charities[0];
        red.charityName = marked;
        for (const screen of red.screens) {
          screen.screenName = screen.screenName.replaceAll('American Red Cross', marked);
          for (const action of screen.actions) if (action.value === 'American Red Cross') action.value = marked;
        }
        red.screens[2].actions.unshift({ type: 'type', fieldLabel: '<i>Memo</i>', value: 'x' });
        g.charities[1].screens[2].screenName = 'Tell us about your gifts';
      }),
      stats: '0 of 3 charities completed',
      detail: /^5 screens completed/,
      finishByHand: true,
      screenshot: '5-complete-failed-finish-by-hand.png',
    },
    {
      name: 'the run command rejected (the page makes the result)',
      options: { intercept: { run_automation: () => ({ err: 'Automation thread failed: task 7 panicked' }) } },
      untick: [1],
      stats: '0 of 2 charities completed',
      detail: /^0 screens completed/,
    },
  ];
  for (const f of failures) {
    test(`an unsuccessful run: ${f.name}`, async () => {
      const session = await runToCompletion(f.options || {}, f.guide || sampleGuideText, f.untick);
      try {
        const { page } = session;
        assert.equal(await text(page, '#complete-icon'), '\u26A0\uFE0F');
        assert.equal(await text(page, '#complete-title'), 'Automation Stopped');
        const message = await page.$eval('#complete-message', (p) => [p.childNodes.length, p.innerText]);
        assert.deepEqual(message, [
          4,
          'We hit an error during automation. If you used your mouse or keyboard while automation was running, we suggest cleaning up and trying again.\n\nIf this error repeats, please send us the debug log below \u2014 we can typically provide a fix within 24 hours.',
        ]);
        assert.equal(await text(page, '#complete-stats'), f.stats);
        assert.match(await text(page, '#complete-detail'), f.detail);
        for (const id of ['error-recovery', 'debug-section', 'btn-retry']) assert.equal(await page.isVisible('#' + id), true, id);
        assert.equal(await page.$eval('#btn-retry', (b) => b.style.display), 'inline-flex');
        assert.equal(await page.$eval('#btn-done', (b) => b.className), 'btn btn-secondary');
        assert.ok(await hidden(page, 'review-section'));

        // The screens left in part, listed as the result names them, or no list.
        const listed = f.finishByHand ? runAnswer(session.host).incompleteScreens : [];
        if (f.finishByHand) assert.ok(listed.length > 0, 'the run left a screen in part');
        if (f.screenshot) await page.screenshot({ path: screenshotPath(f.screenshot), fullPage: true });
        assert.equal(await page.isVisible('#incomplete-section'), listed.length > 0);
        const items = await page.$$eval('#incomplete-list li', (lis) =>
          lis.map((li) => [...li.querySelectorAll('.incomplete-text > *')].map((part) => part.textContent))
        );
        assert.deepEqual(items, listed.map((s) => [s.charityName, s.screenName, 'Not entered: ' + s.error]));
        if (listed.length > 0) {
          assert.equal(await text(page, '#incomplete-section .review-header'), 'Finish These Screens by Hand in TurboTax');
          assert.ok(listed.every((s) => s.charityName.includes('<b>') && s.screenName.includes('<b>') && s.error.includes('<i>')), JSON.stringify(listed));
          assert.equal(await page.$$eval('#step-complete b, #step-complete i', (found) => found.length), 0);
        }
      } finally {
        await session.close();
      }
    });
  }

  test('a screen entered in part: its row, the screens to finish by hand, the bundle folder', async () => {
    const zip = path.join(tempFolder(), 'bundle.zip');
    const session = await runToCompletion(
      { scenarioFile: scenario('field-not-on-screen.json'), services: { 'dialog.save': () => zip } },
      scenarioGuide('field-not-on-screen.json')
    );
    try {
      const { page, host } = session;
      const result = runAnswer(host);
      assert.ok(result.incompleteScreens.length > 0, JSON.stringify(result));
      assert.ok(result.debugBundleDir, 'a bundle folder');
      await page.screenshot({ path: screenshotPath('5-complete-finish-by-hand.png'), fullPage: true });

      // Each incomplete screen's row shows it to the end and is left out of the count.
      const { rows: shown, statuses } = await rows(page);
      for (const s of result.incompleteScreens) {
        const id = `screen-${s.charityIndex}-${s.screenIndex}`;
        assert.deepEqual(statuses[id], ['starting', 'partial'], id);
        assert.deepEqual([shown[id].icon, shown[id].counted], [ICONS.partial, false], id);
        const look = await page.$eval('#' + id, (row) => [row.querySelector('.screen-note')?.textContent, row.title]);
        assert.deepEqual(look, ['entered in part', 'Entered only in part: ' + s.error], id);
      }
      const counted = Object.values(shown).filter((row) => row.counted).length;
      assert.match(await text(page, '#complete-detail'), new RegExp(`^${counted} screens completed \u00B7 `));

      assert.equal(await text(page, '#complete-icon'), '\u26A0\uFE0F');
      assert.equal(await text(page, '#complete-title'), 'Almost Done \u2014 Finish by Hand');
      const message = await text(page, '#complete-message');
      assert.doesNotMatch(message, /All donations entered/);
      const count = result.incompleteScreens.length;
      assert.match(message, new RegExp(`couldn't fill in ${count} screens? completely`));
      const toFinish = new Set(result.incompleteScreens.map((s) => s.charityIndex)).size;
      assert.equal(
        await text(page, '#complete-stats'),
        `${result.succeeded} of ${result.total} charities entered in full \u00B7 ${toFinish} to finish by hand`
      );

      // Just above the review: each incomplete screen, under its heading.
      const before = await page.$eval('#review-section', (section) => section.previousElementSibling.id);
      assert.equal(before, 'incomplete-section');
      assert.equal(await text(page, '#incomplete-section .review-header'), 'Finish These Screens by Hand in TurboTax');
      const items = await page.$$eval('#incomplete-list li', (lis) =>
        lis.map((li) => [...li.querySelectorAll('.incomplete-text > *')].map((part) => part.textContent))
      );
      assert.deepEqual(items, result.incompleteScreens.map((s) => [s.charityName, s.screenName, 'Not entered: ' + s.error]));
      assert.equal(await page.$$eval('#next-steps-list li', (lis) => lis.length), 5);
      for (const id of ['incomplete-section', 'review-section', 'debug-section']) assert.equal(await page.isVisible('#' + id), true, id);
      for (const id of ['error-recovery', 'btn-retry']) assert.equal(await page.isVisible('#' + id), false, id);
      assert.equal(await page.$eval('#btn-done', (b) => b.className), 'btn btn-primary');

      // The support zip is made of the run's bundle folder.
      await page.click('#btn-copy-debug');
      await page.locator('#btn-copy-debug:not([disabled])', { hasText: 'Saved!' }).waitFor();
      assert.equal(session.askedFor('package_debug_bundle')[0].bundleDir, result.debugBundleDir);
    } finally {
      await session.close();
    }
  });

  test('Retry returns to the selection as it was left and refreshes the banner', async () => {
    const guide = sampleGuide((g) => {
      g.charities[0].screens[1].screenName = 'What kind of gift did you make?';
    });
    const session = await runToCompletion({}, guide, [2]);
    try {
      const { page } = session;
      assert.equal(session.askedFor('check_turbotax').length, 1);
      await page.click('#btn-retry');
      await waitForStep(page, 'select');
      const ticks = await page.$$eval('.charity-check', (boxes) => boxes.map((b) => b.checked));
      assert.deepEqual(ticks, [true, true, false]);
      await page.waitForFunction(() => document.querySelectorAll('#tt-status.ready').length === 1);
      assert.equal(session.askedFor('check_turbotax').length, 2);
    } finally {
      await session.close();
    }
  });
});
