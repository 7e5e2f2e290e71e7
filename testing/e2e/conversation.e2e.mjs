// Conversations end to end, in a browser against the real backend (the
// development host) and the local service with its demo data: the list,
// history and threads come from the service; messages arrive live and after
// a broken stream; reactions, pins, edits with a conflict and deletions,
// seen by a second member in a second session; sending text, thread
// replies, files and polls; and where the view stays when a message arrives.
//
// Every step runs against the whole page and backend: an operation that the
// backend does not serve, or a part of the page that does not show, fails
// the step. A step that needs what an earlier, failed step would have made
// is skipped with the reason.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdir } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { patience, startBrowser, startDevhost, startService } from './harness.mjs';

const shots = join(dirname(fileURLToPath(import.meta.url)), 'test-results');

let service;
let hostA;
let hostB;
let browser;
/** Ada, the demo account, and Katherine, another member of her group conversations. */
let pageA;
let pageB;
const served = new Set();
const problems = [];
const state = {
  ada: 0,
  katherine: 0,
  grace: 0,
  aSignedIn: false,
  bSignedIn: false,
  review: '', // "Design review"
  launch: '', // "Launch planning"
  direct: '', // Ada and Grace
  scratch: '', // a conversation of Ada and Katherine for the sending steps
  directTitle: 'Grace Hopper', // as the list shows the direct conversation
  reacted: false, // the message actions reached Ada's message
};

/** Fails the step unless the backend serves every operation it needs. */
function needs(t, ...operations) {
  const missing = operations.filter((name) => !served.has(name));
  assert.deepEqual(missing, [], `the backend does not serve ${missing.join(', ')}`);
  return true;
}

function after_(t, condition, reason) {
  if (!condition) t.skip(reason);
  return condition;
}

/** Waits for a part of the page that the step works with; fails the step when it never shows. */
async function shows(t, locator, what) {
  try {
    await locator.first().waitFor();
  } catch (error) {
    throw new Error(`the page shows no ${what}: ${error.message}`);
  }
  return true;
}

async function shot(page, name) {
  await page.screenshot({ path: join(shots, `${name}.png`) });
}

function watch(page, who) {
  page.on('pageerror', (error) => problems.push(`${who}: ${error.stack ?? error.message}`));
  page.on('console', (message) => {
    if (message.type() !== 'error') return;
    const where = message.location()?.url;
    problems.push(`${who}: ${message.text()}${where ? ` (${where})` : ''}`);
  });
}

async function signIn(page, host, identifier, secret) {
  // The page's own readiness is the sign-in form, not the load event.
  await page.goto(host.url, { waitUntil: 'commit' });
  // The first load compiles the whole page; a loaded machine needs longer.
  await page.getByLabel('Email or username').waitFor({ timeout: 3 * patience });
  await page.getByLabel('Email or username').fill(identifier);
  await page.getByLabel('Password', { exact: true }).fill(secret);
  await page.getByRole('button', { name: 'Sign in', exact: true }).click();
  await page.getByRole('navigation', { name: 'Main' }).waitFor();
  await page.getByRole('list', { name: 'Conversations' }).waitFor();
}

const chatRow = (page, title) => page.getByRole('list', { name: 'Conversations' }).getByRole('button', { name: new RegExp(`^${title}`) });
const pane = (page) => page.locator('[data-pane="conversation"]');
const messageLog = (page) => pane(page).getByRole('log', { name: 'Messages' });
const row = (page, id) => messageLog(page).locator(`article[data-message-id="${id}"]`);
const composer = (page) => pane(page).getByRole('textbox', { name: 'Message' });

async function openChat(page, title) {
  await chatRow(page, title).first().click();
  await pane(page).getByRole('heading', { name: title }).first().waitFor();
}

/** The service's record of a conversation's messages, oldest first. */
const messagesAt = (chatId) => service.control('GET', `/messages?chat_id=${encodeURIComponent(chatId)}`);

