// A reload of the page while a run is going on: the page that could stop the run is
// gone, so the window stops the run, which ends at its next boundary as a stop does
// and leaves its stop bundle.
import assert from 'node:assert/strict';
import { copyFile, mkdtemp, readdir, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { automationProgram, inPage, invoke, repo, startApp, waitFor } from './lib/app.mjs';

const guideFile = path.join(repo, 'examples/sample-guide.json');

let app;
let folder;
before(async () => {
  // A program folder of its own, for the log file and the bundles of this run.
  folder = await mkdtemp(path.join(tmpdir(), 'tally-reload-'));
  const copy = path.join(folder, 'tally-desk-automation');
  await copyFile(automationProgram, copy);
  app = await startApp({ program: copy });
});
after(async () => {
  await app?.close();
  if (folder) await rm(folder, { recursive: true, force: true });
});

async function stopBundles() {
  const root = path.join(folder, 'debug-bundles');
  const names = await readdir(root).catch(() => []);
  const errors = await Promise.all(
    names.map((name) => readFile(path.join(root, name, 'error.txt'), 'utf8').catch(() => '')),
  );
  return errors.filter((text) => text.startsWith('Error: Automation stopped by user\n'));
}

test('a run whose page is reloaded is stopped, and the new page can start the next run', async () => {
  const { driver } = app;
  const guide = await readFile(guideFile, 'utf8');
  // Start the run and come back once its first event has arrived; the run's call
  // stays unanswered in this document.
  const started = await inPage(driver, `
    const first = new Promise((resolve) => {
      bridge.listen('automation-progress', (e) => resolve(e.payload.status));
    });
    bridge.invoke('run_automation', { json: args[0] }).catch(() => {});
    return first;`, guide);
  assert.deepEqual(started, { ok: 'starting' });

  await driver.navigate().refresh();
  await waitFor(
    () => driver.executeScript('return document.readyState === "complete" && !!window.HostBridge'),
    'the reloaded page and its bridge',
  );
  await waitFor(async () => {
    const text = await readFile(path.join(folder, 'tally-desk.log'), 'utf8');
    return text.includes('Automation stop requested: the page that started the run is gone');
  }, 'the stop in the log');

  // The run ends at its next boundary (after the screen in progress) with a stop bundle.
  const bundles = await waitFor(async () => {
    const found = await stopBundles();
    return found.length > 0 ? found : undefined;
  }, 'the stopped run\'s bundle', 60000);
  assert.equal(bundles.length, 1);
  // Once it has ended the new page's run is taken (an empty selection, to keep it short).
  const next = await waitFor(async () => {
    const answer = await invoke(driver, 'run_automation', { json: guide, selectedCharities: [] });
    return answer.err === 'A run is already in progress' ? undefined : answer;
  }, 'the next run');
  assert.deepEqual(next.ok, { succeeded: 0, failed: 0, total: 0, error: null, debugBundleDir: null, incompleteScreens: [] });
});
