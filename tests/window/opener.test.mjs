// The URL opener and "show in folder" through GIO's default handlers: a desktop
// of our own whose default application for web and mail links and for folders is
// a recorder, so that what the window hands to the system can be read back.
import assert from 'node:assert/strict';
import { chmod, mkdir, mkdtemp, readFile, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { after, before, test } from 'node:test';
import { inPage, startApp, waitFor } from './lib/app.mjs';

const types = ['x-scheme-handler/http', 'x-scheme-handler/https', 'x-scheme-handler/mailto',
  'x-scheme-handler/tel', 'inode/directory'];
let app;
let record;
let home;

before(async () => {
  home = await mkdtemp(path.join(tmpdir(), 'tally-opener-'));
  record = path.join(home, 'opened.txt');
  const recorder = path.join(home, 'record.sh');
  await writeFile(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${record}'\n`);
  await chmod(recorder, 0o755);
  await mkdir(path.join(home, 'data/applications'), { recursive: true });
  await mkdir(path.join(home, 'config'), { recursive: true });
  await writeFile(path.join(home, 'data/applications/tally-recorder.desktop'), [
    '[Desktop Entry]', 'Type=Application', 'Name=Recorder', `Exec=${recorder} %u`,
    `MimeType=${types.join(';')};`, 'NoDisplay=true', ''].join('\n'));
  await writeFile(path.join(home, 'config/mimeapps.list'),
    ['[Default Applications]', ...types.map((t) => `${t}=tally-recorder.desktop`), ''].join('\n'));
  app = await startApp({
    env: { XDG_DATA_HOME: path.join(home, 'data'), XDG_CONFIG_HOME: path.join(home, 'config') },
  });
});
after(async () => app?.close());

const opened = () => readFile(record, 'utf8').then((t) => t.split('\n').filter(Boolean), () => []);

test('opens web, mail and telephone links with the system\'s default handler', async () => {
  const urls = ['https://example.com/terms?lang=en', 'http://example.com/', 'mailto:help@example.com',
    'tel:+15555550100'];
  for (const url of urls) {
    assert.deepEqual(await inPage(app.driver, 'return bridge.opener.openUrl(args[0]);', url), { ok: null }, url);
  }
  const seen = await waitFor(async () => ((await opened()).length >= urls.length ? opened() : undefined),
    'the recorder to see every link');
  assert.deepEqual(seen.slice().sort(), urls.slice().sort());
});

test('shows a file in its folder with the default handler for folders', async () => {
  const file = path.join(home, 'bundle.zip');
  await writeFile(file, '');
  const before = (await opened()).length;
  assert.deepEqual(await inPage(app.driver, 'return bridge.opener.revealItemInDir(args[0]);', file), { ok: null });
  const seen = await waitFor(async () => {
    const lines = await opened();
    return lines.length > before ? lines.slice(before) : undefined;
  }, 'the folder opened');
  // GIO hands a local folder to the handler as a path or as a file URL.
  assert.ok([home, pathToFileURL(home).href].includes(seen[0].replace(/\/$/, '')), seen[0]);
});