/** Waits until the service's messages of `chatId` satisfy `check`; returns them. */
async function serviceMessages(chatId, check) {
  const until = Date.now() + patience;
  for (;;) {
    const messages = await messagesAt(chatId);
    if (check(messages)) return messages;
    if (Date.now() > until) throw new Error(`the service's messages never matched: ${JSON.stringify(messages.slice(-3))}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

/**
 * Scrolls the history to its top until the row of message `id` is there:
 * only the newest page is loaded at first, and scrolling near the top
 * loads the pages before it one at a time.
 */
async function reveal(page, id) {
  const target = row(page, id);
  const until = Date.now() + patience;
  while ((await target.count()) === 0) {
    if (Date.now() > until) throw new Error(`message ${id} never showed in the history`);
    await messageLog(page).evaluate((el) => el.scrollTo({ top: 0 }));
    await page.waitForTimeout(100); // lets the older page arrive; the loop is the guard
  }
  await target.scrollIntoViewIfNeeded();
  return target;
}

const distanceFromBottom = (log) => log.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight);

const wanted = [
  'SignIn', 'Chats', 'Messages', 'ThreadReplies', 'Send', 'SendThreadReply', 'MessageAction', 'EditMessage',
  'UploadAttachment', 'SendFiles', 'CreateDesktopPoll', 'VotePoll', 'Poll', 'MentionCandidates', 'DesktopReportMessage',
];

before(async () => {
  await mkdir(shots, { recursive: true });
  service = await startService(['--demo']);
  hostA = await startDevhost(service);
  // Katherine's host is another machine: it has a secret store of its own.
  hostB = await startDevhost(service, { ownSecretStore: true });
  for (const name of wanted) if (await hostA.serves(name)) served.add(name);
  console.log(`backend serves: ${[...served].join(', ') || 'none of the flow’s operations'}`);
  const users = await service.control('GET', '/users');
  const id = (username) => users.find((u) => u.username === username)?.user_id ?? 0;
  state.ada = id('ada');
  state.katherine = id('katherine');
  state.grace = id('grace');
  const chats = await service.control('GET', `/chats?user_id=${state.ada}`);
  state.review = chats.find((c) => c.title === 'Design review')?.chat_id ?? '';
  state.launch = chats.find((c) => c.title === 'Launch planning')?.chat_id ?? '';
  state.direct = chats.find((c) => c.type === 2)?.chat_id ?? '';
  ({ chat_id: state.scratch } = await service.control('POST', '/chats', {
    title: 'Release notes',
    owner_id: state.ada,
    member_ids: [state.katherine],
  }));
  await service.control('POST', '/messages', { chat_id: state.scratch, sender_id: state.katherine, content: 'Draft is in the shared folder.' });

  // Pictures of uploaded files load from the service's storage receiver.
  browser = await startBrowser(service);
  const open = async (who) => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, ignoreHTTPSErrors: true });
    context.setDefaultTimeout(patience);
    const page = await context.newPage();
    watch(page, who);
    return page;
  };
  pageA = await open('Ada');
  pageB = await open('Katherine');
});

after(async () => {
  await browser?.close();
  await hostB?.stop();
  await hostA?.stop();
  await service?.stop();
});

describe('conversation ids and backend operations', () => {
  test('the demo data names conversations by decimal numbers', () => {
    for (const chat of [state.review, state.launch, state.direct, state.scratch]) {
      assert.match(chat, /^[1-9][0-9]*$/);
    }
  });

  test('Ada signs in and sees her conversations from the service', async (t) => {
    if (!needs(t, 'SignIn', 'Chats')) return;
    await signIn(pageA, hostA, 'ada', 'corvamesh-demo');
    state.aSignedIn = true;
    for (const title of ['Design review', 'Launch planning', 'Release notes']) await chatRow(pageA, title).first().waitFor();
    const listed = await hostA.call('Chats', 0);
    const ids = listed.chats.map((c) => c.id);
    for (const chat of [state.review, state.launch, state.direct, state.scratch]) assert.ok(ids.includes(chat), `${chat} is listed`);
    state.directTitle = listed.chats.find((c) => c.id === state.direct).title || state.directTitle;
    await chatRow(pageA, state.directTitle).first().waitFor();
    await shot(pageA, 'conversation-list');
  });

  test('mention candidates and message reports take the listed conversation ids', async (t) => {
    if (!needs(t, 'MentionCandidates', 'DesktopReportMessage') || !after_(t, state.aSignedIn, 'Ada is not signed in')) return;
    const page = await hostA.call('MentionCandidates', state.review, '');
    const people = page.rows.map((r) => r.username).sort();
    assert.deepEqual(people, ['ada', 'alan', 'grace', 'katherine']);

    const [first] = await messagesAt(state.review);
    await service.control('DELETE', '/requests');
    assert.equal(await hostA.call('DesktopReportMessage', state.review, String(first.message_id), 1, 'test report'), null);
    const [report] = await service.control('GET', '/requests?method=ReportService/ReportMessages');
    assert.equal(report.status, 'OK');
    assert.equal(report.message.chatId, state.review);
    assert.deepEqual(report.message.messageIds, [String(first.message_id)]);
  });

  test('a file sent through the development host arrives at the service with its type and hash', async (t) => {
    if (!needs(t, 'UploadAttachment', 'SendFiles') || !after_(t, state.aSignedIn, 'Ada is not signed in')) return;
    // A real PNG header, so that content sniffing agrees with the given type.
    const png = Buffer.concat([
      Buffer.from('89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c489', 'hex'),
      Buffer.from('0000000d4944415478da63f8cfc0f01f0005000201a5f6a3540000000049454e44ae426082', 'hex'),
    ]);
    const attachment = await hostA.call('UploadAttachment', state.scratch, 'pixel.png', 'image/png', png.toString('base64'));
    assert.match(attachment.id, /^[1-9][0-9]*$/);
    const sent = await hostA.call('SendFiles', state.scratch, '', 'The new icon', [attachment.id]);
    const [file] = (await service.control('GET', `/files?chat_id=${state.scratch}`)).filter((f) => String(f.file_id) === attachment.id);
    assert.equal(file.completed, true);
    assert.equal(file.mime_type, 'image/png');
    assert.equal(file.uploaded_content_type, 'image/png');
    assert.equal(file.size, png.length);
    assert.equal(file.sha256, createHash('sha256').update(png).digest('hex'));
    const messages = await messagesAt(state.scratch);
    const stored = messages.find((m) => String(m.message_id) === sent.id);
    assert.deepEqual(stored.file_ids.map(String), [attachment.id]);
    // The storage PUT went to the storage host's name, routed to the service.
    const [put] = await service.control('GET', `/requests?method=${encodeURIComponent(`PUT /uploads/${attachment.id}`)}`);
    assert.equal(put.http_status, 200);
    assert.match(put.metadata.host, /^corva-local\.s3\.us-east-1\.amazonaws\.com/);
  });
});

describe('history, threads and live messages (demo check)', () => {
  test('the history of a conversation comes from the service', async (t) => {
    if (!needs(t, 'Messages') || !after_(t, state.aSignedIn, 'Ada is not signed in')) return;
    await chatRow(pageA, 'Design review').first().click();
    if (!(await shows(t, messageLog(pageA), 'conversation pane with a message log'))) return;
    const messages = await messagesAt(state.review);
    const last = messages.at(-1);
    await row(pageA, last.message_id).getByText(last.content).waitFor();
    await shot(pageA, 'conversation-history');
  });

  test('a thread shows its replies from the service', async (t) => {
    if (!needs(t, 'ThreadReplies') || !after_(t, state.aSignedIn, 'Ada is not signed in')) return;
    if (!(await shows(t, messageLog(pageA), 'conversation pane with a message log'))) return;
    const messages = await messagesAt(state.review);
    const parent = messages.find((m) => m.replies.length > 0);
    // The parent is older than the newest page of the history.
    const parentRow = await reveal(pageA, parent.message_id);
    await parentRow.getByRole('button', { name: /3 replies/ }).click();
    const thread = pageA.getByRole('region', { name: 'Thread' });
    await thread.getByRole('log', { name: 'Replies' }).getByText('Blue #2F6FEB on dark, #0B57D0 on light.').waitFor();
    await thread.getByRole('log', { name: 'Replies' }).getByText('Shipping it in the next build.').waitFor();
    assert.equal(await thread.getByRole('separator').filter({ hasText: /replies$/ }).textContent(), '3 replies');
    await shot(pageA, 'thread');
    await pageA.getByRole('button', { name: 'Close thread' }).click();
  });

  test('the scripted participant answers live in the direct conversation', async (t) => {
    if (!needs(t, 'Send') || !after_(t, state.aSignedIn, 'Ada is not signed in')) return;
    await chatRow(pageA, state.directTitle).first().click();
    if (!(await shows(t, composer(pageA), 'composer in the conversation pane'))) return;
    const before = (await messagesAt(state.direct)).length;
    await composer(pageA).fill('Are you around for a quick look at the thread panel?');
    await composer(pageA).press('Enter');
    // Grace types, then answers; the answer shows without a reload.
    const messages = await serviceMessages(state.direct, (m) => m.length >= before + 2 && m.at(-1).sender_id === state.grace);
    await row(pageA, messages.at(-1).message_id).getByText(messages.at(-1).content).waitFor();
  });

  test('a broken stream reconnects and shows what was sent meanwhile', async (t) => {
    if (!after_(t, state.aSignedIn, 'Ada is not signed in')) return;
    await openChat(pageA, 'Launch planning').catch(() => chatRow(pageA, 'Launch planning').first().click());
    if (!(await shows(t, messageLog(pageA), 'conversation pane with a message log'))) return;
    // Keep the stream down for a moment: two refused reconnects.
    await service.control('POST', '/faults/fail', { method: '/api.v1.StreamService/ChatEvent', count: 2, code: 'UNAVAILABLE' });
    await service.control('POST', '/stream/break', { user_id: state.ada });
    const { message_id: missed } = await service.control('POST', '/messages', {
      chat_id: state.launch,
      sender_id: state.katherine,
      content: 'Sent while you were offline.',
    });
    await row(pageA, missed).getByText('Sent while you were offline.').waitFor();
    // The conversation on screen is marked read at the service once it is refreshed.
    const until = Date.now() + patience;
    const marked = async () =>
      (await service.control('GET', '/requests?method=MessageService/MarkMessageAsRead')).some(
        (request) => request.message.chatId === state.launch && String(request.message.messageId) === String(missed),
      );
    while (!(await marked())) {
      if (Date.now() > until) throw new Error('the message sent while offline was never marked read');
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    // And the stream is live again afterwards.
    const { message_id: live } = await service.control('POST', '/messages', {
      chat_id: state.launch,
      sender_id: state.katherine,
      content: 'And this one after the reconnect.',
    });
    await row(pageA, live).getByText('And this one after the reconnect.').waitFor();
  });
});

describe('message actions seen by a second member', () => {
  let target = 0; // Ada's message in "Release notes"

  test('Katherine signs in on a second development host', async (t) => {
    if (!needs(t, 'SignIn', 'Chats')) return;
    await signIn(pageB, hostB, 'katherine', 'corvamesh-demo');
    state.bSignedIn = true;
    await chatRow(pageB, 'Release notes').first().waitFor();
  });

  test('Ada reacts to and pins a message, and the service keeps both', async (t) => {
    if (!needs(t, 'MessageAction') || !after_(t, state.aSignedIn, 'Ada is not signed in')) return;
    ({ message_id: target } = await service.control('POST', '/messages', { chat_id: state.scratch, sender_id: state.ada, content: 'Release on Wednesday.' }));
    await chatRow(pageA, 'Release notes').first().click();
    if (!(await shows(t, row(pageA, target), 'message rows in the conversation pane'))) return;
    const mine = row(pageA, target);
    await mine.hover();
    if (!(await shows(t, mine.getByRole('toolbar', { name: 'Message actions' }), 'message toolbar'))) return;
    await mine.getByRole('button', { name: 'React 👍' }).click();
    await mine.getByRole('group', { name: 'Reactions' }).getByRole('button', { name: /👍 reaction, 1/ }).waitFor();
    await mine.hover();
    await mine.getByRole('button', { name: 'More actions' }).click();
    await pageA.getByRole('menuitem', { name: /^Pin/ }).click();
    const [stored] = (await serviceMessages(state.scratch, (m) => m.some((x) => x.message_id === target && x.pinned && x.reactions['👍']))).filter((m) => m.message_id === target);
    assert.deepEqual(stored.reactions['👍'], [state.ada]);
    state.reacted = true;
    await shot(pageA, 'reacted-and-pinned');
  });

  test('an edit after someone else changed the message meets a conflict', async (t) => {
    if (!needs(t, 'EditMessage') || !after_(t, state.reacted, 'the message actions step did not run')) return;
    const mine = row(pageA, target);
    await mine.hover();
    await mine.getByRole('button', { name: 'More actions' }).click();
    const editItem = pageA.getByRole('menuitem', { name: /^Edit/ });
    if (!(await shows(t, editItem, 'edit entry in the message menu'))) return;
    await editItem.click();
    // The editor takes the composer's place at the foot of the pane.
    const editor = pane(pageA).getByRole('region', { name: 'Editing message' });
    await editor.waitFor();
    // Meanwhile the message changes elsewhere.
    await service.control('POST', '/messages/edit', { message_id: target, content: 'Release on Thursday.' });
    const field = editor.getByRole('textbox', { name: 'Message text' });
    await field.fill('Release on Wednesday at noon.');
    await editor.getByRole('button', { name: 'Save' }).click();
    // The page tells of the conflict instead of overwriting the other change,
    // and keeps the text typed.
    await editor.getByRole('alert').filter({ hasText: 'Message changed. Review the latest version before saving' }).waitFor();
    assert.equal(await field.inputValue(), 'Release on Wednesday at noon.');
    assert.equal(await editor.getByRole('button', { name: 'Save' }).isDisabled(), true);
    await editor.getByRole('button', { name: 'Review latest version' }).click();
    await editor.getByText('Release on Thursday.', { exact: true }).waitFor();
    await shot(pageA, 'edit-conflict');
    const [stored] = (await messagesAt(state.scratch)).filter((m) => m.message_id === target);
    assert.equal(stored.content, 'Release on Thursday.');
    assert.equal(stored.revision, 1);
    await editor.getByRole('button', { name: 'Cancel' }).click();
    await composer(pageA).waitFor();
  });

  test('a deletion vanishes live from the second member’s view', async (t) => {
    if (!needs(t, 'MessageAction') || !after_(t, state.aSignedIn && state.bSignedIn && target > 0, 'both members must be signed in')) return;
    await chatRow(pageB, 'Release notes').first().click();
    if (!(await shows(t, row(pageB, target), 'message rows in the conversation pane'))) return;
    const mine = row(pageA, target);
    await mine.hover();
    await mine.getByRole('button', { name: 'More actions' }).click();
    await pageA.getByRole('menuitem', { name: /^Delete/ }).click();
    await pageA.getByRole('dialog').getByRole('button', { name: /^Delete/ }).click();
    await serviceMessages(state.scratch, (m) => m.some((x) => x.message_id === target && x.deleted));
    // Katherine sees it go without doing anything.
    const theirs = row(pageB, target);
    await pageB.waitForFunction(
      (id) => {
        const el = document.querySelector(`[data-pane="conversation"] article[data-message-id="${id}"]`);
        return !el || el.textContent.includes('This message was deleted.');
      },
      target,
    );
    assert.equal(await theirs.getByText('Release on Thursday.').count(), 0);
    await shot(pageB, 'deleted-live');
  });
});

describe('sending', () => {
  test('a message typed in the composer reaches the service', async (t) => {
    if (!needs(t, 'Send') || !after_(t, state.aSignedIn, 'Ada is not signed in')) return;
    await chatRow(pageA, 'Release notes').first().click();
    if (!(await shows(t, composer(pageA), 'composer in the conversation pane'))) return;
    // Opening the conversation gave the keyboard to its composer: just type.
    const editor = await composer(pageA).elementHandle();
    await pageA.waitForFunction((el) => document.activeElement === el, editor, { timeout: patience });
    await pageA.keyboard.type('Changelog is done.');
    await pageA.keyboard.press('Enter');
    const messages = await serviceMessages(state.scratch, (m) => m.at(-1).content === 'Changelog is done.');
    assert.equal(messages.at(-1).sender_id, state.ada);
    await row(pageA, messages.at(-1).message_id).getByText('Changelog is done.').waitFor();
    // The row can arrive over the stream before the send's own answer, and
    // the composer clears only on that answer.
    const field = await composer(pageA).elementHandle();
    await pageA.waitForFunction((el) => (el.value ?? el.textContent) === '', field, { timeout: patience });
  });

  test('a reply in a thread reaches the service', async (t) => {
    if (!needs(t, 'SendThreadReply') || !after_(t, state.aSignedIn, 'Ada is not signed in')) return;
    const [parent] = (await messagesAt(state.scratch)).filter((m) => m.content === 'Changelog is done.');
    if (!after_(t, parent, 'the earlier message was not sent')) return;
    const parentRow = row(pageA, parent.message_id);
    await parentRow.hover();
    await parentRow.getByRole('button', { name: 'Reply in thread' }).click();
    const thread = pageA.locator('[data-pane="thread"]');
    if (!(await shows(t, thread.getByRole('textbox'), 'composer in the thread panel'))) return;
    await thread.getByRole('textbox').first().fill('Added the upgrade notes too.');
    await thread.getByRole('textbox').first().press('Enter');
    await thread.getByText('Added the upgrade notes too.').waitFor();
    const [stored] = (await serviceMessages(state.scratch, (m) => m.some((x) => x.message_id === parent.message_id && x.replies.length === 1))).filter(
      (m) => m.message_id === parent.message_id,
    );
    assert.equal(stored.replies.length, 1);
    await pageA.getByRole('button', { name: 'Close thread' }).click();
  });

  test('a file attached in the composer reaches the service with its type and hash', async (t) => {
    if (!needs(t, 'UploadAttachment', 'SendFiles') || !after_(t, state.aSignedIn, 'Ada is not signed in')) return;
    const input = pane(pageA).locator('input[type="file"]');
    if (!(await shows(t, input.or(pane(pageA).getByRole('button', { name: 'Attach files' })), 'attach button in the composer'))) return;
    const body = Buffer.from('Version 2.4\n- faster list\n- thread panel\n');
    const known = (await service.control('GET', `/files?chat_id=${state.scratch}`)).length;
    // The attachments tool opens the gallery, whose "Document" picks any file.
    await pane(pageA).getByRole('button', { name: 'Attach files' }).click();
    const chooser = pageA.waitForEvent('filechooser');
    await pane(pageA).getByRole('toolbar', { name: 'Attachment actions' }).getByRole('button', { name: 'Document' }).click();
    await (await chooser).setFiles({ name: 'changes.txt', mimeType: 'text/plain', buffer: body });
    await composer(pageA).fill('Changes attached');
    await pane(pageA).getByRole('button', { name: 'Send' }).click();
    const until = Date.now() + patience;
    let files;
    do {
      files = (await service.control('GET', `/files?chat_id=${state.scratch}`)).filter((f) => f.completed);
      if (files.length > known) break;
      await new Promise((resolve) => setTimeout(resolve, 100));
    } while (Date.now() < until);
    const file = files.find((f) => f.name === 'changes.txt');
    assert.ok(file, 'the file was uploaded and completed');
    assert.match(file.mime_type, /^text\/plain/);
    assert.equal(file.sha256, createHash('sha256').update(body).digest('hex'));
    const messages = await serviceMessages(state.scratch, (m) => m.some((x) => x.file_ids.includes(file.file_id)));
    await row(pageA, messages.find((x) => x.file_ids.includes(file.file_id)).message_id).getByText('changes.txt').first().waitFor();
  });

  test('a poll is created and voted on', async (t) => {
    if (!needs(t, 'CreateDesktopPoll', 'VotePoll', 'Poll') || !after_(t, state.aSignedIn, 'Ada is not signed in')) return;
    // With attachments on offer, the poll is one of the gallery's actions
    // (the gallery may still be open from the file just sent).
    const actions = pane(pageA).getByRole('toolbar', { name: 'Attachment actions' });
    if (!(await actions.isVisible())) await pane(pageA).getByRole('button', { name: 'Attach files' }).click();
    await actions.getByRole('button', { name: 'Poll' }).click();
    const dialog = pageA.getByRole('dialog', { name: 'Create a poll' });
    const form = dialog.getByRole('form', { name: 'Create poll' });
    await form.getByLabel('Question').fill('Release party venue?');
    await form.getByLabel('Option 1').fill('Roof terrace');
    await form.getByLabel('Option 2').fill('Canteen');
    await dialog.getByRole('button', { name: 'Create poll' }).click();
    await dialog.waitFor({ state: 'detached' });
    const messages = await serviceMessages(state.scratch, (m) => m.some((x) => x.poll_id > 0));
    const pollMessage = messages.find((x) => x.poll_id > 0);
    const card = row(pageA, pollMessage.message_id).getByRole('region', { name: 'Poll' });
    await card.getByText('Release party venue?').waitFor();
    await card.getByLabel('Roof terrace').check();
    await card.getByRole('button', { name: 'Vote' }).click();
    await card.getByRole('button', { name: 'Update vote' }).waitFor();
    const [vote] = await service.control('GET', '/requests?method=PollService/Vote');
    assert.equal(vote.status, 'OK');
    await shot(pageA, 'poll-voted');
  });

  /** Ada's drafts as the page keeps them in the window's session, by conversation id. */
  const storedDrafts = (page) =>
    page.evaluate(() => {
      const key = Object.keys(sessionStorage).find((k) => k.startsWith('corva.drafts.v1.'));
      return key ? JSON.parse(sessionStorage.getItem(key)) : {};
    });

  test('a send that finishes after switching conversation does not come back as a draft', async (t) => {
    if (!needs(t, 'Send') || !after_(t, state.aSignedIn, 'Ada is not signed in')) return;
    const text = 'Sent while leaving.';
    await openChat(pageA, 'Release notes');
    await composer(pageA).fill(text);
    await pageA.waitForFunction((id) => Object.keys(sessionStorage).some((k) => k.startsWith('corva.drafts.v1.') && JSON.parse(sessionStorage.getItem(k))[id]), String(state.scratch));
    // The answer comes late: by then Ada is in another conversation.
    await service.control('POST', '/faults/delay', { method: 'MessageService/SendMessage', ms: 2000 });
    await composer(pageA).press('Enter');
    await openChat(pageA, 'Design review');
    const messages = await serviceMessages(state.scratch, (m) => m.at(-1).content === text);
    const until = Date.now() + patience;
    while ((await storedDrafts(pageA))[String(state.scratch)] !== undefined) {
      assert.ok(Date.now() < until, `the delivered text stayed the draft: ${JSON.stringify(await storedDrafts(pageA))}`);
      await pageA.waitForTimeout(100);
    }
    await openChat(pageA, 'Release notes');
    await row(pageA, messages.at(-1).message_id).getByText(text).waitFor();
    assert.equal(await composer(pageA).inputValue(), '');
    assert.equal((await messagesAt(state.scratch)).filter((m) => m.content === text).length, 1);
  });

  test('staged files and the text stay through an edit opened and cancelled', async (t) => {
    if (!needs(t, 'UploadAttachment', 'EditMessage') || !after_(t, state.aSignedIn, 'Ada is not signed in')) return;
    const [mine] = (await messagesAt(state.scratch)).filter((m) => m.content === 'Changelog is done.');
    if (!after_(t, mine, 'the earlier message was not sent')) return;
    await openChat(pageA, 'Release notes');
    const actions = pane(pageA).getByRole('toolbar', { name: 'Attachment actions' });
    if (!(await actions.isVisible())) await pane(pageA).getByRole('button', { name: 'Attach files' }).click();
    const chooser = pageA.waitForEvent('filechooser');
    await actions.getByRole('button', { name: 'Document' }).click();
    await (await chooser).setFiles({ name: 'kept.txt', mimeType: 'text/plain', buffer: Buffer.from('kept') });
    await composer(pageA).fill('Keep this with the file');
    const staged = pane(pageA).getByRole('list', { name: 'Attachments to send' });
    await staged.getByText('kept.txt').waitFor();
    const target = await reveal(pageA, mine.message_id);
    await target.hover();
    await target.getByRole('button', { name: 'More actions' }).click();
    await pageA.getByRole('menuitem', { name: /^Edit/ }).click();
    const editor = pane(pageA).getByRole('region', { name: 'Editing message' });
    await editor.waitFor();
    await editor.getByRole('button', { name: 'Cancel' }).click();
    await composer(pageA).waitFor();
    assert.equal(await staged.getByText('kept.txt').count(), 1, 'the staged file is still there');
    assert.equal(await composer(pageA).inputValue(), 'Keep this with the file');
    if (!(await actions.isVisible())) await pane(pageA).getByRole('button', { name: 'Attach files' }).click();
    await actions.getByRole('button', { name: 'Clear message' }).click();
    await staged.waitFor({ state: 'detached' });
  });
});

describe('where the view stays when a message arrives', () => {
  test('scrolled up, a new message does not move the view', async (t) => {
    if (!after_(t, state.aSignedIn, 'Ada is not signed in')) return;
    await chatRow(pageA, 'Design review').first().click();
    if (!(await shows(t, messageLog(pageA), 'conversation pane with a message log'))) return;
    const log = messageLog(pageA);
    const messages = await messagesAt(state.review);
    await row(pageA, messages.at(-1).message_id).waitFor();
    // A few screens up, not at the top, where older history would load.
    await log.evaluate((el) => el.scrollTo({ top: Math.max(0, el.scrollHeight - el.clientHeight * 2.5) }));
    await pageA.waitForTimeout(300); // lets the scroll settle; not a measure
    const anchor = log.locator('article[data-message-id]').nth(2);
    const before = await anchor.boundingBox().catch(() => null);
    const top = await log.evaluate((el) => el.scrollTop);
    const height = await log.evaluate((el) => el.scrollHeight);
    await service.control('POST', '/messages', { chat_id: state.review, sender_id: state.katherine, content: 'A new message below.' });
    // Rows far below the viewport are not mounted: the history growing
    // below tells that the message has arrived.
    await log.evaluate(
      (el, was) => new Promise((done) => {
        const check = () => (el.scrollHeight > was ? done() : requestAnimationFrame(check));
        check();
      }),
      height,
    );
    assert.ok(Math.abs((await log.evaluate((el) => el.scrollTop)) - top) < 2, 'the scroll position stayed');
    if (before) {
      const now = await anchor.boundingBox();
      assert.ok(Math.abs(now.y - before.y) < 2, 'the message in view stayed where it was');
    }
  });

  test('at the bottom, a new message keeps the view at the bottom', async (t) => {
    if (!after_(t, state.aSignedIn, 'Ada is not signed in')) return;
    if (!(await shows(t, messageLog(pageA), 'conversation pane with a message log'))) return;
    const log = messageLog(pageA);
    await log.evaluate((el) => el.scrollTo({ top: el.scrollHeight }));
    await pageA.waitForFunction(() => {
      const el = document.querySelector('[data-pane="conversation"] [role="log"]');
      return el && el.scrollHeight - el.scrollTop - el.clientHeight < 4;
    });
    const { message_id: id } = await service.control('POST', '/messages', { chat_id: state.review, sender_id: state.katherine, content: 'And one more at the bottom.' });
    await row(pageA, id).getByText('And one more at the bottom.').waitFor();
    await pageA.waitForFunction(() => {
      const el = document.querySelector('[data-pane="conversation"] [role="log"]');
      return el && el.scrollHeight - el.scrollTop - el.clientHeight < 4;
    });
    assert.ok((await distanceFromBottom(log)) < 4);
    await shot(pageA, 'bottom-kept');
  });
});

describe('the pages', () => {
  test('nothing failed on either page', () => {
    assert.deepEqual(problems, []);
  });
});
