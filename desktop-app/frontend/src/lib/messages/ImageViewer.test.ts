import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import ImageViewer from './ImageViewer.svelte';

afterEach(() => cleanup());

describe('ImageViewer', () => {
  it('opens as a modal, closes on Escape, the backdrop and its button, and gives the focus back', async () => {
    const opener = document.createElement('button');
    document.body.append(opener);
    opener.focus();
    const onclose = vi.fn();
    const { unmount } = render(ImageViewer, {
      src: 'https://pictures.example/a.png',
      name: 'a.png',
      onclose,
    });
    const dialog = screen.getByRole('dialog', { hidden: true }) as HTMLDialogElement;
    expect(dialog.open).toBe(true);
    expect(screen.getByRole('img', { hidden: true }).getAttribute('alt')).toBe('a.png');

    const escape = new Event('cancel', { cancelable: true });
    dialog.dispatchEvent(escape);
    expect(escape.defaultPrevented).toBe(true);
    await fireEvent.click(dialog);
    await fireEvent.click(screen.getByRole('img', { hidden: true }));
    expect(onclose).toHaveBeenCalledTimes(2);
    await fireEvent.click(screen.getByRole('button', { name: 'Close preview', hidden: true }));
    expect(onclose).toHaveBeenCalledTimes(3);

    unmount();
    expect(document.activeElement).toBe(opener);
    opener.remove();
  });
});
