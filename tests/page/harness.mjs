// The page in headless Chromium, served from src/ through request routing (every
// other request is aborted), with the real bridge scripts over a test transport:
// the program's commands go to a real tally-desk-host process, the shell's services
// (dialogs, clipboard, opener, version, event subscription) are answered here and
// recorded.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, existsSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const buildDir = process.env.TALLY_BUILD_DIR || path.join(repoRoot, 'build/page');
export const hostBinary = process.env.TALLY_HOST || path.join(buildDir, 'tools/tally-desk-host/tally-desk-host');
export const scenarioDir = path.join(repoRoot, 'native/src/platform/sim/scenarios');
export const fixtureDir = path.join(repoRoot, 'tests/page/fixtures');
export const sampleGuideText = readFileSync(path.join(repoRoot, 'examples/sample-guide.json'), 'utf8');
export const ORIGIN = 'http://tally-desk.test';

const PROGRAM_COMMANDS = new Set([
  'check_permission', 'request_permission', 'open_accessibility_settings', 'get_platform', 'read_file',
  'parse_guide', 'check_turbotax', 'dump_uia_tree', 'run_automation', 'stop_automation',
  'package_debug_bundle', 'show_in_folder',
]);

const BRIDGE_SCRIPTS = ['core.js', 'clipboard.js', 'dialog.js', 'opener.js'].map((name) =>
  readFileSync(path.join(repoRoot, 'native/src/shell/bridge', name), 'utf8')
);

// A 1x1 PNG, served while the project's logo is not in src/assets yet.
const PLACEHOLDER_PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8/5+hHgAHggJ/PchI7wAAAABJRU5ErkJggg==',
  'base64'
);

const CONTENT_TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png' };

export const CHROMIUM_FLAGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run',
];

// One browser per test file; Playwright gives every launch a fresh profile folder.
export async function launchBrowser() {
  return chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', args: CHROMIUM_FLAGS });
}

// The calling test file's browser, launched before its first test and closed after
// its last: `const browser = fileBrowser();` at the top of the file, then
// `openPage(browser(), ...)` in its tests.
export function fileBrowser() {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });
  return () => browser;
}

export function scenario(name) {
  const inFixtures = path.join(fixtureDir, name);
  return existsSync(inFixtures) ? inFixtures : path.join(scenarioDir, name);
}

export function tempFolder(prefix = 'tally-page-') {
  return mkdtempSync(path.join(tmpdir(), prefix));
}

// The headless host, one JSON line each way.
class Host {
  constructor({ scenarioFile, env = {} } = {}) {
    this.folder = tempFolder('tally-page-host-');
    const args = ['--program-folder', this.folder];
    if (scenarioFile) args.push('--scenario', scenarioFile);
    this.process = spawn(hostBinary, args, { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'inherit'] });
    this.lines = [];
    this.onLine = () => {};
    this.heldWaiters = [];
    this.exited = new Promise((resolve) => this.process.on('exit', resolve));
    readline.createInterface({ input: this.process.stdout }).on('line', (text) => {
      const message = JSON.parse(text);
      this.lines.push(message);
      if (message.host === 'held') {
        this.heldWaiters.splice(0).forEach((resolve) => resolve());
      } else {
        this.onLine(message);
      }
    });
  }
  send(message) {
    this.process.stdin.write(JSON.stringify(message) + '\n');
  }
  // Holds the run at the n-th event from now; `held()` resolves once it is held.
  hold(events) {
    const held = new Promise((resolve) => this.heldWaiters.push(resolve));
    this.send({ host: 'hold', events });
    return held;
  }
  release() {
    this.send({ host: 'release' });
  }
  events() {
    return this.lines.filter((line) => line.event === 'automation-progress').map((line) => line.payload);
  }
  async close() {
    this.process.stdin.end();
    await this.exited;
  }
}

function defaultServices(shared) {
  return {
    'app.version': () => '1.3.28',
    'event.listen': () => null,
    'event.unlisten': () => null,
    'dialog.open': () => null,
    'dialog.save': () => null,
    'clipboard.read_text': () => shared.clipboard,
    'opener.open_url': () => null,
    'opener.reveal_item_in_dir': () => null,
  };
}

