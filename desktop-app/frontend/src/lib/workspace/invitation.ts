// The check of a personal invitation as the card accepts it: a link of the
// service's own website to "/i/" and an 8-character code, with an expiry
// still ahead.
import type { WorkspaceRow } from '../bridge/types';

export const unusableInvitation = 'No usable invitation returned. Try again.';

/** The website origin the build was made for (the backend builds the link from the same setting). */
export function websiteHost(
  origin: string = import.meta.env.VITE_CORVA_WEBSITE_ORIGIN || 'https://corvamesh.com',
): string {
  try {
    return new URL(origin).host;
  } catch {
    return '';
  }
}

export interface Invitation {
  url: string;
  expiry: number;
}

/** The invitation's link and expiry (ms), or null when the answer is not usable. */
export function usableInvitation(
  row: Pick<WorkspaceRow, 'url' | 'detail'> | null | undefined,
  now: number,
  host = websiteHost(),
): Invitation | null {
  if (!row || typeof row.url !== 'string' || typeof row.detail !== 'string' || host === '')
    return null;
  if (row.url !== `https://${host}/i/${row.url.slice(`https://${host}/i/`.length)}`) return null;
  const code = row.url.slice(`https://${host}/i/`.length);
  if (!/^[A-Za-z0-9]{8}$/.test(code)) return null;
  const expiry = Date.parse(row.detail);
  if (!Number.isFinite(expiry) || expiry <= now) return null;
  return { url: row.url, expiry };
}
