// A web process that crashes in the real window: the program's test build
// in WebKitGTK under its own X server, session bus and keyring (run.sh starts
// it so), against the local service with its demo data. What was typed in
// the composer must be there again once the window has reloaded the page.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { processTree, sleep } from '../../bench/lib.mjs';
import { readFileSync } from 'node:fs';
import { startAppFor, startService } from './harness.mjs';

let service;
let app;
const evaluate = (js) => app.evaluate(js);
const until = (js, what) => app.until(js, what);
/** As `until`, also while there is no page to evaluate in (it crashed and is coming back). */
async function untilBack(js, what) {
  const deadline = Date.now() + 60_000;
  for (;;) {
    if (await evaluate(js).catch(() => false)) return;
    if (Date.now() > deadline) throw new Error(`the page never showed ${what}`);
    await sleep(100);
  }
}

before(async () => {
  service = await startService(['--demo']);
  app = await startAppFor(service);
});

after(async () => {
  await app?.stop();
  await service?.stop();
});

/** The WebKit web processes of the program. */
function webProcesses() {
  return processTree(app.child.pid).filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces');
    } catch {
      return false;
    }
  });
}

const openReview = `
  const title = [...document.querySelectorAll('[aria-label="Conversations"] .title')].find((e) => e.textContent === 'Design review');
  if (!title) return false;
  title.closest('button').click();
  return true;`;
const composer = `document.querySelector('[data-pane="conversation"] textarea')`;

test('a draft survives a crash of the web process', async () => {
  await until("return !!document.querySelector('.auth h1');", 'the sign-in screen');
  await app.signIn(service['demo-login'], service['demo-password']);
  await until(openReview, 'the demo conversation');
  await until(`return !!${composer};`, 'the composer');
  const draft = 'Half a thought about the review, not sent yet 😀';
  await evaluate(`
    const editor = ${composer};
    editor.focus();
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(editor, ${JSON.stringify(draft)});
    editor.dispatchEvent(new Event('input', { bubbles: true }));
    window.__beforeCrash = true;
    return true;`);
  await sleep(1000); // past the pause after which drafts are written

  const victims = webProcesses();
  assert.ok(victims.length > 0, 'a web process to end');
  for (const pid of victims) process.kill(pid, 'SIGKILL');
  // The window reloads the page; the saved session signs it in again.
  await untilBack("return !window.__beforeCrash && !!document.querySelector('[aria-label=\"Conversations\"] .title');", 'the reloaded page');
  await until(openReview, 'the demo conversation again');
  await until(`return ${composer}?.value === ${JSON.stringify(draft)};`, 'the draft in the composer');
});
