export const appTitle = 'Corvamesh';

/** The document title for an unread total: "(n) Corvamesh", "(99+) …" above 99. */
export function unreadTitle(count: number): string {
  if (count <= 0) return appTitle;
  return `(${count > 99 ? '99+' : count}) ${appTitle}`;
}
