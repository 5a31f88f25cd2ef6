// Start-up as the user meets it: without a display, in a program folder where the
// log file cannot be written, and with a log file left by an earlier start.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { once } from 'node:events';
import { copyFile, mkdtemp, readFile, writeFile, access, rmdir } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import {
  assertNoGlibComplaints, automationProgram, invoke, productProgram, startApp, waitFor, x11Window,
} from './lib/app.mjs';

// A copy of `program` in a folder of its own, which becomes its program folder.
async function programFolderWith(program, name) {
  const folder = await mkdtemp(path.join(tmpdir(), 'tally-startup-'));
  const copy = path.join(folder, name);
  await copyFile(program, copy);
  return { folder, copy };
}

const exists = (file) => access(file).then(() => true, () => false);

test('without a display the program ends with exit code 101 and says why on standard error only', async () => {
  const { folder, copy } = await programFolderWith(productProgram, 'tally-desk');
  const env = { ...process.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const child = spawn(copy, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (chunk) => { stdout += chunk; });
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const [code] = await once(child, 'exit');
  assert.equal(code, 101, stderr);
  assert.equal(stdout, '');
  assert.match(stderr, /error while running the application: .*no display could be opened/);
  const log = await readFile(path.join(folder, 'tally-desk.log'), 'utf8');
  assert.match(log.split('\n')[0], /Logging to "/);
  assert.doesNotMatch(log, /display/);
  assertNoGlibComplaints(stderr);
});

test('a start empties the log file of the earlier start and writes "Logging to" first', async () => {
  const { folder, copy } = await programFolderWith(productProgram, 'tally-desk');
  const logFile = path.join(folder, 'tally-desk.log');
  await writeFile(logFile, 'a line of the earlier start\n'.repeat(100));
  const child = spawn(copy, [], { stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  try {
    const window = await waitFor(() => x11Window().catch(() => undefined), 'the window of tally-desk');
    assert.equal(window.width, 480);
    const log = await readFile(logFile, 'utf8');
    assert.equal(log.split('\n')[0], `[INFO] tally_desk_lib: Logging to "${logFile}"`);
    assert.doesNotMatch(log, /earlier start/);
  } finally {
    child.kill();
    await once(child, 'exit');
  }
  assertNoGlibComplaints(stderr);
});

// Root ignores permission bits, so a folder is made read-only by a private
// read-only bind mount around WebKitWebDriver and the program it starts.
const readOnlyWrap = (folder) => ['unshare', '--mount', '--', 'sh', '-c',
  `mount --bind -o ro "${folder}" "${folder}" && exec "$0" "$@"`];

// Why a private read-only mount cannot be had here (a container that refuses
// unshare or mount), or nothing when it can.
async function noReadOnlyMount() {
  const folder = await mkdtemp(path.join(tmpdir(), 'tally-unshare-'));
  const [command, ...args] = readOnlyWrap(folder);
  const tried = spawnSync(command, [...args, 'true'], { encoding: 'utf8' });
  await rmdir(folder);
  if (tried.status === 0) return undefined;
  const said = (tried.error?.message ?? tried.stderr).trim().split('\n')[0];
  return `needs a private read-only mount (unshare --mount), which this machine refuses: ${said}`;
}

const readOnlySkip = await noReadOnlyMount();
test('a read-only program folder still gives a working window, and no log file', { skip: readOnlySkip }, async () => {
  const { folder, copy } = await programFolderWith(automationProgram, 'tally-desk-automation');
  const wrap = readOnlyWrap(folder);
  const app = await startApp({ program: copy, wrap });
  try {
    assert.deepEqual(await invoke(app.driver, 'get_platform'), { ok: 'windows' });
    assert.equal((await x11Window()).width, 480);
    assert.equal(await exists(path.join(folder, 'tally-desk.log')), false);
  } finally {
    await app.close();
  }
});
