// The fixed tables and small pure helpers of the workspace lists: tab sets,
// empty states, notification wording, row merging, link and icon choices,
// and the lease guard that keeps late answers out.
import { blankChat } from '../bridge/blank.js';
import type { Chat, WorkspaceRow } from '../bridge/types';

export type WorkspaceMode = 'activity' | 'people' | 'chat' | 'page';

export interface TabDef {
  id: string;
  label: string;
  icon: string;
}

export const tabSets: Record<WorkspaceMode, TabDef[]> = {
  activity: [
    { id: 'mentions', label: 'Mentions', icon: 'at' },
    { id: 'threads', label: 'Threads', icon: 'threads' },
    { id: 'notifications', label: 'Notifications', icon: 'bell' },
  ],
  people: [
    { id: 'people', label: 'Find people', icon: 'search' },
    { id: 'followers', label: 'Followers', icon: 'users' },
    { id: 'blocked', label: 'Blocked', icon: 'ban' },
  ],
  chat: [
    { id: 'chat', label: 'About', icon: 'info' },
    { id: 'members', label: 'Members', icon: 'users' },
    { id: 'shared', label: 'Files', icon: 'paperclip' },
    { id: 'invites', label: 'Invites', icon: 'ticket' },
    { id: 'banned', label: 'Banned', icon: 'ban' },
    { id: 'rss', label: 'RSS', icon: 'rss' },
  ],
  page: [],
};

/** The tab shown first: the asked one, else the mode's first, else people. */
export function firstTab(mode: WorkspaceMode, initialTab?: string): string {
  return initialTab || tabSets[mode][0]?.id || 'people';
}

/** Tabs that manage one conversation and need its details before each page. */
export const managementTabs = new Set(['members', 'banned', 'invites', 'rss']);
/** Tabs whose failed load empties the list rather than keeping stale rows. */
export const emptiedOnFailure = new Set(['members', 'banned', 'invites', 'rss', 'chat']);
/** Tabs that show a form instead of a list. */
export const formTabs = new Set(['profile', 'chat', 'personalInvite']);
/** Tabs whose rows are people (avatar lead). */
export const peopleTabs = new Set(['people', 'followers', 'members', 'blocked', 'banned']);
/** Tabs whose rows carry a read flag. */
export const activityTabs = new Set(['notifications', 'mentions', 'threads']);

export interface EmptyText {
  icon: string;
  title: string;
  description: string;
}

export const emptyStates: Record<string, EmptyText> = {
  mentions: {
    icon: 'at',
    title: 'No mentions yet',
    description: 'When someone @mentions you, it shows up here.',
  },
  threads: {
    icon: 'threads',
    title: 'No followed threads',
    description: 'Threads you start or reply to appear here.',
  },
  notifications: {
    icon: 'bell',
    title: 'You’re all caught up',
    description: 'Reactions, follows and replies appear here.',
  },
  people: {
    icon: 'users',
    title: 'Find people',
    description: 'Search by name or username to start a conversation.',
  },
  following: {
    icon: 'user',
    title: 'Not following anyone yet',
    description: 'Follow people to see them here.',
  },
  followers: {
    icon: 'users',
    title: 'No followers yet',
    description: 'People who follow you appear here.',
  },
  blocked: { icon: 'ban', title: 'No blocked users', description: 'People you block appear here.' },
  members: {
    icon: 'users',
    title: 'No members',
    description: 'Members of this conversation appear here.',
  },
  shared: {
    icon: 'paperclip',
    title: 'No shared files or links',
    description: 'Images, files and links shared in chats appear here.',
  },
  invites: {
    icon: 'ticket',
    title: 'No invites yet',
    description: 'Create an invite link to bring people into this chat.',
  },
  banned: {
    icon: 'ban',
    title: 'No banned members',
    description: 'Members banned from this chat appear here.',
  },
  rss: {
    icon: 'rss',
    title: 'No RSS feeds',
    description: 'Add a feed to post new articles into this chat automatically.',
  },
  bots: {
    icon: 'bot',
    title: 'No bots yet',
    description:
      'Bots you create in the mobile app appear here. Personal AI is set up on an existing bot.',
  },
  devices: {
    icon: 'monitor',
    title: 'No devices',
    description: 'Devices signed in to your account appear here.',
  },
  bugs: {
    icon: 'help',
    title: 'No reports yet',
    description: 'Reports you send to the Corvamesh team appear here.',
  },
  reports: {
    icon: 'flag',
    title: 'No moderation reports',
    description: 'Messages you report appear here with their status.',
  },
};

/**
 * The empty state of a list: by its id, with the search overrides of the
 * people lists.
 */
export function emptyStateFor(id: string, query: string, twoSections: boolean): EmptyText {
  const base = emptyStates[id] ?? { icon: 'inbox', title: 'Nothing here yet', description: '' };
  const nobody = `Nobody matches “${query}” on this page.`;
  if (twoSections) {
    if (query !== '')
      return {
        ...base,
        title: 'No matches',
        description: id === 'people' ? nobody : base.description,
      };
    return {
      ...base,
      title: id === 'following' ? 'Not following anyone yet' : 'No other people to show',
    };
  }
  if (id === 'people' && query !== '')
    return { ...base, title: 'No people found', description: nobody };
  return base;
}

