import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { maxMessageBytes } from './draftText';
import {
  maxOptionLength,
  maxOptions,
  maxQuestionLength,
  minOptions,
  pollOptions,
  pollSummary,
} from './pollForm';
import { maxFileBytes, maxStagedFiles, zipBytesBelow } from './stagedFiles';

// Tests run in desktop-app/frontend.
const root = resolve(process.cwd(), '../..') + '/';

/** A numeric constant of the backend's sources, as written there. */
function backend(path: string, name: string): number {
  const source = readFileSync(root + path, 'utf8');
  const match = new RegExp(`\\b${name}\\s*=\\s*(\\d+)`).exec(source);
  if (!match) throw new Error(`${name} not found in ${path}`);
  return Number(match[1]);
}

describe('page limits against the backend’s', () => {
  // The page counts UTF-16 code units where the backend counts code points,
  // so an equal number is never looser.
  it('poll limits are never looser', () => {
    expect(maxQuestionLength).toBeLessThanOrEqual(
      backend('desktop-app/internal/chat/areas/polls.cc', 'kMaxQuestion'),
    );
    expect(maxOptionLength).toBeLessThanOrEqual(
      backend('desktop-app/internal/chat/areas/polls.cc', 'kMaxOption'),
    );
    expect(maxOptions).toBeLessThanOrEqual(
      backend('desktop-app/internal/chat/areas/polls.cc', 'kMaxPollOptions'),
    );
    expect(minOptions).toBeGreaterThanOrEqual(
      backend('desktop-app/internal/chat/areas/polls.cc', 'kMinPollOptions'),
    );
  });

  it('message and file limits are never looser', () => {
    expect(maxMessageBytes).toBeLessThanOrEqual(
      backend('internal/messagecontent/messagecontent.h', 'kMaxBytes'),
    );
    expect(maxStagedFiles).toBeLessThanOrEqual(
      backend('desktop-app/internal/chat/areas/uploads.cc', 'kMaxFilesPerMessage'),
    );
    expect(maxFileBytes).toBeLessThanOrEqual(
      backend('desktop-app/internal/chat/media/upload_checks.h', 'kMaxUploadBytes'),
    );
    expect(zipBytesBelow - 1).toBeLessThanOrEqual(
      backend('desktop-app/internal/chat/media/upload_checks.h', 'kMaxZipUploadBytes'),
    );
  });
});

describe('poll form', () => {
  it.each([
    ['letters around a blank', 'Lunch?', ['a', ' ', 'b'], ['a', 'b']],
    ['options trimmed', 'Q', ['  x ', 'y\u0085'], ['x', 'y']],
    [
      'ten options',
      'Q',
      Array.from({ length: 10 }, (_, i) => `o${i}`),
      Array.from({ length: 10 }, (_, i) => `o${i}`),
    ],
    ['an option of 100 code units', 'Q', ['a'.repeat(100), 'b'], ['a'.repeat(100), 'b']],
    ['a question of 300 code units', 'q'.repeat(300), ['a', 'b'], ['a', 'b']],
  ])('accepts %s', (_name, question, options, sent) => {
    expect(pollOptions(question, options)).toEqual(sent);
  });

  it.each([
    ['one non-empty option', 'Q', ['a', '', ' ']],
    ['a blank question', ' \u0085 ', ['a', 'b']],
    ['eleven options', 'Q', Array.from({ length: 11 }, (_, i) => `o${i}`)],
    ['an option of 101 code units', 'Q', ['a'.repeat(101), 'b']],
    [
      'an option of 50 emoji (100 code units, 50 code points) and one more',
      'Q',
      ['😀'.repeat(50) + 'x', 'b'],
    ],
    ['a question of 301 code units', 'q'.repeat(301), ['a', 'b']],
  ])('refuses %s', (_name, question, options) => {
    expect(pollOptions(question, options)).toBeNull();
  });

  it('summarises the rules', () => {
    expect(pollSummary(false, false, true)).toBe(
      'Single answer · Named votes · Results before voting',
    );
    expect(pollSummary(true, true, false)).toBe(
      'Multiple answers · Anonymous votes · Results after voting',
    );
  });
});
