import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, within } from '@testing-library/svelte';
import { type FakeBridge, settle } from '../bridge/fake';
import type { UpdateStatus } from '../bridge/types';
import { InProcessWorker } from '../markdown/inProcess';
import { MarkdownQueue, debounceMs, useMarkdownQueue } from '../markdown/queue';
import type { AppStore } from '../store/appStore.svelte';
import { button, confirmation, useTestStore } from '../messages/testing';
import { FeedLanguageChoice } from './feedLanguages.svelte';
import SettingsPage from './SettingsPage.svelte';
import UpdateCard from './UpdateCard.svelte';
import {
  checkFailure,
  downloadHost,
  pollMs,
  readFailure,
  restartFailure,
} from './updateCard.svelte';

let fake: FakeBridge;
let store: AppStore;
let context: Map<unknown, unknown>;

useTestStore((made) => ({ fake, store, context } = made));
afterEach(() => vi.useRealTimers());

function status(state: UpdateStatus['state'], extra: Partial<UpdateStatus> = {}): UpdateStatus {
  return {
    state,
    version: '',
    currentVersion: '1.0.1',
    message: `${state} message`,
    downloaded: 0,
    total: 0,
    ...extra,
  };
}

describe('feed languages', () => {
  async function loaded(languages: string[]) {
    const choice = new FeedLanguageChoice(store.session);
    const done = choice.load();
    fake
      .next('DiscoveryPreferences')
      .resolve({ categories: [], languages, hiddenSources: [], interests: [], completed: true });
    await done;
    return choice;
  }

  it('lists the ten offered languages, then saved codes outside them under their English names', async () => {
    const choice = await loaded(['ko', 'sv', 'qqx', 'sv']);
    const listed = choice.listed.map((language) => `${language.code}:${language.name}`);
    expect(listed.slice(0, 3)).toEqual(['en:English', 'ko:한국어', 'ja:日本語']);
    expect(listed.slice(10)).toEqual(['sv:Swedish', 'qqx:qqx']);
    expect(choice.mode).toBe('specific');
    expect(choice.chosen).toEqual(['ko', 'sv', 'qqx', 'sv']);
  });

  it('keeps at most ten, and returns to the app language when the last one goes', async () => {
    const choice = await loaded([]);
    expect(choice.mode).toBe('app');
    const codes = choice.listed.map((language) => language.code);
    for (const code of codes) choice.toggle(code);
    choice.toggle('sv');
    expect(choice.chosen).toEqual(codes);
    expect(choice.mode).toBe('specific');
    for (const code of codes) choice.toggle(code);
    expect(choice.chosen).toEqual([]);
    expect(choice.mode).toBe('app');
    // Nothing was saved before, so there is nothing to clear.
    expect(choice.canSave).toBe(false);
  });

  it.each([
    ['the same set in another order', ['ko', 'en'], ['en', 'ko'], 'specific', false],
    ['another set', ['ko', 'en'], ['ko'], 'specific', true],
    ['specific with nothing chosen', ['ko'], [], 'specific', false],
    ['matching the app language with languages saved', ['ko'], [], 'app', true],
  ] as const)('save with %s: %s', async (_, saved, chosen, mode, can) => {
    const choice = await loaded([...saved]);
    choice.chosen = [...chosen];
    choice.mode = mode;
    expect(choice.canSave).toBe(can);
  });

  it('sends the choice in its order and takes what the service saved', async () => {
    const choice = await loaded(['ko']);
    choice.toggle('fr');
    choice.toggle('ar');
    const saving = choice.save();
    expect(fake.next('DiscoverySaveFeedLanguages').args).toEqual([['ko', 'fr', 'ar']]);
    choice.toggle('de');
    expect(choice.chosen).toEqual(['ko', 'fr', 'ar']);
    fake.next('DiscoverySaveFeedLanguages').resolve(['ko', 'fr']);
    await saving;
    expect(choice.saved).toEqual(['ko', 'fr']);
    expect(choice.savedOk).toBe(true);

    choice.setMode('app');
    expect(choice.savedOk).toBe(false);
    const clearing = choice.save();
    expect(fake.next('DiscoverySaveFeedLanguages').args).toEqual([[]]);
    fake.next('DiscoverySaveFeedLanguages').reject('Choose up to 10 languages');
    await clearing;
    expect(choice.error).toBe('Choose up to 10 languages');
  });

  it('offers a retry when nothing came back, and drops answers of an ended session', async () => {
    render(SettingsPage, { props: { initialSection: 'feedLanguages' }, context });
    await settle();
    fake.next('DiscoveryPreferences').resolve(null);
    await settle();
    expect(screen.getByRole('alert').textContent).toContain('Could not load feed languages');
    await fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    await settle();
    store.session.sessionKey++;
    fake.next('DiscoveryPreferences').resolve({
      categories: [],
      languages: ['ko'],
      hiddenSources: [],
      interests: [],
      completed: true,
    });
    await settle();
    expect(screen.queryByRole('checkbox')).toBeNull();
  });
});

