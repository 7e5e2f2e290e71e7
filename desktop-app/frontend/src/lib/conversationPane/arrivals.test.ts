import { describe, expect, it } from 'vitest';
import type { Message } from '../bridge/types';
import { message } from '../store/fixtures';
import { Arrivals, arrivalText } from './arrivals.svelte';

const list = (...ids: (string | Message)[]) =>
  ids.map((id) => (typeof id === 'string' ? message(id) : id));

describe('arrivals announced by a log', () => {
  it('announces messages that arrive at the newest end, not the first rows or the user’s own', () => {
    const arrivals = new Arrivals();
    arrivals.note(list(), true);
    arrivals.note(list('1', '2'), true);
    expect(arrivals.shown).toEqual([]);
    arrivals.note(list('1', '2', '3', message('4', { mine: true })), true);
    expect(arrivals.shown).toEqual([{ id: '3', text: 'Ann: text 3' }]);
  });

  it('announces nothing of pages that come back while the newest end was let go of', () => {
    const arrivals = new Arrivals();
    arrivals.note(list('1', '2'), true);
    arrivals.note(list('1'), false);
    arrivals.note(list('1', '2', '3'), false);
    arrivals.note(list('1', '2', '3', '4'), true);
    expect(arrivals.shown).toEqual([]);
    arrivals.note(list('1', '2', '3', '4', '5'), true);
    expect(arrivals.shown.map((a) => a.id)).toEqual(['5']);
  });

  it('keeps the last five announcements', () => {
    const arrivals = new Arrivals();
    arrivals.note(list('1'), true);
    arrivals.note(list('1', '2', '3', '4', '5', '6', '7', '8'), true);
    expect(arrivals.shown.map((a) => a.id)).toEqual(['4', '5', '6', '7', '8']);
  });

  it.each([
    ['text', {}, 'Ann: text 1'],
    ['files only', { content: '', attachments: 2 }, 'Ann: 2 attachments'],
    ['nothing to say', { content: '' }, 'Ann'],
  ])('says %s', (_, extra, text) => {
    expect(arrivalText(message('1', extra))).toBe(text);
  });
});
