// The four bridge scripts on their own, in a blank document: which transport a call
// takes, the message shapes, answers, rejections as plain strings and events.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileBrowser, ORIGIN, repoRoot } from './harness.mjs';

const scripts = ['core.js', 'clipboard.js', 'dialog.js', 'opener.js'].map((name) =>
  readFileSync(path.join(repoRoot, 'native/src/shell/bridge', name), 'utf8')
);

const browser = fileBrowser();

// A blank document with `setup` run first (it defines the transports), then the
// bridge scripts, twice over, as a page reload of the scripts would.
async function blankPage(setup) {
  const context = await browser().newContext();
  await context.route('**/*', (route) =>
    new URL(route.request().url()).origin === ORIGIN
      ? route.fulfill({ status: 200, contentType: 'text/html', body: '<!DOCTYPE html><title>t</title>' })
      : route.abort()
  );
  const page = await context.newPage();
  await page.addInitScript(setup);
  for (const content of [...scripts, ...scripts]) await page.addInitScript({ content });
  await page.goto(ORIGIN + '/');
  return { page, close: () => context.close() };
}

test('a call goes through the first transport that exists', async () => {
  const transports = {
    test: () => {
      window.sent = [];
      window.__tallyTestTransport = { send: (t) => window.sent.push(['test', t]) };
      window.webkit = { messageHandlers: { tally: { postMessage: (t) => window.sent.push(['gtk', t]) } } };
    },
    gtk: () => {
      window.sent = [];
      window.webkit = { messageHandlers: { tally: { postMessage: (t) => window.sent.push(['gtk', t]) } } };
      window.chrome = { webview: { postMessage: (t) => window.sent.push(['webview2', t]), addEventListener() {} } };
    },
    webview2: () => {
      window.sent = [];
      window.chrome = { webview: { postMessage: (t) => window.sent.push(['webview2', t]), addEventListener() {} } };
    },
  };
  for (const [expected, setup] of Object.entries(transports)) {
    const { page, close } = await blankPage(setup);
    const sent = await page.evaluate(() => {
      const { invoke, app, dialog, clipboard, opener } = window.HostBridge;
      invoke('parse_guide', { json: '{}' });
      app.getVersion();
      dialog.open({ title: 'T', filters: [{ name: 'JSON', extensions: ['json'] }] });
      dialog.save({ title: 'S', defaultPath: 'a.zip', filters: [] });
      dialog.ask('Sure?', { title: 'Q', kind: 'warning' });
      clipboard.readText();
      opener.openUrl('https://example.org/');
      opener.revealItemInDir('C:\\x');
      return window.sent;
    });
    assert.deepEqual(sent.map(([via]) => via), Array(8).fill(expected), expected);
    assert.deepEqual(sent.map(([, t]) => JSON.parse(t)), [
      { id: 1, cmd: 'parse_guide', args: { json: '{}' } },
      { id: 2, cmd: 'app.version', args: {} },
      { id: 3, cmd: 'dialog.open', args: { title: 'T', filters: [{ name: 'JSON', extensions: ['json'] }], multiple: false, directory: false } },
      { id: 4, cmd: 'dialog.save', args: { title: 'S', defaultPath: 'a.zip', filters: [] } },
      { id: 5, cmd: 'dialog.ask', args: { message: 'Sure?', title: 'Q', kind: 'warning' } },
      { id: 6, cmd: 'clipboard.read_text', args: {} },
      { id: 7, cmd: 'opener.open_url', args: { url: 'https://example.org/', with: null } },
      { id: 8, cmd: 'opener.reveal_item_in_dir', args: { path: 'C:\\x' } },
    ]);
    await close();
  }
});

test('answers, plain-string rejections and events through the one host function', async () => {
  const { page, close } = await blankPage(() => {
    window.sent = [];
    window.__tallyTestTransport = { send: (t) => window.sent.push(JSON.parse(t)) };
  });
  const outcome = await page.evaluate(async () => {
    const { invoke, listen } = window.HostBridge;
    const settle = (p) => p.then((ok) => ['ok', ok], (err) => ['err', typeof err, err]);
    const seen = [];
    const calls = [settle(invoke('a')), settle(invoke('b')), settle(invoke('c')), settle(invoke('d'))];
    const listening = listen('automation-progress', (e) => seen.push(e));
    window.__tallyHostMessage({ id: 2, err: 'Cannot read file: gone' });
    window.__tallyHostMessage('{"id":1,"ok":{"year":2024}}');
    window.__tallyHostMessage({ id: 3, err: 42 });
    window.__tallyHostMessage({ id: 4, ok: null });
    window.__tallyHostMessage({ id: 1, ok: 'a second answer is dropped' });
    window.__tallyHostMessage({ id: 5, ok: null }); // the listen call
    const unlisten = await listening;
    window.__tallyHostMessage('{"event":"automation-progress","payload":{"status":"starting"}}');
    window.__tallyHostMessage({ event: 'other', payload: 1 });
    unlisten();
    window.__tallyHostMessage({ event: 'automation-progress', payload: { status: 'completed' } });
    window.__tallyHostMessage('not json');
    return { answers: await Promise.all(calls), seen, sent: window.sent.slice(4) };
  });
  assert.deepEqual(outcome.answers, [
    ['ok', { year: 2024 }],
    ['err', 'string', 'Cannot read file: gone'],
    ['err', 'string', '42'],
    ['ok', null],
  ]);
  assert.deepEqual(outcome.seen, [{ event: 'automation-progress', payload: { status: 'starting' } }]);
  assert.deepEqual(outcome.sent, [
    { id: 5, cmd: 'event.listen', args: { event: 'automation-progress' } },
    { id: 6, cmd: 'event.unlisten', args: { event: 'automation-progress' } },
  ]);

  // Without any transport a call is rejected with a text, not an exception.
  const { page: bare, close: closeBare } = await blankPage(() => {});
  assert.deepEqual(
    await bare.evaluate(() => window.HostBridge.invoke('x').then(() => 'ok', (e) => [typeof e, e])),
    ['string', 'No host transport is available']
  );
  await close();
  await closeBare();
});

test('on WebView2 the host\'s web messages reach the host function', async () => {
  const { page, close } = await blankPage(() => {
    window.chrome = {
      webview: {
        postMessage: () => {},
        addEventListener: (type, handler) => {
          window.deliverWebMessage = (data) => handler({ data });
        },
      },
    };
  });
  const answer = await page.evaluate(() => {
    const call = window.HostBridge.invoke('get_platform');
    window.deliverWebMessage({ id: 1, ok: 'windows' });
    return call;
  });
  assert.equal(answer, 'windows');
  await close();
});
