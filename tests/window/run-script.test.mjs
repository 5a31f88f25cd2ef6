// scripts/run.sh as the README promises it: a guide or scenario file that is not
// UTF-8 or not JSON ends it with one line and exit code 2 before any package or
// build work, one that the host refuses with one line and exit code 2, and a run
// that does not succeed (an error, or a screen not entered whole) with exit code
// 1, a screen pressed on past shown as entered in part. It runs headless (it is
// given arguments) on the build the window tests use.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdtemp, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { buildDir, repo } from './lib/app.mjs';

const guide = path.join(repo, 'examples/sample-guide.json');
const folder = await mkdtemp(path.join(tmpdir(), 'tally-run-'));

async function file(name, content) {
  const written = path.join(folder, name);
  await writeFile(written, content);
  return written;
}

async function runScript(...args) {
  const child = spawn('bash', [path.join(repo, 'scripts/run.sh'), ...args], {
    env: { ...process.env, TALLY_NORMAL_BUILD: buildDir },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (chunk) => { stdout += chunk; });
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const [code] = await once(child, 'exit');
  return { code, stdout, stderr: stderr.split('\n').filter(Boolean) };
}

test('a guide or scenario file that is not UTF-8 or not JSON ends run.sh with one line and exit code 2 at once', async () => {
  const notJson = await file('not-json.json', 'not json');
  const notUtf8 = await file('not-utf8.json', Buffer.from([0xff, 0xfe, 0x7b, 0x7d]));
  const cases = [
    { args: [guide, '--scenario', notJson], says: /^run\.sh: the scenario file is not JSON: .*not-json\.json: / },
    { args: [guide, '--scenario', notUtf8], says: /^run\.sh: the scenario file is not UTF-8 text: / },
    { args: [notJson], says: /^run\.sh: the guide file is not JSON: / },
    { args: [notUtf8], says: /^run\.sh: the guide file is not UTF-8 text: / },
  ];
  for (const { args, says } of cases) {
    const { code, stdout, stderr } = await runScript(...args);
    assert.equal(code, 2, `${args.join(' ')}: ${stderr.join('\n')}`);
    assert.equal(stderr.length, 1, stderr.join('\n'));
    assert.match(stderr[0], says);
    assert.equal(stdout, '', 'no package or build work before the refusal');
  }
});

test('a scenario the host refuses ends run.sh with its one line and exit code 2', async () => {
  const scenario = await file('not-a-scenario.json', '{"screens": 3}');
  const { code, stderr } = await runScript(guide, '--scenario', scenario);
  assert.equal(code, 2, stderr.join('\n'));
  assert.deepEqual(stderr, [`tally-desk-host: ${scenario}: 'screens' must be an array`]);
});

test('a run whose result carries an error ends run.sh with exit code 1, after the result', async () => {
  const scenario = await file('program-gone.json',
    JSON.stringify({ base: 'default', events: [{ do: 'quit', atMs: 0 }] }));
  const { code, stdout, stderr } = await runScript(guide, '--scenario', scenario);
  assert.equal(code, 1, `${stdout}\n${stderr.join('\n')}`);
  assert.match(stdout, /^tax program not found$/m);
  assert.match(stdout, /^result: \{.*"error": "[^"]+"/m);
  assert.deepEqual(stderr, []);
});

test('a run that presses on past a screen it could not fill prints the screen and ends run.sh with exit code 1', async () => {
  // The guide names a field, "Nickname", that the charity name screen does not have.
  const name = "Let's enter your charities one at a time";
  const incomplete = await file('field-not-on-screen.json', JSON.stringify({
    version: '2.4',
    year: 2024,
    generatedAt: '2025-02-11T18:42:07Z',
    totalCharities: 1,
    totalScreens: 1,
    totalValue: 25,
    charities: [{
      charityName: 'American Red Cross',
      charityId: null,
      screens: [{
        screenName: name,
        actions: [
          { type: 'type', fieldLabel: 'Charity name', value: 'American Red Cross' },
          { type: 'type', fieldLabel: 'Nickname', value: 'Red Cross' },
          { type: 'click', target: 'Continue' },
        ],
      }],
    }],
  }));
  const { code, stdout, stderr } = await runScript(incomplete);
  assert.equal(code, 1, `${stdout}\n${stderr.join('\n')}`);
  assert.match(stdout, /^result: \{"succeeded": 0, "failed": 0, "total": 1, "error": null, "debugBundleDir": "[^"]+", "incompleteScreens": \[\{/m);
  // The screen's events: the fill's failure, then the screen pressed on past shown
  // as entered in part, never as completed.
  const screenLines = stdout.split('\n').filter((line) => line.startsWith(`charity 1/1 American Red Cross: screen 1/1 "${name}" `));
  const said = screenLines.map((line) => line.slice(line.indexOf(`"${name}" `) + name.length + 3));
  assert.equal(said.length, 4, screenLines.join('\n'));
  assert.match(said[0], /^starting/);
  assert.match(said[1], /^skipped {2}\(Partial failure: TextField not found: 'Nickname'/);
  assert.equal(said[2], `entered in part  (${said[1].slice('skipped  (Partial failure: '.length, -1)})`);
  assert.match(said[3], /^incomplete {2}\(TextField not found: 'Nickname'/);
  assert.deepEqual(stderr, []);
});
