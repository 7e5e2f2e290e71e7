import type { LinkPreview } from '../bridge/types';
import { trailingPunctuation } from './links';

const contentLink = /https?:\/\/[^\s<>[\]{}|\\^`"]*/gi;

/** Host, path without trailing slashes and query: the key that matches a preview to a link. */
export function previewKey(url: string): string {
  try {
    const parsed = new URL(url);
    return parsed.host + parsed.pathname.replace(/\/+$/, '') + parsed.search;
  } catch {
    return url;
  }
}

/**
 * The previews to show under a message: one per key, and, when the message
 * links anything, only those of the pages it links.
 */
export function previewFilter(
  content: string,
  previews: readonly LinkPreview[] | null | undefined,
): LinkPreview[] {
  const linked = new Set<string>();
  for (const match of content.matchAll(contentLink))
    linked.add(previewKey(match[0].replace(trailingPunctuation, '')));
  const kept = new Set<string>();
  const result: LinkPreview[] = [];
  for (const preview of previews ?? []) {
    const key = preview.url ? previewKey(preview.url) : preview.title;
    if (!key || kept.has(key)) continue;
    if (linked.size > 0 && !linked.has(key)) continue;
    kept.add(key);
    result.push(preview);
  }
  return result;
}
