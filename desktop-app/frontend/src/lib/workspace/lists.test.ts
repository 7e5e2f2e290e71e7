import { describe, expect, it } from 'vitest';
import {
  LeaseGuard,
  emptyStateFor,
  localExpiryToUtc,
  maxUsesValue,
  mergeById,
  safeWebLink,
  sharedKindIcon,
  splitNotificationTitle,
} from './lists';
import { unusableInvitation, usableInvitation } from './invitation';
import { row, useTimeZone, zonesAroundUtc } from './testing';

describe('mergeById', () => {
  it('replaces known rows in place and appends new ones in page order', () => {
    const merged = mergeById(
      [row('a'), row('b'), row('c')],
      [row('d'), row('b', { title: 'B2' }), row('e'), row('d', { title: 'D2' })],
    );
    expect(merged.map((r) => `${r.id}:${r.title}`)).toEqual([
      'a:Row a',
      'b:B2',
      'c:Row c',
      'd:D2',
      'e:Row e',
    ]);
  });
});

describe('splitNotificationTitle', () => {
  it.each([
    ['Ann · mention', '', 'Ann', 'mentioned you'],
    ['Ann · REACTION ', '', 'Ann', 'reacted to your message'],
    ['Ann · chat_invite', '', 'Ann', 'invited you to a chat'],
    ['Ann · poll_closed_early', '', 'Ann', 'poll closed early'],
    ['Plain title', '', 'Plain title', ''],
    [' · follow', 'ann', 'ann', 'started following you'],
    ['A · B · reply', '', 'A · B', 'replied to you'],
    ['Ann · constructor', '', 'Ann', 'constructor'],
  ])('%j reads as actor and verb', (title, username, actor, verb) => {
    expect(splitNotificationTitle({ title, username })).toEqual({ actor, verb });
  });
});

describe('safeWebLink', () => {
  it.each([
    ['https://example.com/a', true],
    ['http://example.com/a', true],
    ['https://user:pw@example.com/', false],
    ['https://user@example.com/', false],
    ['ftp://example.com/', false],
    ['javascript:alert(1)', false],
    ['/relative', false],
    ['', false],
  ])('%s', (url, ok) => {
    expect(safeWebLink(url)).toBe(ok ? url : null);
  });
});

describe('sharedKindIcon', () => {
  it.each([
    ['photo.PNG', '', 'image'],
    ['clip', 'https://x.test/a.webm?x=1', 'video'],
    ['song.m4a', '', 'music'],
    ['report.pdf', 'https://x.test/f', 'file'],
    ['notes.txtx', '', 'link'],
    ['page', 'https://example.com/', 'link'],
    ['image.jpg.zip', '', 'image'],
  ])('%s %s → %s', (title, url, icon) => {
    expect(sharedKindIcon({ title, url })).toBe(icon);
  });
});

describe('emptyStateFor', () => {
  it('uses the table, the unknown fallback and the search overrides', () => {
    expect(emptyStateFor('mentions', '', false).title).toBe('No mentions yet');
    expect(emptyStateFor('weird', '', false)).toEqual({
      icon: 'inbox',
      title: 'Nothing here yet',
      description: '',
    });
    expect(emptyStateFor('people', 'zed', false)).toMatchObject({
      title: 'No people found',
      description: 'Nobody matches “zed” on this page.',
    });
    expect(emptyStateFor('people', '', true).title).toBe('No other people to show');
    expect(emptyStateFor('following', '', true).title).toBe('Not following anyone yet');
    expect(emptyStateFor('following', 'zed', true)).toMatchObject({
      title: 'No matches',
      description: 'Follow people to see them here.',
    });
    expect(emptyStateFor('people', 'zed', true)).toMatchObject({
      title: 'No matches',
      description: 'Nobody matches “zed” on this page.',
    });
  });
});

describe('form values', () => {
  it('reads maximum uses as null, a whole number in range, or refused', () => {
    expect(maxUsesValue('')).toBeNull();
    expect(maxUsesValue('0')).toBe(0);
    expect(maxUsesValue('2147483647')).toBe(2147483647);
    for (const bad of ['2147483648', '-1', '1.5', '1e3', 'x'])
      expect(maxUsesValue(bad)).toBeUndefined();
  });

  describe.each(zonesAroundUtc)('in %s', (zone, utc) => {
    useTimeZone(zone);

    it('writes a local expiry as UTC with milliseconds and Z', () => {
      expect(localExpiryToUtc('')).toBe('');
      expect(localExpiryToUtc('2030-06-01T12:30')).toBe(utc);
    });
  });
});

describe('LeaseGuard', () => {
  it('fails earlier leases on reset and every lease on close', () => {
    const guard = new LeaseGuard();
    const first = guard.lease();
    guard.reset();
    const second = guard.lease();
    expect([first(), second()]).toEqual([false, true]);
    guard.close();
    expect(second()).toBe(false);
    expect(guard.lease()()).toBe(false);
  });
});

describe('usableInvitation', () => {
  const now = Date.parse('2030-01-01T00:00:00Z');
  const later = '2030-01-02T00:00:00Z';
  it.each([
    ['https://corvamesh.com/i/AbCd1234', later, true],
    ['https://other.com/i/AbCd1234', later, false],
    ['https://corvamesh.com/x/AbCd1234', later, false],
    ['https://corvamesh.com/i/AbCd123', later, false],
    ['https://corvamesh.com/i/AbCd12345', later, false],
    ['https://corvamesh.com/i/AbCd12é4', later, false],
    ['http://corvamesh.com/i/AbCd1234', later, false],
    ['https://corvamesh.com/i/AbCd1234', '2029-12-31T00:00:00Z', false],
    ['https://corvamesh.com/i/AbCd1234', 'soon', false],
  ])('%s expiring %s', (url, detail, ok) => {
    const got = usableInvitation({ url, detail }, now, 'corvamesh.com');
    expect(got !== null).toBe(ok);
  });

  it('has a fixed refusal text', () => {
    expect(unusableInvitation).toBe('No usable invitation returned. Try again.');
  });
});
