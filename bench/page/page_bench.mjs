// Benchmark of the page in headless Chromium (not a test): the page's own handling
// of 2,000 progress events of one run (each in its own task, the screen list kept
// scrolled to its end), and the time from the page script's start to the load
// panel shown. The host is answered inside the page, so only the page's work is
// measured.
//
//   (cd tests/page && npm ci) && node bench/page/page_bench.mjs [events] [starts]
import { launchBrowser, ORIGIN, repoRoot } from '../../tests/page/harness.mjs';
import { readFileSync } from 'node:fs';
import path from 'node:path';

const EVENTS = Number(process.argv[2] || 2000);
const STARTS = Number(process.argv[3] || 20);
const scripts = ['core.js', 'clipboard.js', 'dialog.js', 'opener.js'].map((name) =>
  readFileSync(path.join(repoRoot, 'native/src/shell/bridge', name), 'utf8')
);

// A transport answering in the page; parse_guide gives one charity of `screens` screens.
function inPageHost(screens) {
  const guide = {
    year: 2024, totalCharities: 1, totalValue: 1, totalScreens: screens,
    charities: [{ charityName: 'Bench Charity', screens: Array.from({ length: screens }, (_, i) => ({ screenName: `Screen number ${i} of the benchmark run` })) }],
  };
  const answers = { check_permission: true, 'app.version': '1.3.28', 'event.listen': null, parse_guide: guide, check_turbotax: true, 'clipboard.read_text': '{}' };
  window.__benchCalls = [];
  window.__tallyTestTransport = {
    send(text) {
      const call = JSON.parse(text);
      window.__benchCalls.push(call);
      if (call.cmd in answers) queueMicrotask(() => window.__tallyHostMessage({ id: call.id, ok: answers[call.cmd] }));
    },
  };
  // The page script's start: its first look at the bridge once the document is parsed.
  let bridge;
  Object.defineProperty(window, 'HostBridge', {
    configurable: true,
    get() {
      if (window.__scriptStart === undefined && document.readyState !== 'loading') window.__scriptStart = performance.now();
      return bridge;
    },
    set(value) {
      bridge = value;
    },
  });
  new MutationObserver((records) => {
    for (const record of records) {
      if (window.__loadShown === undefined && record.target.id === 'step-load' && record.target.style.display === 'block') {
        window.__loadShown = performance.now();
      }
    }
  }).observe(document, { attributes: true, subtree: true, attributeFilter: ['style'] });
}

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

async function openBenchPage(browser, screens) {
  const context = await browser.newContext({ viewport: { width: 480, height: 720 } });
  await context.route('**/*', (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== ORIGIN) return route.abort();
    const relative = url.pathname === '/' ? 'index.html' : url.pathname.slice(1);
    try {
      return route.fulfill({ body: readFileSync(path.join(repoRoot, 'src', relative)), contentType: { html: 'text/html', js: 'text/javascript', css: 'text/css' }[relative.split('.').pop()] });
    } catch {
      return route.fulfill({ status: 404, body: '' });
    }
  });
  const page = await context.newPage();
  await page.addInitScript(inPageHost, screens);
  for (const content of scripts) await page.addInitScript({ content });
  await page.goto(ORIGIN + '/');
  await page.locator('#step-load').waitFor({ state: 'visible' });
  return { page, context };
}

const browser = await launchBrowser();
try {
  const starts = [];
  for (let i = 0; i < STARTS; i++) {
    const { page, context } = await openBenchPage(browser, 1);
    starts.push(await page.evaluate(() => window.__loadShown - window.__scriptStart));
    await context.close();
  }
  starts.sort((a, b) => a - b);

  const { page, context } = await openBenchPage(browser, EVENTS / 2);
  await page.click('#btn-paste');
  await page.locator('#step-select').waitFor({ state: 'visible' });
  await page.click('#btn-start');
  await page.locator('#step-running').waitFor({ state: 'visible' });
  const times = await page.evaluate(async (count) => {
    // The machine's own noise: the same loop around a call that does nothing.
    const idle = [];
    for (let i = 0; i < count; i++) {
      await new Promise((resolve) => setTimeout(resolve, 0));
      const t0 = performance.now();
      window.__tallyHostMessage({ event: 'nobody-listens', payload: null });
      idle.push(performance.now() - t0);
    }
    const out = [];
    for (let i = 0; i < count; i++) {
      const screen = Math.floor(i / 2);
      const message = {
        event: 'automation-progress',
        payload: {
          charityIndex: 0, charityName: 'Bench Charity', screenIndex: screen, screenName: `Screen number ${screen} of the benchmark run`,
          totalCharities: 1, totalScreens: count / 2, status: i % 2 === 0 ? 'starting' : 'completed', message: null,
        },
      };
      await new Promise((resolve) => setTimeout(resolve, 0));
      const t0 = performance.now();
      window.__tallyHostMessage(message);
      out.push(performance.now() - t0);
    }
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    const list = document.getElementById('screen-status');
    return { out, idle, rows: list.children.length, atEnd: list.scrollTop + list.clientHeight >= list.scrollHeight - 1, ring: document.getElementById('progress-text').textContent };
  }, EVENTS);
  await context.close();
  const sorted = [...times.out].sort((a, b) => a - b);
  const ms = (v) => `${v.toFixed(3)} ms`;
  console.log(`progress events: ${EVENTS} (${times.rows} rows, list at its end: ${times.atEnd}, ring ${times.ring})`);
  console.log(`  per event: median ${ms(percentile(sorted, 50))}, p99 ${ms(percentile(sorted, 99))}, max ${ms(sorted.at(-1))}`);
  const idle = [...times.idle].sort((a, b) => a - b);
  console.log(`  same loop, event nobody listens to: median ${ms(percentile(idle, 50))}, p99 ${ms(percentile(idle, 99))}`);
  console.log(`script start to load panel shown (${STARTS} starts): median ${ms(percentile(starts, 50))}, p99 ${ms(percentile(starts, 99))}`);
} finally {
  await browser.close();
}
