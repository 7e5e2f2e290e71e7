import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, within } from '@testing-library/svelte';
import { FakeBridge, settle } from '../bridge/fake';
import { useTransport } from '../bridge/runtime';
import type { Chat, Profile, WorkspaceChatDetails } from '../bridge/types';
import { chat, profile } from '../store/fixtures';
import WorkspaceLists from './WorkspaceLists.svelte';
import { WorkspaceLists as WorkspaceListsState, type WorkspaceProps } from './workspaceLists.svelte';
import { row, rows, useTimeZone, zonesAroundUtc } from './testing';

let fake: FakeBridge;

beforeEach(() => {
  fake = new FakeBridge();
  useTransport(fake);
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function spies() {
  return {
    onOpenChat: vi.fn<(chat: Chat) => void>(),
    onOpenMessage: vi.fn<(chatId: string, messageId: string) => void>(),
    onOpenThread: vi.fn<(chatId: string, parentId: string) => void>(),
    onProfileChanged: vi.fn<(profile: Profile) => void>(),
    onChatsChanged: vi.fn<() => void>(),
    onClose: vi.fn<() => void>(),
  };
}

async function show(props: WorkspaceProps) {
  const calls = spies();
  const all = { profile, sessionKey: 1, ...calls, ...props };
  const view = render(WorkspaceLists, { props: all });
  await settle();
  return { ...view, calls, props: all };
}

const tab = (name: string) => screen.getByRole('tab', { name });
const names = (selector = 'article.item strong') => [...document.querySelectorAll(selector)].map((el) => el.textContent);

function details(extra: Partial<WorkspaceChatDetails> = {}): WorkspaceChatDetails {
  return {
    chat: chat('c1', { title: 'Team' }),
    description: 'About the team',
    editMetadata: false,
    manageIntegrations: false,
    manageInvites: false,
    manageRoles: false,
    moderateMembers: false,
    deleteChat: false,
    ...extra,
  };
}

describe('paging', () => {
  it('appends by cursor, replaces repeated rows in place and stops when the cursor does not advance', async () => {
    await show({ mode: 'activity' });
    expect(fake.next('WorkspaceMentions').args).toEqual(['']);
    fake.next('WorkspaceMentions').resolve(rows([row('1', { title: 'One' }), row('2', { title: 'Two' })], '20'));
    await settle();
    expect(names()).toEqual(['One', 'Two']);

    await fireEvent.click(screen.getByRole('button', { name: 'Load more' }));
    expect(fake.next('WorkspaceMentions').args).toEqual(['20']);
    fake.next('WorkspaceMentions').resolve(rows([row('2', { title: 'Two again' }), row('3', { title: 'Three' })], '40'));
    await settle();
    expect(names()).toEqual(['One', 'Two again', 'Three']);

    await fireEvent.click(screen.getByRole('button', { name: 'Load more' }));
    fake.next('WorkspaceMentions').resolve(rows([row('4', { title: 'Four' })], '40'));
    await settle();
    expect(screen.getByRole('alert').textContent).toContain('The page cursor did not advance. Refresh to continue.');
    expect(names()).toEqual(['One', 'Two again', 'Three', 'Four']);
    expect(screen.queryByRole('button', { name: 'Load more' })).toBeNull();
  });

  it('offers no "Load more" when more is claimed without a cursor, and retries a failed "Load more" from its cursor', async () => {
    await show({ mode: 'activity', initialTab: 'threads' });
    fake.next('WorkspaceThreads').resolve(rows([row('1')], '', true));
    await settle();
    expect(screen.queryByRole('button', { name: 'Load more' })).toBeNull();

    await fireEvent.click(screen.getByRole('button', { name: 'Refresh' }));
    fake.next('WorkspaceThreads').resolve(rows([row('1')], '5'));
    await settle();
    await fireEvent.click(screen.getByRole('button', { name: 'Load more' }));
    fake.next('WorkspaceThreads').reject('Can’t reach Corvamesh');
    await settle();
    expect(screen.getByRole('alert').textContent).toContain('Can’t reach Corvamesh');
    expect(names()).toEqual(['Row 1']);
    await fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    expect(fake.next('WorkspaceThreads').args).toEqual(['5']);
  });

  it('drops a page that arrives after the tab changed', async () => {
    await show({ mode: 'activity' });
    const late = fake.next('WorkspaceMentions');
    await fireEvent.click(tab('Notifications'));
    await settle();
    late.resolve(rows([row('m1', { title: 'Late mention' })]));
    fake.next('WorkspaceNotifications').resolve(rows([row('n1', { title: 'Ann · follow' })]));
    await settle();
    expect(screen.queryByText('Late mention')).toBeNull();
    expect(document.querySelector('article.item .main')?.textContent).toContain('Ann started following you');
  });

  it('drops a page that arrives after the session changed, and shows only the sign-in line without a profile', async () => {
    const view = await show({ mode: 'activity' });
    const late = fake.next('WorkspaceMentions');
    await view.rerender({ sessionKey: 2 });
    await settle();
    late.resolve(rows([row('old', { title: 'Old account' })]));
    fake.next('WorkspaceMentions').resolve(rows([]));
    await settle();
    expect(screen.queryByText('Old account')).toBeNull();
    expect(screen.getByText('No mentions yet')).toBeTruthy();
    await view.rerender({ profile: null });
    await settle();
    expect(screen.getByText('Sign in to use Workspace.')).toBeTruthy();
  });
});

describe('the managed conversation', () => {
  it('keeps the lists when the same conversation comes back as a new record, and reloads for another one', async () => {
    const view = await show({ mode: 'chat', activeChat: chat('c1', { title: 'Team' }), initialTab: 'members' });
    fake.respond('WorkspaceChat', () => details());
    fake.next('WorkspaceChat').resolve(details());
    await settle();
    fake.next('WorkspaceMembers').resolve(rows([row('2', { title: 'Olga', userId: '2' })]));
    await settle();
    await view.rerender({ activeChat: chat('c1', { title: 'Team', unread: 4 }) });
    await settle();
    expect(fake.of('WorkspaceMembers')).toHaveLength(1);
    expect(screen.getByText('Olga')).toBeTruthy();
    await view.rerender({ activeChat: chat('c2', { title: 'Other' }) });
    await settle();
    expect(fake.next('WorkspaceMembers').args).toEqual(['c2', '']);
  });
});

describe('activity rows', () => {
  it('marks an unread notification read before opening its message', async () => {
    const { calls } = await show({ mode: 'activity', initialTab: 'notifications' });
    fake.next('WorkspaceNotifications').resolve(rows([row('n1', { title: 'Ann · mention', read: false, chatId: 'c1', messageId: 'm1' })]));
    await settle();
    expect(document.querySelector('article.item')?.classList.contains('unread')).toBe(true);
    await fireEvent.click(document.querySelector('article.item .main') as HTMLElement);
    expect(fake.next('WorkspaceReadNotification').args).toEqual(['n1']);
    fake.next('WorkspaceReadNotification').resolve(null);
    await settle();
    expect(calls.onOpenMessage).toHaveBeenCalledWith('c1', 'm1');
    expect(document.querySelector('article.item')?.classList.contains('unread')).toBe(false);
  });

  it('opens nothing and keeps the row unread when the read call fails', async () => {
    const { calls } = await show({ mode: 'activity', initialTab: 'notifications' });
    fake.next('WorkspaceNotifications').resolve(rows([row('n1', { title: 'Ann · mention', read: false, chatId: 'c1', messageId: 'm1' })]));
    await settle();
    await fireEvent.click(document.querySelector('article.item .main') as HTMLElement);
    fake.next('WorkspaceReadNotification').reject('Notification not found');
    await settle();
    expect(calls.onOpenMessage).not.toHaveBeenCalled();
    expect(screen.getByRole('alert').textContent).toContain('Notification not found');
    expect(document.querySelector('article.item')?.classList.contains('unread')).toBe(true);
  });

  it('opens a thread mention as a thread, telling the read call it is a reply', async () => {
    const { calls } = await show({ mode: 'activity' });
    fake.next('WorkspaceMentions').resolve(rows([row('x', { read: false, chatId: 'c1', messageId: 'r9', threadId: 't1' })]));
    await settle();
    await fireEvent.click(document.querySelector('article.item .main') as HTMLElement);
    expect(fake.next('WorkspaceReadMention').args).toEqual(['r9', true]);
    fake.next('WorkspaceReadMention').resolve(null);
    await settle();
    expect(calls.onOpenThread).toHaveBeenCalledWith('c1', 't1');
  });

  it('shows success texts in the notice banner until the next action starts', async () => {
    await show({ mode: 'activity', initialTab: 'notifications' });
    fake.next('WorkspaceNotifications').resolve(rows([row('n1', { title: 'Ann · mention', read: false })]));
    await settle();
    await fireEvent.click(screen.getByRole('button', { name: 'Mark all read' }));
    fake.next('WorkspaceReadAllNotifications').resolve(null);
    await settle();
    expect(document.querySelector('.banner.ok')?.textContent).toContain('All notifications marked read');
    fake.next('WorkspaceNotifications').resolve(rows([row('n1', { title: 'Ann · mention' })]));
    await settle();
    await fireEvent.click(screen.getByRole('button', { name: 'Mark all read' }));
    expect(screen.queryByText('All notifications marked read')).toBeNull();
  });
});

describe('people', () => {
  const me = row('me', { title: 'Me', userId: '1', following: false });
  const bob = row('u2', { title: 'Bob', userId: '2', following: true });
  const cat = row('u3', { title: 'Cat', userId: '3' });

  async function findPeople(following = [bob], others = [bob, cat, me]) {
    const view = await show({ mode: 'people' });
    fake.next('WorkspacePeople').resolve(rows(following));
    fake.next('WorkspacePeople').resolve(rows(others));
    await settle();
    return view;
  }

  const inSection = (name: string) => within(screen.getByRole('region', { name }));

  it('loads both sections together and shows a followed person only under "Following"', async () => {
    const view = await show({ mode: 'people' });
    expect(fake.pending('WorkspacePeople').map((c) => c.args)).toEqual([
      ['following', '', '', ''],
      ['people', '', '', ''],
    ]);
    fake.next('WorkspacePeople').resolve(rows([bob]));
    fake.next('WorkspacePeople').resolve(rows([bob, cat]));
    await settle();
    expect(inSection('Following').getByText('Bob')).toBeTruthy();
    expect(inSection('Others').queryByText('Bob')).toBeNull();
    expect(inSection('Others').getByText('Cat')).toBeTruthy();
    void view;
  });

  it('moves a followed person to the top of "Following" at once, then loads both again', async () => {
    await findPeople([bob], [cat]);
    await fireEvent.click(inSection('Others').getByRole('button', { name: 'Follow' }));
    expect(fake.next('WorkspaceFollow').args).toEqual(['3', true]);
    fake.next('WorkspaceFollow').resolve(null);
    await settle();
    expect(names('[aria-label="Following"] article strong')).toEqual(['Cat', 'Bob']);
    expect(document.querySelector('.banner.ok')?.textContent).toContain('Following Cat');
    expect(fake.pending('WorkspacePeople')).toHaveLength(2);
  });

  it('shows "No matches" in both sections for a query without results', async () => {
    await findPeople();
    const field = screen.getByRole('searchbox', { name: 'Search' }) as HTMLInputElement;
    await fireEvent.input(field, { target: { value: 'zed' } });
    await fireEvent.submit(field.closest('form') as HTMLFormElement);
    expect(fake.pending('WorkspacePeople').map((c) => c.args[1])).toEqual(['zed', 'zed']);
    fake.next('WorkspacePeople').resolve(rows([]));
    fake.next('WorkspacePeople').resolve(rows([]));
    await settle();
    expect(screen.getAllByText('No matches')).toHaveLength(2);
    expect(screen.getByText('Nobody matches “zed” on this page.')).toBeTruthy();
  });

  it('offers only "View profile" on the own row and "Block…" on others', async () => {
    await findPeople([], [cat, me]);
    await fireEvent.click(screen.getByRole('button', { name: 'More options for Me' }));
    expect(screen.getAllByRole('menuitem').map((item) => item.textContent?.trim())).toEqual(['View profile']);
    await fireEvent.click(screen.getByRole('button', { name: 'More options for Me' }));
    await fireEvent.click(screen.getByRole('button', { name: 'More options for Cat' }));
    expect(screen.getAllByRole('menuitem').map((item) => item.textContent?.trim())).toEqual(['View profile', 'Block…']);
    expect(inSection('Others').queryAllByRole('button', { name: 'Message' })).toHaveLength(1);
  });

  it('asks before blocking and closes the confirmation unrun when the session ends', async () => {
    const view = await findPeople([], [cat]);
    await fireEvent.click(screen.getByRole('button', { name: 'More options for Cat' }));
    await fireEvent.click(screen.getByRole('menuitem', { name: /Block/ }));
    await settle();
    expect(screen.getByRole('dialog', { name: 'Block Cat?' })).toBeTruthy();
    await view.rerender({ sessionKey: 9 });
    await settle();
    expect(screen.queryByRole('dialog', { name: 'Block Cat?' })).toBeNull();
    expect(fake.of('WorkspaceBlock')).toHaveLength(0);
  });

  it('starts a direct conversation from the profile card', async () => {
    const { calls } = await findPeople([], [cat]);
    await fireEvent.click(inSection('Others').getByText('Cat'));
    const card = screen.getByRole('dialog', { name: 'Profile' });
    expect(within(card).getByText('No introduction yet.')).toBeTruthy();
    await fireEvent.click(within(card).getByRole('button', { name: 'Message' }));
    expect(fake.next('WorkspaceDirect').args).toEqual(['3']);
    const direct = chat('d3', { title: 'Cat' });
    fake.next('WorkspaceDirect').resolve(direct);
    await settle();
    expect(calls.onChatsChanged).toHaveBeenCalledTimes(1);
    expect(calls.onOpenChat).toHaveBeenCalledWith(direct);
    expect(screen.queryByRole('dialog', { name: 'Profile' })).toBeNull();
  });
});

describe('conversation details', () => {
  const team = chat('c1', { title: 'Team' });

  it('refuses the Invites tab without the right and then hides it', async () => {
    await show({ mode: 'chat', activeChat: team, initialTab: 'invites' });
    expect(tab('Invites')).toBeTruthy();
    fake.next('WorkspaceChat').resolve(details());
    await settle();
    expect(screen.getByRole('alert').textContent).toContain('Your role does not allow this management page.');
    expect(fake.of('DesktopInvites')).toHaveLength(0);
    expect(screen.queryByRole('tab', { name: 'Invites' })).toBeNull();
    expect(screen.getAllByRole('tab').map((t) => t.textContent?.trim())).toEqual(['About', 'Members', 'Files']);
  });

  it('loads the details again before every page of members, and gives owners and the own row only "View profile"', async () => {
    await show({ mode: 'chat', activeChat: team, initialTab: 'members' });
    fake.next('WorkspaceChat').resolve(details({ manageRoles: true, moderateMembers: true }));
    await settle();
    expect(fake.next('WorkspaceMembers').args).toEqual(['c1', '']);
    fake.next('WorkspaceMembers').resolve(
      rows(
        [
          row('1', { title: 'Me', userId: '1', role: 2 }),
          row('2', { title: 'Olga', userId: '2', role: 3 }),
          row('3', { title: 'Pat', userId: '3', role: 2 }),
        ],
        '30',
      ),
    );
    await settle();
    expect(screen.getByText('Owner')).toBeTruthy();
    for (const who of ['Me', 'Olga']) {
      await fireEvent.click(screen.getByRole('button', { name: `More options for ${who}` }));
      expect(screen.getAllByRole('menuitem').map((item) => item.textContent?.trim())).toEqual(['View profile']);
      await fireEvent.click(screen.getByRole('button', { name: `More options for ${who}` }));
    }
    await fireEvent.click(screen.getByRole('button', { name: 'More options for Pat' }));
    expect(screen.getAllByRole('menuitem').map((item) => item.textContent?.trim())).toEqual([
      'View profile',
      'Remove manager role',
      'Remove from chat',
      'Ban from chat',
    ]);
    await fireEvent.click(screen.getByRole('button', { name: 'More options for Pat' }));

    const before = fake.of('WorkspaceChat').length;
    await fireEvent.click(screen.getByRole('button', { name: 'Load more' }));
    expect(fake.of('WorkspaceChat')).toHaveLength(before + 1);
    expect(fake.pending('WorkspaceMembers')).toHaveLength(0);
    fake.next('WorkspaceChat').resolve(details({ manageRoles: true }));
    await settle();
    expect(fake.next('WorkspaceMembers').args).toEqual(['c1', '30']);
  });

  it.each([
    ['banned', { moderateMembers: true }, 'DesktopBannedMembers', ['Unban…']],
    ['invites', { manageInvites: true }, 'DesktopInvites', ['Disable…', 'Delete invite']],
  ] as const)('disables the row buttons of %s while an action runs', async (initialTab, rights, op, buttons) => {
    vi.spyOn(WorkspaceListsState.prototype, 'busy', 'get').mockReturnValue(true);
    await show({ mode: 'chat', activeChat: team, initialTab });
    fake.next('WorkspaceChat').resolve(details(rights));
    await settle();
    fake.next(op).resolve(rows([row('5', { title: 'Sam', userId: '5', active: true })]));
    await settle();
    for (const name of buttons) expect((screen.getByRole('button', { name }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('demotes a manager after confirmation and reloads the list', async () => {
    const toast = vi.fn();
    await show({ mode: 'chat', activeChat: team, initialTab: 'members', toast });
    fake.respond('WorkspaceChat', () => details({ manageRoles: true }));
    fake.next('WorkspaceChat').resolve(details({ manageRoles: true }));
    await settle();
    fake.next('WorkspaceMembers').resolve(rows([row('3', { title: 'Pat', userId: '3', role: 2 })]));
    await settle();
    await fireEvent.click(screen.getByRole('button', { name: 'More options for Pat' }));
    await fireEvent.click(screen.getByRole('menuitem', { name: /Remove manager role/ }));
    await settle();
    const dialog = screen.getByRole('dialog', { name: 'Demote Pat to member?' });
    await fireEvent.click(within(dialog).getByRole('button', { name: 'Demote' }));
    expect(fake.next('WorkspaceMemberRole').args).toEqual(['c1', '3', 1]);
    fake.next('WorkspaceMemberRole').resolve(null);
    await settle();
    expect(toast).toHaveBeenCalledWith('Role updated');
    fake.next('WorkspaceMembers').resolve(rows([row('3', { title: 'Pat', userId: '3', role: 1 })]));
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.queryByText('Manager')).toBeNull();
  });

  it('leaves the conversation from the About page and tells the owner', async () => {
    const toast = vi.fn();
    const { calls } = await show({ mode: 'chat', activeChat: team, toast });
    fake.next('WorkspaceChat').resolve(details());
    await settle();
    expect(screen.getByText('About the team')).toBeTruthy();
    expect(screen.getByText('Shared settings are read-only for your role.')).toBeTruthy();
    expect(screen.queryByRole('button', { name: /Delete entire chat/ })).toBeNull();
    await fireEvent.click(screen.getByRole('button', { name: /Leave chat/ }));
    await settle();
    const dialog = screen.getByRole('dialog', { name: 'Leave Team?' });
    await fireEvent.click(within(dialog).getByRole('button', { name: 'Leave' }));
    fake.next('WorkspaceLeaveChat').resolve(null);
    await settle();
    expect(toast).toHaveBeenCalledWith('You left the conversation');
    expect(calls.onChatsChanged).toHaveBeenCalledTimes(1);
    expect(calls.onClose).toHaveBeenCalledTimes(1);
  });

  it('saves the shared settings with the edited name when the role allows it', async () => {
    const toast = vi.fn();
    await show({ mode: 'chat', activeChat: team, toast });
    fake.next('WorkspaceChat').resolve(details({ editMetadata: true }));
    await settle();
    const name = screen.getByRole('textbox', { name: 'Name' }) as HTMLInputElement;
    expect(name.value).toBe('Team');
    await fireEvent.input(name, { target: { value: 'Team B' } });
    await fireEvent.submit(name.closest('form') as HTMLFormElement);
    expect(fake.next('WorkspaceSaveChat').args).toEqual(['c1', 'Team B', 'About the team']);
    fake.next('WorkspaceSaveChat').resolve(null);
    await settle();
    expect(toast).toHaveBeenCalledWith('Chat updated');
    expect(fake.pending('WorkspaceChat')).toHaveLength(1);
  });

  describe('invite form', () => {
    async function inviteForm() {
      const view = await show({ mode: 'chat', activeChat: team, initialTab: 'invites', toast: vi.fn() });
      fake.respond('WorkspaceChat', () => details({ manageInvites: true }));
      fake.next('WorkspaceChat').resolve(details({ manageInvites: true }));
      await settle();
      fake.next('DesktopInvites').resolve(
        rows([
          row('i1', { title: 'Guests', active: true, url: 'https://corvamesh.com/j/abc' }),
          row('i2', { title: 'Odd', active: false, url: 'https://u:p@corvamesh.com/j/x' }),
        ]),
      );
      await settle();
      await fireEvent.click(screen.getByRole('button', { name: 'Create invite' }));
      const dialog = screen.getByRole('dialog', { name: 'Create invite link' });
      return { ...view, dialog };
    }

    it('offers copying only for a safe link', async () => {
      await inviteForm();
      expect(screen.getAllByRole('button', { name: 'Copy invite link' })).toHaveLength(1);
      expect(screen.getByRole('button', { name: 'Disable…' })).toBeTruthy();
      expect(screen.getByRole('button', { name: 'Enable…' })).toBeTruthy();
      expect(screen.queryByRole('button', { name: 'Open resource' })).toBeNull();
    });

    describe.each(zonesAroundUtc)('in %s', (zone, utc) => {
      useTimeZone(zone);

      it('sends null for emptied maximum uses and the expiry in UTC', async () => {
        const { dialog } = await inviteForm();
        const uses = dialog.querySelector('input[type="number"]') as HTMLInputElement;
        await fireEvent.input(uses, { target: { value: '' } });
        const expiry = dialog.querySelector('input[type="datetime-local"]') as HTMLInputElement;
        await fireEvent.input(expiry, { target: { value: '2030-06-01T12:30' } });
        await fireEvent.submit(dialog.querySelector('form') as HTMLFormElement);
        expect(fake.next('DesktopCreateInvite').args).toEqual(['c1', '', null, utc]);
        fake.next('DesktopCreateInvite').reject('Choose a future expiration time');
        await settle();
        expect(within(dialog).getByRole('alert').textContent).toContain('Choose a future expiration time');
        await fireEvent.submit(dialog.querySelector('form') as HTMLFormElement);
        fake.next('DesktopCreateInvite').resolve(row('i3'));
        await settle();
        expect(screen.queryByRole('dialog', { name: 'Create invite link' })).toBeNull();
      });
    });

    it.each(['2147483648', '-1', '1.5'])('refuses %s maximum uses before any call', async (value) => {
      const { dialog } = await inviteForm();
      const uses = dialog.querySelector('input[type="number"]') as HTMLInputElement;
      await fireEvent.input(uses, { target: { value } });
      await fireEvent.submit(dialog.querySelector('form') as HTMLFormElement);
      await settle();
      expect(fake.of('DesktopCreateInvite')).toHaveLength(0);
    });
  });
});

describe('account pages', () => {
  it('fills the profile form, saves it and hands the new profile back', async () => {
    const toast = vi.fn();
    const { calls } = await show({ initialTab: 'profile', toast });
    expect(screen.queryByRole('tablist')).toBeNull();
    fake.next('WorkspaceMyProfile').resolve({ profile: { ...profile, name: 'Me Myself' }, bio: 'Hi', discoverable: true });
    await settle();
    const name = screen.getByRole('textbox', { name: 'Display name' }) as HTMLInputElement;
    expect(name.value).toBe('Me Myself');
    expect(screen.getByText('2/500')).toBeTruthy();
    await fireEvent.input(name, { target: { value: 'New Me' } });
    await fireEvent.submit(name.closest('form') as HTMLFormElement);
    expect(fake.next('WorkspaceSaveProfile').args).toEqual(['New Me', 'me', 'Hi', true]);
    const saved = { ...profile, name: 'New Me' };
    fake.next('WorkspaceSaveProfile').resolve({ profile: saved, bio: 'Hi', discoverable: true });
    await settle();
    expect(calls.onProfileChanged).toHaveBeenCalledWith(saved);
    expect(toast).toHaveBeenCalledWith('Profile saved');
  });

  it('reloads the profile page when the owner replaces its profile', async () => {
    const view = await show({ initialTab: 'profile' });
    fake.next('WorkspaceMyProfile').resolve({ profile, bio: '', discoverable: false });
    await settle();
    await view.rerender({ profile: { ...profile, name: 'New Me' } });
    await settle();
    expect(fake.pending('WorkspaceMyProfile')).toHaveLength(1);
  });

  it('shows the current device without a remove button', async () => {
    await show({ initialTab: 'devices' });
    fake.next('DesktopDevices').resolve(
      rows([row('d1', { title: 'This PC', detail: 'desktop · linux', read: true }), row('d2', { title: 'Phone', detail: 'iOS · 17', read: false })]),
    );
    await settle();
    expect(screen.getByText('This device')).toBeTruthy();
    expect(screen.getAllByRole('button', { name: 'Remove device…' })).toHaveLength(1);
  });

  it('sends a bug report after confirmation, empties the text and lists it', async () => {
    const toast = vi.fn();
    await show({ initialTab: 'bugs', toast });
    fake.next('DesktopBugReports').resolve(rows([]));
    await settle();
    const text = screen.getByRole('textbox', { name: 'What happened?' }) as HTMLTextAreaElement;
    const category = screen.getByRole('combobox', { name: 'Category' }) as HTMLSelectElement;
    category.selectedIndex = 2;
    await fireEvent.change(category);
    await fireEvent.input(text, { target: { value: 'It broke' } });
    await fireEvent.submit(text.closest('form') as HTMLFormElement);
    await settle();
    const dialog = screen.getByRole('dialog', { name: 'Send this report to the Corvamesh team?' });
    await fireEvent.click(within(dialog).getByRole('button', { name: 'Send report' }));
    expect(fake.next('DesktopSubmitBug').args).toEqual([3, 'It broke']);
    fake.next('DesktopSubmitBug').resolve(null);
    await settle();
    expect(text.value).toBe('');
    expect(toast).toHaveBeenCalledWith('Report sent. Thank you!');
    fake.next('DesktopBugReports').resolve(rows([row('7', { title: 'BUG_REPORT_CATEGORY_UI · OPEN' })]));
    await settle();
    expect(screen.getByText('#7')).toBeTruthy();
  });

  it('shows a backend without the operation as an error with a retry', async () => {
    await show({ initialTab: 'reports' });
    fake.next('DesktopReports').reject('unknown operation');
    await settle();
    expect(screen.getByRole('alert').textContent).toContain('unknown operation');
    expect(screen.getByRole('button', { name: 'Retry' })).toBeTruthy();
  });

  it('starts a bot conversation from "Chat with bot"', async () => {
    const { calls } = await show({ initialTab: 'bots' });
    fake.next('WorkspaceBots').resolve(rows([row('b1', { title: 'Helper', username: 'helper_bot', avatar: 'https://x.test/a.png', active: true })]));
    await settle();
    await fireEvent.click(screen.getByRole('button', { name: 'Chat with bot' }));
    fake.next('WorkspaceStartBot').resolve('77');
    await settle();
    expect(calls.onChatsChanged).toHaveBeenCalled();
    expect(calls.onOpenChat).toHaveBeenCalledWith(chat('77', { title: 'Helper', avatar: 'https://x.test/a.png' }));
  });
});

describe('shared files', () => {
  it('filters by resource type and opens a file’s message', async () => {
    const { calls } = await show({ initialTab: 'shared' });
    expect(fake.next('WorkspaceShared').args).toEqual(['', '', '', '']);
    fake.next('WorkspaceShared').resolve(rows([]));
    await settle();
    await fireEvent.change(screen.getByRole('combobox', { name: 'Resource type' }), { target: { value: 'image' } });
    expect(fake.next('WorkspaceShared').args).toEqual(['', '', '', 'image']);
    fake.next('WorkspaceShared').resolve(rows([row('f1', { title: 'cat.png', chatId: 'c1', messageId: 'm1', url: 'http://x.test/cat.png' })]));
    await settle();
    await fireEvent.click(screen.getByRole('button', { name: 'Open message' }));
    await settle();
    expect(calls.onOpenMessage).toHaveBeenCalledWith('c1', 'm1');
    await fireEvent.click(screen.getByRole('button', { name: 'Open resource' }));
    await settle();
    expect(screen.getByRole('alert').textContent).toContain('Unsupported link');
  });
});
