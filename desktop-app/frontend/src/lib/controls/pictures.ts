/** Pictures are loaded only from https addresses; anything else shows none. */
export function pictureSource(src: string | null | undefined): string {
  if (!src) return '';
  try {
    const url = new URL(src);
    return url.protocol === 'https:' &&
      url.hostname !== '' &&
      url.username === '' &&
      url.password === ''
      ? src
      : '';
  } catch {
    return '';
  }
}

/** A count badge: nothing for 0, "99+" above 99. */
export function countLabel(count: number | null | undefined): string {
  if (!count) return '';
  return count > 99 ? '99+' : String(count);
}
