// The real window: one start of tally-desk-automation, driven through WebKitWebDriver,
// with X11 and AT-SPI as the outside witnesses of what the user sees.
import assert from 'node:assert/strict';
import { readFile, readdir, mkdtemp, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  answerFileChooser, inPage, invoke, pageFolder, repo, startApp, title, waitFor, x11Window,
} from './lib/app.mjs';

const hasPage = await readFile(path.join(repo, 'src/index.html')).then(() => true, () => false);
const sampleGuide = await readFile(path.join(repo, 'examples/sample-guide.json'), 'utf8');

async function pageFiles(folder, prefix = '') {
  const files = [];
  for (const entry of await readdir(folder, { withFileTypes: true })) {
    const relative = `${prefix}/${entry.name}`;
    if (entry.isDirectory()) files.push(...await pageFiles(path.join(folder, entry.name), relative));
    else files.push(relative);
  }
  return files;
}

describe('the tally-desk window', () => {
  let app;
  let driver;
  before(async () => {
    app = await startApp();
    driver = app.driver;
  });
  after(async () => app?.close());

  test('opens titled, 480 by 720, centred on the screen and kept above other windows', async () => {
    const window = await waitFor(async () => {
      const found = await x11Window();
      return found.width === 480 ? found : undefined;
    }, 'the mapped window');
    assert.equal(window.name, title);
    assert.equal(window.width, 480);
    assert.equal(window.height, 720);
    assert.equal(window.x, (window.screen.width - 480) / 2);
    assert.equal(window.y, (window.screen.height - 720) / 2);
    assert.ok(window.states.includes('_NET_WM_STATE_ABOVE'), `state: ${window.states}`);
    assert.equal(await driver.getTitle(), title);
    const rect = await driver.manage().window().getRect();
    assert.deepEqual({ width: rect.width, height: rect.height }, { width: 480, height: 720 });
  });

  test('serves every page file from the embedded table, under the page scheme', async () => {
    assert.equal(await driver.getCurrentUrl(), 'tally://localhost/index.html');
    const folder = await pageFolder();
    const files = await pageFiles(folder);
    assert.ok(files.includes('/index.html'), files.join(' '));
    for (const file of files) {
      const served = await inPage(driver, `
        const response = await fetch(args[0]);
        const bytes = new Uint8Array(await response.arrayBuffer());
        return { status: response.status, type: response.headers.get('content-type'),
                 bytes: Array.from(bytes) };`, file);
      const onDisk = await readFile(path.join(folder, file));
      assert.equal(served.ok.status, 200, file);
      assert.ok(served.ok.type, `${file} has a media type`);
      assert.deepEqual(Buffer.from(served.ok.bytes), onDisk, file);
    }
    // The shell's path mapping, through the real scheme: a percent-encoded dot, a
    // trailing slash, and the fallbacks to index.html.
    const served = await inPage(driver, `
      const get = async (p) => { const r = await fetch(p);
        return [r.status, r.headers.get('content-type'), await r.text()]; };
      const out = {};
      for (const p of args[0]) out[p] = await get(p);
      return out;`, ['/', '/index.html', '/index%2Ehtml', '/index.html/', '/no-such-file.js']);
    const index = await readFile(path.join(folder, 'index.html'), 'utf8');
    for (const [request, [status, type, text]] of Object.entries(served.ok)) {
      assert.equal(status, 200, request);
      assert.match(type, /^text\/html/, request);
      assert.equal(text, index, request);
    }
  });

  test('runs the page script, which shows the version the host reports', { skip: !hasPage }, async () => {
    assert.deepEqual(await inPage(driver, 'return bridge.app.getVersion();'), { ok: '1.3.28' });
    const version = await waitFor(
      () => driver.executeScript('const v = document.getElementById("app-version"); return v && v.textContent;'),
      'the version in the page header',
    );
    assert.equal(version, 'v1.3.28');
  });

  test('answers a command through the bridge, and rejects a bad call with its text', async () => {
    assert.deepEqual(await invoke(driver, 'get_platform'), { ok: 'windows' });
    const parsed = await invoke(driver, 'parse_guide', { json: sampleGuide });
    assert.equal(parsed.ok.charities.length, 3);
    assert.deepEqual(await invoke(driver, 'parse_guide', {}),
      { err: 'invalid args `json` for command `parse_guide`: command parse_guide missing required key json' });
    assert.deepEqual(await invoke(driver, 'no_such_command'), { err: 'Command no_such_command not found' });
  });

  test('serves the page again after a reload, with a fresh bridge', async () => {
    await driver.executeScript('window.__beforeReload = true; location.reload();');
    await waitFor(() => driver.executeScript(
      'return !window.__beforeReload && document.readyState === "complete" && !!window.HostBridge'), 'the reloaded page');
    assert.deepEqual(await invoke(driver, 'get_platform'), { ok: 'windows' });
  });

  test('refuses a service call the grants leave out, and a URL outside the opener scope', async () => {
    assert.deepEqual(await invoke(driver, 'clipboard.write_text', { text: 'x' }),
      { err: 'Command clipboard.write_text not allowed by ACL' });
    for (const url of ['file:///etc/passwd', 'ftp://example.com/guide.json', 'javascript:alert(1)']) {
      assert.deepEqual(await inPage(driver, 'return bridge.opener.openUrl(args[0]);', url),
        { err: `Not allowed to open url ${url}` }, url);
    }
  });

  test('delivers a run\'s progress events to a page listener before the run\'s answer', async () => {
    const seen = await inPage(driver, `
      const seen = [];
      const unlisten = await bridge.listen('automation-progress', (e) => seen.push(e.payload.status));
      const result = await bridge.invoke('run_automation', { json: args[0], selectedCharities: [0] });
      seen.push('answer:' + result.succeeded + '/' + result.total);
      unlisten();
      return seen;`, sampleGuide);
    assert.ok(seen.ok, JSON.stringify(seen));
    assert.ok(seen.ok.length >= 2, JSON.stringify(seen.ok));
    assert.equal(seen.ok.at(-1), 'answer:1/1');
    assert.ok(!seen.ok.slice(0, -1).some((s) => String(s).startsWith('answer')));
  });

  test('asks for a file in GTK\'s open dialog, with the title and filters given', async () => {
    const folder = await mkdtemp(path.join(tmpdir(), 'tally-window-'));
    const guide = path.join(folder, 'guide.json');
    await writeFile(guide, sampleGuide);
    const call = inPage(driver, `return bridge.dialog.open({ title: 'Open a guide',
      filters: [{ name: 'Guide', extensions: ['json'] }] });`);
    const shown = await answerFileChooser('Open a guide', guide);
    assert.equal(shown.action, 'Open');
    assert.deepEqual(await call, { ok: guide });

    const cancelled = inPage(driver, `return bridge.dialog.open({ title: 'Open another guide', filters: [] });`);
    await answerFileChooser('Open another guide', null);
    assert.deepEqual(await cancelled, { ok: null });
  });

  test('asks for a place to save in GTK\'s save dialog, proposing the default name', async () => {
    const folder = await mkdtemp(path.join(tmpdir(), 'tally-window-'));
    const target = path.join(folder, 'chosen.zip');
    const call = inPage(driver, `return bridge.dialog.save({ title: 'Save debug bundle',
      defaultPath: 'tally-desk-debug.zip', filters: [{ name: 'Zip archive', extensions: ['zip'] }] });`);
    const shown = await answerFileChooser('Save debug bundle', target);
    assert.equal(shown.action, 'Save');
    assert.equal(shown.proposedName, 'tally-desk-debug.zip');
    assert.deepEqual(await call, { ok: target });
  });
});
