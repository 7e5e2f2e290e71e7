// What the two screenshot scripts share: serving a built page from a folder
// under the desktop shell's content policy, and headless Chromium.
import { readFile } from 'node:fs/promises';
import { extname, resolve } from 'node:path';
import { chromium } from 'playwright-core';

const types = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
};

/** Answers `pathname` with a file of `site` (`index` for "/"); nothing outside the folder is served. */
export async function serveFile(res, site, pathname, index) {
  if (pathname === '/favicon.ico') return res.writeHead(204).end();
  const file = resolve(site, '.' + (pathname === '/' ? index : pathname));
  if (!file.startsWith(site)) return res.writeHead(403).end();
  try {
    const body = await readFile(file);
    res.writeHead(200, {
      'Content-Type': types[extname(file)] ?? 'application/octet-stream',
      // The same policy as the desktop shell: nothing inline, nothing from elsewhere.
      'Content-Security-Policy':
        "default-src 'self'; img-src 'self' https:; style-src 'self'; script-src 'self'",
    });
    res.end(body);
  } catch {
    res.writeHead(404).end();
  }
}

/** Starts `server` on a free loopback port and gives its origin. */
export async function listen(server) {
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  return `http://127.0.0.1:${server.address().port}`;
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  });
}