// Opens the page. Options: scenarioFile and hostEnv for the host; services to
// override the shell's answers (a function of the args giving a value, { err },
// or a promise of either); intercept to answer program commands here instead;
// clock: a time to install Playwright's fake clock at before the page loads;
// viewport.
export async function openPage(browser, options = {}) {
  const host = new Host({ scenarioFile: options.scenarioFile, env: options.hostEnv });
  const context = await browser.newContext({ viewport: options.viewport || { width: 480, height: 720 } });
  if (options.clock !== undefined) {
    await context.clock.install({ time: options.clock });
  }
  // What the clipboard service answers: a text, or { err }.
  const shared = { clipboard: { err: 'The clipboard holds no text' } };
  const services = { ...defaultServices(shared), ...(options.services || {}) };
  const intercept = options.intercept || {};
  const asked = []; // every call the page made, in order: { cmd, args }
  const consoleLines = [];

  await context.route('**/*', async (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== ORIGIN) return route.abort();
    const relative = url.pathname === '/' ? 'index.html' : decodeURIComponent(url.pathname.slice(1));
    const file = path.join(repoRoot, 'src', relative);
    if (!file.startsWith(path.join(repoRoot, 'src') + path.sep)) return route.abort();
    let body;
    if (existsSync(file)) body = readFileSync(file);
    else if (relative === 'assets/app-icon.png') body = PLACEHOLDER_PNG;
    else return route.fulfill({ status: 404, body: '' });
    return route.fulfill({ status: 200, body, contentType: CONTENT_TYPES[path.extname(file)] || 'application/octet-stream' });
  });

  const page = await context.newPage();
  page.on('console', (message) => consoleLines.push(message.text()));
  page.on('pageerror', (error) => consoleLines.push(`pageerror: ${error.message}`));

  // Answers and events go to the page one at a time, in the order they came.
  let delivery = Promise.resolve();
  const deliver = (message) => {
    delivery = delivery
      .then(() => page.evaluate((m) => window.__tallyHostMessage(m), message))
      .catch(() => {});
    return delivery;
  };
  host.onLine = deliver;

  await page.exposeFunction('__tallyTestSend', async (text) => {
    const call = JSON.parse(text);
    asked.push({ cmd: call.cmd, args: call.args });
    const local = PROGRAM_COMMANDS.has(call.cmd) ? intercept[call.cmd] : services[call.cmd];
    if (!local) {
      if (PROGRAM_COMMANDS.has(call.cmd)) host.send(call);
      else deliver({ id: call.id, err: `Command ${call.cmd} not allowed by ACL` });
      return;
    }
    let answer;
    try {
      answer = await local(call.args);
    } catch (error) {
      answer = { err: String(error) };
    }
    if (answer && typeof answer === 'object' && 'err' in answer && Object.keys(answer).length === 1) {
      deliver({ id: call.id, err: answer.err });
    } else {
      deliver({ id: call.id, ok: answer === undefined ? null : answer });
    }
  });
  await page.addInitScript(() => {
    window.__tallyTestTransport = { send: (text) => window.__tallyTestSend(text) };
  });
  for (const content of BRIDGE_SCRIPTS) {
    await page.addInitScript({ content });
  }
  if (options.initScript) await page.addInitScript(options.initScript);

  await page.goto(ORIGIN + '/');
  const session = {
    page, context, host, asked, consoleLines, shared,
    askedFor: (cmd) => asked.filter((call) => call.cmd === cmd).map((call) => call.args),
    delivered: () => delivery,
    async close() {
      await context.close();
      await host.close();
    },
  };
  if (options.waitForStep !== false) await waitForStep(page, options.waitForStep || 'load');
  return session;
}

export async function visibleStep(page) {
  return page.evaluate(() =>
    ['permission', 'load', 'select', 'running', 'complete'].filter(
      (name) => document.getElementById('step-' + name).style.display === 'block'
    )
  );
}

export async function waitForStep(page, name) {
  await page.locator('#step-' + name).waitFor({ state: 'visible' });
}

// Records, for every screen row, the statuses it showed in order (an init script).
export function recordRowStatuses() {
  window.__rowStatuses = () => {
    const out = {};
    for (const row of document.querySelectorAll('#screen-status .screen-entry')) {
      const seen = (window.__rowOld && window.__rowOld[row.id]) || [];
      out[row.id] = [...seen, row.className].map((c) => c.replace('screen-entry ', ''));
    }
    return out;
  };
  document.addEventListener('DOMContentLoaded', () => {
    window.__rowOld = {};
    new MutationObserver((records) => {
      for (const record of records) {
        if (record.type === 'childList') {
          for (const node of record.removedNodes) delete window.__rowOld[node.id];
        } else if (record.target.classList.contains('screen-entry')) {
          (window.__rowOld[record.target.id] ||= []).push(record.oldValue);
        }
      }
    }).observe(document.getElementById('screen-status'), {
      childList: true, attributes: true, subtree: true, attributeFilter: ['class'], attributeOldValue: true,
    });
  });
}

// Loads a guide text through "Paste from Clipboard" and waits for the select panel.
export async function loadByPaste(session, text) {
  session.shared.clipboard = text;
  await session.page.click('#btn-paste');
  await waitForStep(session.page, 'select');
}

export async function text(page, selector) {
  return page.locator(selector).textContent();
}

export function screenshotPath(name) {
  const dir = path.join(buildDir, 'page-screenshots');
  mkdirSync(dir, { recursive: true });
  return path.join(dir, name);
}

// A copy of the sample guide changed by `edit` (which gets the parsed object).
export function sampleGuide(edit = () => {}) {
  const guide = JSON.parse(sampleGuideText);
  edit(guide);
  return JSON.stringify(guide, null, 2);
}
