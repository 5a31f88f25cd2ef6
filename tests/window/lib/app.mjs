// Starts the window program under WebKitWebDriver and gives the tests a WebDriver
// session on its web view, plus what X11 itself says about the window.
//
// The tests run inside `xvfb-run -s "-screen 0 1280x1024x24" dbus-run-session`, so
// DISPLAY and the session bus (with the accessibility bus behind it) are set.
import { execFile, spawn } from 'node:child_process';
import { once } from 'node:events';
import { createServer } from 'node:net';
import { promisify } from 'node:util';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Builder } from 'selenium-webdriver';

const run = promisify(execFile);
const here = path.dirname(fileURLToPath(import.meta.url));

export const repo = path.resolve(here, '../../..');
export const buildDir = process.env.TALLY_WINDOW_BUILD ?? path.join(repo, 'build/normal');
export const automationProgram = path.join(buildDir, 'native/src/shell/gtk/tally-desk-automation');
export const productProgram = path.join(buildDir, 'native/src/shell/gtk/tally-desk');
export const title = 'Plenmark Tally Desk';

// The folder whose files the build embedded as the page (src/, or the shell's
// placeholder page before the page exists).
export async function pageFolder() {
  const cache = await readFile(path.join(buildDir, 'CMakeCache.txt'), 'utf8');
  return cache.match(/^TALLY_PAGE_DIR:[A-Z]+=(.*)$/m)[1];
}

