// The sections of the settings page, in the order of its navigation, and
// the fixed lists that its own sections show.

export type SectionSource = 'own' | 'workspace' | 'agents';

export interface Section {
  id: string;
  label: string;
  icon: string;
  description: string;
  /** Who draws the content: this folder, the workspace lists (with their tab) or the agents section. */
  source: SectionSource;
  tab?: string;
}

export interface SectionGroup {
  heading: string;
  sections: Section[];
}

export const sectionGroups: SectionGroup[] = [
  {
    heading: 'You',
    sections: [
      {
        id: 'profile',
        label: 'Profile',
        icon: 'user',
        description: 'How you appear to other people.',
        source: 'workspace',
        tab: 'profile',
      },
      {
        id: 'account',
        label: 'Account & security',
        icon: 'shield',
        description: 'Password, sign-in methods, sessions and account deletion.',
        source: 'own',
      },
      {
        id: 'accounts',
        label: 'Accounts on this device',
        icon: 'users',
        description: 'Switch between accounts saved in your system keychain.',
        source: 'own',
      },
    ],
  },
  {
    heading: 'App',
    sections: [
      {
        id: 'appearance',
        label: 'Appearance',
        icon: 'palette',
        description: 'Choose how Corvamesh looks on this computer.',
        source: 'own',
      },
      {
        id: 'devices',
        label: 'Devices',
        icon: 'monitor',
        description: 'Phones and computers that receive notifications for your account.',
        source: 'workspace',
        tab: 'devices',
      },
      {
        id: 'agents',
        label: 'Agents',
        icon: 'bot',
        description: 'Configure dots and Zizi without managing infrastructure.',
        source: 'agents',
      },
      {
        id: 'bots',
        label: 'My bots',
        icon: 'bot',
        description:
          'Chat with, pause or add your bots to conversations, and request personal AI drafts.',
        source: 'workspace',
        tab: 'bots',
      },
    ],
  },
  {
    heading: 'Content preferences',
    sections: [
      {
        id: 'feedLanguages',
        label: 'Feed languages',
        icon: 'globe',
        description:
          'Languages for articles in Discover. Saved to your account and synced to your other devices.',
        source: 'own',
      },
    ],
  },
  {
    heading: 'Community',
    sections: [
      {
        id: 'invite',
        label: 'Invite friends',
        icon: 'user-plus',
        description: 'Bring people you know to Corvamesh.',
        source: 'workspace',
        tab: 'personalInvite',
      },
      {
        id: 'help',
        label: 'Help & feedback',
        icon: 'help',
        description: 'Report a bug or suggest an improvement.',
        source: 'workspace',
        tab: 'bugs',
      },
      {
        id: 'reports',
        label: 'Moderation reports',
        icon: 'flag',
        description: 'Messages you reported and their review status.',
        source: 'workspace',
        tab: 'reports',
      },
      { id: 'about', label: 'About Corvamesh', icon: 'info', description: '', source: 'own' },
    ],
  },
];

/**
 * The groups as the navigation offers them: only the sections whose content
 * this build can show, and no heading left without entries.
 */
export function offeredGroups(sources: ReadonlySet<SectionSource>): SectionGroup[] {
  return sectionGroups
    .map((group) => ({
      heading: group.heading,
      sections: group.sections.filter((section) => sources.has(section.source)),
    }))
    .filter((group) => group.sections.length > 0);
}

/** The section to open: the one asked for when offered, else the first offered. */
export function startSection(groups: SectionGroup[], wanted: string): Section {
  const all = groups.flatMap((group) => group.sections);
  return all.find((section) => section.id === wanted) ?? all[0];
}

export const displayModes = [
  { id: 'as_sent', label: 'As sent' },
  { id: 'formatted', label: 'Formatted' },
  { id: 'plain', label: 'Plain text' },
] as const;

export const themes = [
  { id: 'system', label: 'Match system', icon: 'monitor' },
  { id: 'light', label: 'Light', icon: 'sun' },
  { id: 'dark', label: 'Dark', icon: 'moon' },
] as const;

/** The keyboard shortcuts listed in the about section, keys after the modifier sign. */
export function shortcuts(mod: string): { keys: string; description: string }[] {
  return [
    { keys: `${mod}K`, description: 'Jump to a conversation' },
    { keys: `${mod}N`, description: 'New conversation' },
    { keys: `${mod}F`, description: 'Search in conversation' },
    { keys: `${mod}1 – ${mod}5`, description: 'Switch sections' },
    { keys: `${mod},`, description: 'Settings' },
    { keys: 'Alt+↑ / Alt+↓', description: 'Previous or next conversation' },
    { keys: 'Esc', description: 'Close a panel or dialog' },
    { keys: 'Enter', description: 'Send message' },
    { keys: 'Shift+Enter', description: 'New line' },
  ];
}

/** The sample of the message-display preview. */
export const previewSample =
  '**Project update**\n\n- Review the proposal\n- Share your feedback\n\nUse `code` for technical details.';
