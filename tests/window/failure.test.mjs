// The page's own path through the window, on a desktop where the tax program quits
// in the middle of the run: the guide chosen in GTK's open dialog from the page's
// button, then a run that fails and says so after its progress events.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { answerFileChooser, inPage, repo, startApp, waitFor } from './lib/app.mjs';

const guideFile = path.join(repo, 'examples/sample-guide.json');
const scenario = path.join(repo, 'native/src/platform/sim/scenarios/program-quits.json');

let app;
before(async () => {
  app = await startApp({ env: { TALLY_DESK_SCENARIO: scenario } });
});
after(async () => app?.close());

test('the page\'s Open File button asks in GTK\'s open dialog and lists the guide\'s charities', async () => {
  const { driver } = app;
  const button = await waitFor(async () => {
    const found = await driver.findElement(By.id('btn-open-file'));
    return (await found.isDisplayed()) ? found : undefined;
  }, 'the Open File button');
  await button.click();
  const shown = await answerFileChooser('Select Plenmark Automation Guide', guideFile);
  assert.equal(shown.action, 'Open');
  const names = await waitFor(async () => {
    const text = await driver.findElement(By.id('charity-list')).getText();
    return text.includes('American Red Cross') ? text : undefined;
  }, 'the charity list');
  const guide = JSON.parse(await readFile(guideFile, 'utf8'));
  for (const charity of guide.charities) assert.ok(names.includes(charity.charityName), names);
});

test('a run against a tax program that quits ends failed, after its progress events', async () => {
  const seen = await inPage(app.driver, `
    const seen = [];
    const unlisten = await bridge.listen('automation-progress', (e) => seen.push(e.payload.status));
    const result = await bridge.invoke('run_automation', { json: args[0] });
    unlisten();
    return { seen, result };`, await readFile(guideFile, 'utf8'));
  assert.ok(seen.ok, JSON.stringify(seen));
  const { seen: statuses, result } = seen.ok;
  assert.ok(statuses.includes('starting'), statuses.join(' '));
  assert.ok(statuses.includes('failed'), statuses.join(' '));
  assert.ok(result.failed >= 1, JSON.stringify(result));
  assert.ok(result.debugBundleDir, JSON.stringify(result));
});
