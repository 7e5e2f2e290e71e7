// Names and choices of feed languages, and the per-user dismissal of the
// For You feed-language notice.
import { readStored, writeStored } from '../util/storage';

export const languageOptions: readonly { code: string; name: string }[] = [
  { code: 'en', name: 'English' },
  { code: 'ko', name: '한국어' },
  { code: 'ja', name: '日本語' },
  { code: 'es', name: 'Español' },
  { code: 'fr', name: 'Français' },
  { code: 'zh', name: '中文' },
  { code: 'de', name: 'Deutsch' },
  { code: 'pt', name: 'Português' },
  { code: 'ar', name: 'العربية' },
  { code: 'hi', name: 'हिन्दी' },
];

const maxLanguages = 10;

export function languageName(code: string): string {
  const own = languageOptions.find((option) => option.code === code);
  if (own) return own.name;
  try {
    return new Intl.DisplayNames(['en'], { type: 'language', fallback: 'none' }).of(code) || code;
  } catch {
    return code;
  }
}

export function languageListText(codes: readonly string[]): string {
  const names = codes.map(languageName);
  try {
    return new Intl.ListFormat('en', { style: 'long', type: 'conjunction' }).format(names);
  } catch {
    return names.join(', ');
  }
}

export function languageChoices(selected: readonly string[]): string[] {
  const codes = languageOptions.map((option) => option.code);
  for (const code of selected) if (!codes.includes(code)) codes.push(code);
  return codes;
}

export function toggleLanguage(selected: readonly string[], code: string): string[] {
  if (selected.includes(code)) return selected.filter((item) => item !== code);
  if (selected.length < maxLanguages) return [...selected, code];
  return [...selected];
}

export function sameLanguages(first: readonly string[], second: readonly string[]): boolean {
  return first.length === second.length && first.every((code) => second.includes(code));
}

export function feedNoticeKey(userId: string): string {
  return `corva.discover.feedLanguagesNotice.${userId}`;
}

export function feedNoticeDismissed(userId: string): boolean {
  if (!userId) return true;
  return readStored(feedNoticeKey(userId)) === 'dismissed';
}

export function dismissFeedNotice(userId: string): void {
  if (userId) writeStored(feedNoticeKey(userId), 'dismissed');
}