// Polls `probe` until it gives a value other than undefined/false/null.
export async function waitFor(probe, what, timeoutMs = 30000) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      const value = await probe();
      if (value !== undefined && value !== false && value !== null) return value;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) {
      throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

async function freePort() {
  const server = createServer();
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  server.close();
  await once(server, 'close');
  return port;
}

// The lines of `text` (a program's standard error) in which GLib reports a critical
// or a warning, in any log domain: each is a fault of the program or of how it uses
// GTK, so the tests fail on them. Left out is one complaint GTK's file chooser makes
// about itself whenever it is sent a key (a bare GTK program gets it too): it hands
// the key on to a field that is not realized yet. The AT-SPI helper types into the
// open dialog as a user does, which makes GTK say it.
const glibComplaint = /^(?:\*\* )?\([^()\n]*:\d+\): (?:[\w.-]+-)?(?:CRITICAL|WARNING) \*\*.*$/gm;
const gtkOwnComplaints = [
  "gtk_widget_event: assertion 'WIDGET_REALIZED_FOR_EVENT (widget, event)' failed",
];
export function glibComplaints(text) {
  return (text.match(glibComplaint) ?? []).filter((line) => !gtkOwnComplaints.some((own) => line.endsWith(own)));
}

// Fails when `stderr` holds GLib complaints (see glibComplaints).
export function assertNoGlibComplaints(stderr, program = 'the program') {
  const complaints = glibComplaints(stderr);
  if (complaints.length > 0) {
    throw new Error(`${program} wrote ${complaints.length} GLib complaints to standard error:\n${
      [...new Set(complaints.map((line) => line.replace(/ \d\d:\d\d:\d\d\.\d+:/, '')))].join('\n')}`);
  }
}

// A WebDriver session on a fresh start of `program` (the automation build by
// default). `env` is added to the program's environment (TALLY_DESK_SCENARIO).
// `wrap` runs WebKitWebDriver through another command (a private mount namespace).
// The standard error of WebKitWebDriver and of the program it starts is passed on
// and kept: `close` fails when it holds GLib complaints.
export async function startApp({ program = automationProgram, env = {}, wrap = [] } = {}) {
  const port = await freePort();
  const argv = [...wrap, '/usr/bin/WebKitWebDriver', `--port=${port}`, '--host=127.0.0.1'];
  const driverProcess = spawn(argv[0], argv.slice(1), {
    env: { ...process.env, ...env },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  driverProcess.stderr.on('data', (chunk) => {
    stderr += chunk;
    process.stderr.write(chunk);
  });
  const exited = once(driverProcess, 'exit');
  // A WebKitWebDriver that ends before it answers (a wrap that fails) fails at once.
  const endedEarly = exited.then(([code, signal]) => {
    throw new Error(`${argv.join(' ')} ended with ${code ?? signal} before it served WebDriver`);
  });
  await Promise.race([
    waitFor(async () => (await fetch(`http://127.0.0.1:${port}/status`)).ok, 'WebKitWebDriver'),
    endedEarly,
  ]);
  const driver = await new Builder()
    .usingServer(`http://127.0.0.1:${port}`)
    .withCapabilities({
      browserName: title,
      'webkitgtk:browserOptions': { binary: program, args: [] },
    })
    .build();
  await driver.manage().setTimeouts({ script: 180000 });
  await waitFor(
    () => driver.executeScript('return document.readyState === "complete" && !!window.HostBridge'),
    'the page and its bridge',
  );
  return {
    driver,
    async close() {
      try {
        await driver.quit();
      } catch {
        // The window closing ends the program, which may take the session with it.
      }
      driverProcess.kill();
      await exited;
      assertNoGlibComplaints(stderr, path.basename(program));
    },
  };
}

// Calls window.HostBridge in the page: `body` is the text of an async function of
// the bridge that returns the value to report; a rejection comes back as {err}.
export async function inPage(driver, body, ...args) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const bridge = window.HostBridge;
     const args = Array.prototype.slice.call(arguments, 0, arguments.length - 1);
     (async function (bridge, ...args) { ${body} })(bridge, ...args)
       .then((ok) => done({ ok: ok === undefined ? null : ok }), (err) => done({ err: String(err) }));`,
    ...args,
  );
}

// The page's call of a command or service: {ok} or {err}.
export function invoke(driver, cmd, args = {}) {
  return inPage(driver, 'return bridge.invoke(args[0], args[1]);', cmd, args);
}

// The program's top-level X window with this title: id, geometry and EWMH state.
export async function x11Window(name = title) {
  const { stdout } = await run('xwininfo', ['-name', name]);
  const field = (label) => {
    const match = stdout.match(new RegExp(`${label}:\\s+(-?\\d+)`));
    return match ? Number(match[1]) : undefined;
  };
  const id = stdout.match(/Window id: (0x[0-9a-f]+)/)[1];
  const { stdout: state } = await run('xprop', ['-id', id, '_NET_WM_STATE', 'WM_NAME']);
  return {
    id,
    x: field('Absolute upper-left X'),
    y: field('Absolute upper-left Y'),
    width: field('Width'),
    height: field('Height'),
    screen: await screenSize(),
    states: (state.match(/_NET_WM_STATE\(ATOM\) = (.*)/)?.[1] ?? '').split(/,\s*/).filter(Boolean),
    name: state.match(/WM_NAME\(\w+\) = "(.*)"/)?.[1],
  };
}

async function screenSize() {
  const { stdout } = await run('xwininfo', ['-root']);
  return {
    width: Number(stdout.match(/Width:\s+(\d+)/)[1]),
    height: Number(stdout.match(/Height:\s+(\d+)/)[1]),
  };
}

// Answers the next GTK file chooser titled `dialogTitle` through AT-SPI: types
// `path` and accepts, or cancels when path is null. Resolves with what the dialog
// showed ({action, proposedName, filter}) once the helper has answered it.
export async function answerFileChooser(dialogTitle, path) {
  const helper = spawn('/usr/bin/python3', [
    `${here}/answer_file_chooser.py`,
    dialogTitle,
    ...(path === null ? ['--cancel'] : ['--path', path]),
  ], { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  helper.stdout.on('data', (chunk) => { out += chunk; });
  const [code] = await once(helper, 'exit');
  if (code !== 0) throw new Error(`answer_file_chooser.py exited with ${code}`);
  return JSON.parse(out.trim().split('\n')[0]);
}
