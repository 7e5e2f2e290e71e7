/**
 * The code that a pasted e-mail link carries: the value of its "token"
 * parameter, or the pasted text itself when it is not a web address.
 */
export function codeFromLink(text: string): string {
  const trimmed = text.trim();
  if (!/^https?:\/\//i.test(trimmed)) return trimmed;
  try {
    return (new URL(trimmed).searchParams.get('token') ?? '').trim();
  } catch {
    return '';
  }
}
