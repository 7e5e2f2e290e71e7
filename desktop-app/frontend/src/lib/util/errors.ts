/** Shown for any failure whose own text is missing or too long. */
export const fallbackError = 'Something went wrong. Try again';

/** The text to show for a failure: its own when short enough, else the fallback. */
export function errorText(failure: unknown): string {
  const text =
    failure instanceof Error ? failure.message : typeof failure === 'string' ? failure : '';
  return text !== '' && text.length < 200 ? text : fallbackError;
}