describe('the update card', () => {
  async function mounted(detailed: boolean, first: UpdateStatus | string) {
    vi.useFakeTimers();
    const view = render(UpdateCard, { props: { detailed } });
    await settle();
    if (typeof first === 'string') fake.next('Status').reject(first);
    else fake.next('Status').resolve(first);
    await settle();
    return view;
  }

  it('with the updater disabled, says so in full and offers nothing; the banner stays hidden', async () => {
    await mounted(
      true,
      status('disabled', { message: 'Automatic updates are not configured for this build.' }),
    );
    expect(screen.getByRole('heading').textContent).toBe('Desktop updates · 1.0.1');
    expect(screen.getByText('Automatic updates are not configured for this build.')).toBeTruthy();
    expect(screen.queryByRole('button')).toBeNull();
    cleanup();
    const banner = await mounted(false, status('disabled'));
    expect(banner.container.querySelector('section')).toBeNull();
  });

  it('polls every two seconds, one read at a time, and shows the download advancing', async () => {
    await mounted(false, status('downloading', { total: 0 }));
    const bar = () =>
      screen.getByRole('progressbar', { name: 'Update download progress' }) as HTMLProgressElement;
    expect(bar().max).toBe(1);
    await vi.advanceTimersByTimeAsync(pollMs);
    await vi.advanceTimersByTimeAsync(pollMs);
    expect(fake.pending('Status')).toHaveLength(1);
    fake.next('Status').resolve(status('downloading', { total: 400, downloaded: 100 }));
    await settle();
    expect(bar().max).toBe(400);
    expect(bar().value).toBe(100);
  });

  it('after a failed check, shows the failure and the updater’s error with a check button, in the banner too', async () => {
    await mounted(false, status('idle'));
    expect(screen.queryByRole('button')).toBeNull();
    cleanup();
    await mounted(true, status('idle'));
    // A read begun before the check must not land after it.
    await vi.advanceTimersByTimeAsync(pollMs);
    const early = fake.next('Status');
    await fireEvent.click(screen.getByRole('button', { name: 'Check for updates' }));
    expect(button('Check for updates').disabled).toBe(true);
    fake.next('Check').reject('Update could not be verified or prepared.');
    await settle();
    const after = fake.pending('Status');
    expect(after).toHaveLength(2);
    after[1].resolve(
      status('error', {
        message: 'Update could not be verified or prepared. Your installed app has not changed.',
      }),
    );
    await settle();
    early.resolve(status('idle'));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe(checkFailure);
    expect(screen.getByText(/^Update could not be verified/)).toBeTruthy();

    cleanup();
    await mounted(false, status('error', { message: 'Update failed.' }));
    expect(screen.getByText('Update failed.')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Check for updates' })).toBeTruthy();
  });

  it('tells how the last install ended when it did not succeed, in the banner too', async () => {
    const rolledBack = 'The update did not start correctly, so the previous version was restored.';
    await mounted(false, status('idle', { lastUpdate: rolledBack }));
    expect(screen.getByText(rolledBack)).toBeTruthy();
    expect(screen.queryByRole('button')).toBeNull();
    cleanup();
    await mounted(true, status('checking', { lastUpdate: rolledBack }));
    expect(screen.getByText(rolledBack)).toBeTruthy();
    expect(screen.getByText('checking message')).toBeTruthy();
    cleanup();
    // Nothing to tell: the banner stays hidden.
    const quiet = await mounted(false, status('idle'));
    expect(quiet.container.querySelector('section')).toBeNull();
  });

  it('shows a failed read on the detailed card only', async () => {
    await mounted(true, 'Something went wrong. Try again');
    expect(screen.getByRole('alert').textContent).toBe(readFailure);
    expect(screen.getByText('Loading update status…')).toBeTruthy();
    cleanup();
    const banner = await mounted(false, 'Something went wrong. Try again');
    expect(banner.container.textContent?.trim()).toBe('');
  });

  it('asks before restarting and keeps the dialog open with the restart failure', async () => {
    await mounted(
      false,
      status('ready', {
        version: '1.0.2',
        message: 'Update ready. It will install when you quit, or restart now.',
      }),
    );
    expect(
      screen.getByText(
        'Update ready. It will install when you quit, or restart now. Version 1.0.2.',
      ),
    ).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Restart to update' }));
    const dialog = confirmation(fake, 'Restart to update?', 'Restart to update', 'Restart');
    await dialog.press((call) => call.reject('No update is ready. Check for updates first.'));
    expect(dialog.alert()).toBe(restartFailure());
    expect(restartFailure()).toBe(
      `Unable to restart for this update. Try again, or download from ${downloadHost()}.`,
    );
    await dialog.press((call) => call.resolve(null));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('takes the download host from the website origin', () => {
    expect(downloadHost('https://example.org')).toBe('example.org');
    expect(downloadHost('not a url')).toBe('corvamesh.com');
  });
});

describe('the settings page', () => {
  it('offers only the sections this build shows, and opens the first when the wanted one is not offered', async () => {
    render(SettingsPage, { props: { initialSection: 'unknown' }, context });
    await settle();
    const nav = screen.getByRole('navigation', { name: 'Settings' });
    expect(
      within(nav)
        .getAllByRole('heading')
        .map((h) => h.textContent),
    ).toEqual(['Settings', 'You', 'App', 'Content preferences', 'Community']);
    const entries = within(nav)
      .getAllByRole('button')
      .map((b) => b.textContent?.trim());
    expect(entries).toEqual([
      'Profile',
      'Account & security',
      'Accounts on this device',
      'Appearance',
      'Devices',
      'Agents',
      'My bots',
      'Feed languages',
      'Invite friends',
      'Help & feedback',
      'Moderation reports',
      'About Corvamesh',
      'Sign out',
    ]);
    expect(within(nav).getByRole('button', { name: 'Profile' }).getAttribute('aria-current')).toBe(
      'page',
    );
    expect(screen.getByText('How you appear to other people.')).toBeTruthy();

    await fireEvent.click(within(nav).getByRole('button', { name: 'Account & security' }));
    expect(
      screen.getByText('Password, sign-in methods, sessions and account deletion.'),
    ).toBeTruthy();
    await fireEvent.click(within(nav).getByRole('button', { name: 'Accounts on this device' }));
    expect(screen.getByRole('heading', { name: 'Saved accounts' })).toBeTruthy();
    await fireEvent.click(within(nav).getByRole('button', { name: 'Sign out' }));
    expect(store.session.profile).toBeNull();
  });

  it('shows a workspace page for its section, one new list each time the section is chosen', async () => {
    render(SettingsPage, { props: { initialSection: 'devices' }, context });
    await settle();
    expect(fake.of('DesktopDevices')).toHaveLength(1);
    const nav = screen.getByRole('navigation', { name: 'Settings' });
    await fireEvent.click(within(nav).getByRole('button', { name: 'Help & feedback' }));
    await settle();
    expect(screen.getByRole('textbox', { name: 'What happened?' })).toBeTruthy();
    expect(fake.of('DesktopBugReports')).toHaveLength(1);
    await fireEvent.click(within(nav).getByRole('button', { name: 'Devices' }));
    await settle();
    expect(fake.of('DesktopDevices')).toHaveLength(2);
  });

  it('opens the about section with the detailed update card', async () => {
    render(SettingsPage, { props: { initialSection: 'about' }, context });
    await settle();
    fake
      .next('Status')
      .resolve(
        status('disabled', { message: 'Automatic updates are not configured for this build.' }),
      );
    await settle();
    expect(screen.getByRole('heading', { name: 'Desktop updates · 1.0.1' })).toBeTruthy();
    expect(screen.getByText('Jump to a conversation')).toBeTruthy();
    expect(screen.getByText('Ctrl+1 – Ctrl+5')).toBeTruthy();
  });

  it('renders the preview by the default display, resets only the individual views, and switches the theme', async () => {
    vi.useFakeTimers();
    useMarkdownQueue(new MarkdownQueue(() => new InProcessWorker()));
    try {
      store.preferences.setMessageDisplay({
        version: 1,
        defaultMode: 'plain',
        overrides: [['k', 'formatted']],
      });
      render(SettingsPage, { props: { initialSection: 'appearance' }, context });
      const preview = screen.getByRole('region', { name: 'Message display preview' });
      expect(preview.textContent).toContain('**Project update**');

      await fireEvent.click(screen.getByRole('radio', { name: 'Formatted' }));
      await vi.advanceTimersByTimeAsync(debounceMs);
      await settle();
      expect(preview.querySelector('strong')?.textContent).toBe('Project update');
      expect([...preview.querySelectorAll('li')].map((li) => li.textContent)).toEqual([
        'Review the proposal',
        'Share your feedback',
      ]);
      expect(preview.querySelector('code')?.textContent).toBe('code');
      expect(store.preferences.messageDisplay.overrides).toEqual([['k', 'formatted']]);

      await fireEvent.click(screen.getByRole('button', { name: 'Reset individual message views' }));
      const dialog = screen.getByRole('dialog');
      expect(
        within(dialog).getByText(
          'Messages will use your default display. The default itself will not change.',
        ),
      ).toBeTruthy();
      await fireEvent.click(within(dialog).getByRole('button', { name: 'Reset' }));
      await settle();
      expect(screen.queryByRole('dialog')).toBeNull();
      expect(store.preferences.messageDisplay).toEqual({
        version: 1,
        defaultMode: 'formatted',
        overrides: [],
      });

      const themes = screen.getByRole('radiogroup', { name: 'Theme' });
      expect(
        (within(themes).getByRole('radio', { name: 'Match system' }) as HTMLInputElement).checked,
      ).toBe(true);
      await fireEvent.click(within(themes).getByRole('radio', { name: 'Dark' }));
      expect(store.preferences.theme).toBe('dark');
      expect(localStorage.getItem('corva.theme')).toBe('dark');
      expect(
        (within(themes).getByRole('radio', { name: 'Dark' }) as HTMLInputElement).checked,
      ).toBe(true);
    } finally {
      useMarkdownQueue(null);
    }
  });
});
