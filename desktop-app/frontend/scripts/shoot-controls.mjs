// Browser check of the design system: serves the built page of controls on
// 127.0.0.1, opens it in headless Chromium in both themes (chosen and from the
// system preference), checks the theme rule and that nothing failed on the
// page, and writes screenshots to test-results/.
import { createServer } from 'node:http';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, listen, serveFile } from './shoot-kit.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const site = join(root, 'test-results', 'controls-page');

const server = createServer((req, res) =>
  serveFile(res, site, new URL(req.url ?? '/', 'http://localhost').pathname, '/controls.html'),
);
const origin = await listen(server);
const browser = await launchBrowser();

const light = 'rgb(255, 255, 255)';
const dark = 'rgb(12, 9, 21)';
const cases = [
  { name: 'light', query: '?theme=light', scheme: 'dark', background: light },
  { name: 'dark', query: '?theme=dark', scheme: 'light', background: dark },
  { name: 'system-dark', query: '', scheme: 'dark', background: dark },
  { name: 'system-light', query: '', scheme: 'light', background: light },
  { name: 'light-menu', query: '?theme=light&menu', scheme: 'light', background: light },
  { name: 'dark-menu', query: '?theme=dark&menu', scheme: 'dark', background: dark },
  { name: 'light-dialog', query: '?theme=light&dialog', scheme: 'light', background: light },
  { name: 'dark-dialog', query: '?theme=dark&dialog', scheme: 'dark', background: dark },
];

const failures = [];
let messageCases;
try {
  for (const c of cases) {
    const page = await browser.newPage({
      viewport: { width: 1100, height: 740 },
      colorScheme: c.scheme,
    });
    const problems = [];
    page.on(
      'console',
      (m) => (m.type() === 'error' || m.type() === 'warning') && problems.push(m.text()),
    );
    page.on('pageerror', (e) => problems.push(e.message));
    await page.goto(`${origin}/controls.html${c.query}`);
    await page.waitForSelector('.icons');
    await page.waitForTimeout(300);
    const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    if (background !== c.background)
      failures.push(`${c.name}: background ${background}, expected ${c.background}`);
    const icons = await page.evaluate(
      () =>
        [...document.querySelectorAll('.icon-cell svg')].filter((s) => s.getBBox().width === 0)
          .length,
    );
    if (icons > 0) failures.push(`${c.name}: ${icons} icons draw nothing`);
    for (const p of problems) failures.push(`${c.name}: ${p}`);
    await page.screenshot({ path: join(root, 'test-results', `controls-${c.name}.png`) });
    if (c.query === '?theme=light' || c.query === '?theme=dark') {
      await page
        .locator('.icons')
        .screenshot({ path: join(root, 'test-results', `icons-${c.name}.png`) });
    }
    await page.close();
  }

  // Message rows: Markdown has to come back from a real module worker, and
  // pictures are served from a stand-in https host.
  const picture = (hue) =>
    `<svg xmlns="http://www.w3.org/2000/svg" width="640" height="400"><rect width="640" height="400" fill="hsl(${hue} 60% 70%)"/><circle cx="320" cy="200" r="90" fill="hsl(${hue} 60% 45%)"/></svg>`;
  messageCases = [
    { name: 'messages-light', query: '?theme=light', scheme: 'light' },
    { name: 'messages-dark', query: '?theme=dark', scheme: 'dark' },
    { name: 'messages-menu', query: '?theme=light&menu', scheme: 'light' },
    { name: 'messages-long', query: '?theme=dark&count=400', scheme: 'dark' },
  ];
  for (const c of messageCases) {
    const page = await browser.newPage({
      viewport: { width: 1100, height: 900 },
      colorScheme: c.scheme,
    });
    const problems = [];
    page.on(
      'console',
      (m) => m.type() === 'error' && !m.text().includes('ERR_') && problems.push(m.text()),
    );
    page.on('pageerror', (e) => problems.push(e.message));
    let hue = 0;
    await page.route(/^https:\/\/pictures\.example\//, (route) =>
      route.fulfill({ contentType: 'image/svg+xml', body: picture((hue += 70)) }),
    );
    await page.route(/^https:\/\/(?!pictures\.example\/)/, (route) => route.abort());
    await page.goto(`${origin}/messages.html${c.query}`);
    try {
      await page.waitForSelector('.markdown strong', { timeout: 5000 });
    } catch {
      failures.push(`${c.name}: formatted text never arrived from the worker`);
    }
    await page.waitForTimeout(300);
    const state = await page.evaluate(() => ({
      fallback: document.querySelectorAll('.markdown .note').length,
      markdownPictures: document.querySelectorAll('.markdown img').length,
      rows: document.querySelectorAll('article.row').length,
    }));
    if (c.name !== 'messages-long' && state.fallback > 0)
      failures.push(`${c.name}: ${state.fallback} messages fell back to plain text`);
    if (state.markdownPictures > 0)
      failures.push(`${c.name}: a picture was drawn from message text`);
    if (c.name === 'messages-long' && state.rows < 400)
      failures.push(`${c.name}: only ${state.rows} rows drawn for 400 messages`);
    for (const p of problems) failures.push(`${c.name}: ${p}`);
    await page.screenshot({ path: join(root, 'test-results', `${c.name}.png`) });
    if (c.name === 'messages-light' || c.name === 'messages-dark') {
      await page.evaluate(() => document.querySelector('.messages')?.scrollTo(0, 0));
      await page.waitForTimeout(200);
      await page.screenshot({ path: join(root, 'test-results', `${c.name}-top.png`) });
      await page.hover('[data-message-id="m1"]');
      await page.waitForTimeout(200);
      await page.screenshot({
        path: join(root, 'test-results', `${c.name}-hover.png`),
        clip: { x: 0, y: 0, width: 1100, height: 260 },
      });
    }
    await page.close();
  }
} finally {
  await browser.close();
  server.close();
}

if (failures.length > 0) {
  console.error(failures.join('\n'));
  process.exit(1);
}
console.log(`controls: ${cases.length + messageCases.length} screenshots in test-results/`);