export const notificationVerbs: Record<string, string> = {
  mention: 'mentioned you',
  reaction: 'reacted to your message',
  follow: 'started following you',
  thread_reply: 'replied in a thread',
  reply: 'replied to you',
  invite: 'invited you to a chat',
  chat_invite: 'invited you to a chat',
  message: 'sent you a message',
  bookmark: 'saved your message',
};

/** A notification row's title ("actor · kind") as the actor and a verb. */
export function splitNotificationTitle(row: Pick<WorkspaceRow, 'title' | 'username'>): {
  actor: string;
  verb: string;
} {
  const at = row.title.lastIndexOf(' · ');
  if (at < 0) return { actor: row.title, verb: '' };
  const kind = row.title
    .slice(at + 3)
    .trim()
    .toLowerCase();
  const actor = row.title.slice(0, at) || row.username;
  const verb = Object.hasOwn(notificationVerbs, kind)
    ? notificationVerbs[kind]
    : kind.replaceAll('_', ' ');
  return { actor, verb };
}

/**
 * The rows with each one replaced in place by the page's row of the same id,
 * then the page's new rows in page order (a repeated id within the page
 * replaces its earlier copy in place).
 */
export function mergeById(rows: WorkspaceRow[], page: WorkspaceRow[]): WorkspaceRow[] {
  const merged = [...rows];
  const index = new Map<string, number>();
  merged.forEach((row, at) => index.set(row.id, at));
  for (const row of page) {
    const at = index.get(row.id);
    if (at === undefined) {
      index.set(row.id, merged.length);
      merged.push(row);
    } else {
      merged[at] = row;
    }
  }
  return merged;
}

/** An absolute http or https address without credentials, else null. */
export function safeWebLink(url: string): string | null {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return null;
  }
  if (parsed.protocol !== 'https:' && parsed.protocol !== 'http:') return null;
  if (parsed.username !== '' || parsed.password !== '') return null;
  return url;
}

export function roleLabel(role: number): string {
  return role === 3 ? 'Owner' : role === 2 ? 'Manager' : '';
}

const kindPatterns: [RegExp, string][] = [
  [/\.(png|jpg|jpeg|gif|webp|heic)\b/, 'image'],
  [/\.(mp4|mov|webm)\b/, 'video'],
  [/\.(mp3|m4a|wav|ogg)\b/, 'music'],
  [/\.(pdf|doc|docx|xls|xlsx|ppt|pptx|txt|zip)\b/, 'file'],
];

/** The icon of a shared file or link, by the extensions in its name and address. */
export function sharedKindIcon(row: Pick<WorkspaceRow, 'title' | 'url'>): string {
  // A space between the two keeps a name's extension from running into the address.
  const text = `${row.title} ${row.url}`.toLowerCase();
  for (const [pattern, icon] of kindPatterns) if (pattern.test(text)) return icon;
  return 'link';
}

export const incompleteText = 'The response was incomplete. Try again.';
export const selectChatText = 'Select a conversation first';
export const stuckCursorText = 'The page cursor did not advance. Refresh to continue.';
export const expiredText = 'This action expired. Try again.';
export const roleText = 'Your role does not allow this management page.';

export function requireResult<T>(value: T | null | undefined): T {
  if (value === null || value === undefined) throw new Error(incompleteText);
  return value;
}

/** A conversation record for a row that names only its id and title. */
export function chatFromRow(id: string, title: string, avatar = ''): Chat {
  return { ...blankChat(id, title), avatar };
}

/** The device tile: a phone for mobile platforms, else a monitor. */
export function deviceIcon(detail: string): string {
  return /ios|android|phone/i.test(detail) ? 'phone' : 'monitor';
}

/**
 * The value of a local date-and-time field as UTC ISO text with milliseconds
 * and "Z"; empty for an empty or unreadable value.
 */
export function localExpiryToUtc(value: string): string {
  if (value.trim() === '') return '';
  const when = new Date(value);
  return Number.isNaN(when.getTime()) ? '' : when.toISOString();
}

/**
 * The "Maximum uses" field: null when emptied, else the whole number in
 * range; undefined when the text is no acceptable count.
 */
export function maxUsesValue(text: string): number | null | undefined {
  const trimmed = text.trim();
  if (trimmed === '') return null;
  if (!/^\d+$/.test(trimmed)) return undefined;
  const value = Number(trimmed);
  return value <= 2147483647 ? value : undefined;
}

/**
 * Hands out checks that hold until the next reset (or for ever after a
 * close): each load and action takes one when it starts.
 */
export class LeaseGuard {
  epoch = 0;
  live = true;

  reset(): void {
    this.epoch++;
  }

  close(): void {
    this.live = false;
    this.reset();
  }

  lease(): () => boolean {
    const epoch = this.epoch;
    return () => this.live && this.epoch === epoch;
  }
}
