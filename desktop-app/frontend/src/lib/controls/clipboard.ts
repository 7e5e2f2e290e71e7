export const copyFailed = 'Could not copy to the clipboard';

/** Puts text on the system clipboard, falling back to the copy command. */
export async function copyText(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
    return;
  } catch {
    // Fall back to a selected text area and the copy command.
  }
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.className = 'visually-hidden';
  area.style.setProperty('position', 'fixed');
  document.body.append(area);
  let copied: boolean;
  try {
    area.select();
    copied = document.execCommand('copy');
  } catch {
    copied = false;
  } finally {
    area.remove();
  }
  if (!copied) throw new Error(copyFailed);
}
