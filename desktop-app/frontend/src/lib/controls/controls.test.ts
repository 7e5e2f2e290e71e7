import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render } from '@testing-library/svelte';
import { tick } from 'svelte';
import Avatar from './Avatar.svelte';
import ConfirmDialog from './ConfirmDialog.svelte';
import FilterGroup from './FilterGroup.svelte';
import Icon from './Icon.svelte';
import Menu from './Menu.svelte';
import SearchField from './SearchField.svelte';
import TabList from './TabList.svelte';
import { copyText } from './clipboard';
import { dismissHandlers, showModal } from './modal';
import { observeSize } from './scroll';

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('Avatar', () => {
  it('loads pictures only from https addresses', () => {
    for (const src of [
      'http://a.example/p.png',
      'javascript:alert(1)',
      'data:image/png;base64,AAAA',
      'https://user@a.example/p.png',
    ]) {
      const { container, unmount } = render(Avatar, { src, name: 'Ada Lovelace' });
      expect(container.querySelector('img')).toBeNull();
      expect(container.textContent).toContain('AL');
      unmount();
    }
  });

  it('falls back to initials when the picture fails and tries a new address', async () => {
    const { container, rerender } = render(Avatar, { src: 'https://a.example/1.png', name: 'Ada' });
    const img = container.querySelector('img') as HTMLImageElement;
    expect(img.getAttribute('referrerpolicy')).toBe('no-referrer');
    expect(img.getAttribute('loading')).toBe('lazy');
    await fireEvent.error(img);
    expect(container.querySelector('img')).toBeNull();
    expect(container.querySelector('.initials')?.classList.contains('hidden')).toBe(false);
    await rerender({ src: 'https://a.example/2.png', name: 'Ada' });
    const next = container.querySelector('img') as HTMLImageElement;
    expect(next.getAttribute('src')).toBe('https://a.example/2.png');
    await fireEvent.load(next);
    expect(container.querySelector('.initials')?.classList.contains('hidden')).toBe(true);
  });
});

describe('counts', () => {
  it.each([
    [100, '99+'],
    [99, '99'],
    [0, null],
  ])('a count of %d shows %j', (count, shown) => {
    const tabs = render(TabList, {
      tabs: [{ id: 'a', label: 'A', count }],
      value: 'a',
      onchange: () => {},
    });
    expect(tabs.container.querySelector('.count')?.textContent ?? null).toBe(shown);
    const filters = render(FilterGroup, {
      options: [{ id: 'a', label: 'A', count }],
      value: 'a',
      onchange: () => {},
    });
    expect(filters.container.querySelector('.count')?.textContent ?? null).toBe(shown);
  });
});

describe('TabList', () => {
  it('selects with the arrow keys, wrapping round', async () => {
    const chosen: string[] = [];
    const { container } = render(TabList, {
      tabs: [
        { id: 'a', label: 'A' },
        { id: 'b', label: 'B' },
        { id: 'c', label: 'C' },
      ],
      value: 'a',
      onchange: (id: string) => chosen.push(id),
    });
    const strip = container.querySelector('[role="tablist"]') as HTMLElement;
    await fireEvent.keyDown(strip, { key: 'ArrowLeft' });
    await fireEvent.keyDown(strip, { key: 'ArrowRight' });
    await fireEvent.keyDown(strip, { key: 'End' });
    expect(chosen).toEqual(['c', 'b', 'c']);
    expect(
      [...container.querySelectorAll('[role="tab"]')].map((t) => t.getAttribute('tabindex')),
    ).toEqual(['0', '-1', '-1']);
  });
});

describe('Menu', () => {
  it('moves focus over enabled entries, wrapping, and closes before running a choice', async () => {
    const order: string[] = [];
    const anchor = document.createElement('button');
    document.body.append(anchor);
    anchor.focus();
    const { getByText } = render(Menu, {
      props: {
        anchor,
        onclose: () => order.push('close'),
        items: [
          { label: 'One', onselect: () => order.push('one') },
          { separator: true },
          { label: 'Two', disabled: true },
          { label: 'Three', onselect: () => order.push('three') },
        ],
      },
    });
    await tick();
    await tick();
    const one = getByText('One').closest('button') as HTMLButtonElement;
    const three = getByText('Three').closest('button') as HTMLButtonElement;
    expect(document.activeElement).toBe(one);
    await fireEvent.keyDown(one, { key: 'ArrowDown' });
    expect(document.activeElement).toBe(three);
    await fireEvent.keyDown(three, { key: 'ArrowDown' });
    expect(document.activeElement).toBe(one);
    await fireEvent.click(three);
    expect(order).toEqual(['close', 'three']);
    expect(document.activeElement).toBe(anchor);
    anchor.remove();
  });
});

describe('SearchField', () => {
  it('clears on Escape without letting the key reach the page, and passes other keys on', async () => {
    const keys: string[] = [];
    const outer: string[] = [];
    const { container } = render(SearchField, {
      value: 'abc',
      onkeydown: (e: KeyboardEvent) => keys.push(e.key),
    });
    const listener = (e: KeyboardEvent) => outer.push(e.key);
    container.addEventListener('keydown', listener);
    const input = container.querySelector('input') as HTMLInputElement;
    await fireEvent.keyDown(input, { key: 'Escape' });
    expect(input.value).toBe('');
    expect(outer).toEqual([]);
    await fireEvent.keyDown(input, { key: 'Escape' });
    await fireEvent.keyDown(input, { key: 'Enter' });
    expect(keys).toEqual(['Escape', 'Enter']);
    expect(outer).toEqual(['Escape', 'Enter']);
  });
});

describe('ConfirmDialog', () => {
  it('stays open with the failure text and is not dismissible while busy', async () => {
    let fail: (err: Error) => void = () => {};
    const onclose = vi.fn();
    const { getByText, container } = render(ConfirmDialog, {
      title: 'Delete message',
      confirmLabel: 'Delete',
      danger: true,
      onconfirm: () => new Promise((_, reject) => (fail = reject)),
      onclose,
    });
    const dialog = container.ownerDocument.querySelector('dialog') as HTMLDialogElement;
    expect(document.activeElement?.textContent?.trim()).toBe('Cancel');
    await fireEvent.click(getByText('Delete'));
    expect((getByText('Cancel').closest('button') as HTMLButtonElement).disabled).toBe(true);
    await fireEvent(dialog, new Event('cancel', { cancelable: true }));
    expect(onclose).not.toHaveBeenCalled();
    fail(new Error("Can't reach Corvamesh. Check your connection"));
    await tick();
    await tick();
    expect(getByText("Can't reach Corvamesh. Check your connection").getAttribute('role')).toBe(
      'alert',
    );
    expect(onclose).not.toHaveBeenCalled();
    await fireEvent(dialog, new Event('cancel', { cancelable: true }));
    expect(onclose).toHaveBeenCalledTimes(1);
  });
});

describe('modal dialogs', () => {
  it('close on Escape and on the backdrop, not on a click inside, and give the focus back when they go', () => {
    const opener = document.createElement('button');
    const dialog = document.createElement('dialog');
    const inside = document.createElement('button');
    dialog.append(inside);
    document.body.append(opener, dialog);
    opener.focus();
    const close = vi.fn();
    const { oncancel, onclick } = dismissHandlers(close);
    dialog.addEventListener('cancel', oncancel);
    dialog.addEventListener('click', onclick);
    const release = showModal(dialog);
    expect(dialog.open).toBe(true);
    inside.focus();

    inside.click();
    expect(close).not.toHaveBeenCalled();
    const escape = new Event('cancel', { cancelable: true });
    dialog.dispatchEvent(escape);
    expect(escape.defaultPrevented).toBe(true);
    dialog.click();
    expect(close).toHaveBeenCalledTimes(2);

    release();
    expect(dialog.open).toBe(false);
    expect(document.activeElement).toBe(opener);
    opener.remove();
    dialog.remove();
  });
});

describe('small helpers', () => {
  it('draws nothing for an unknown icon', () => {
    const { container } = render(Icon, { name: 'no-such-icon' });
    expect(container.querySelector('svg')?.childElementCount).toBe(0);
    expect(container.querySelector('svg')?.getAttribute('aria-hidden')).toBe('true');
  });

  it('fails with "Could not copy to the clipboard" when both ways fail', async () => {
    Object.defineProperty(navigator, 'clipboard', {
      value: { writeText: () => Promise.reject(new Error('denied')) },
      configurable: true,
    });
    (document as unknown as { execCommand: () => boolean }).execCommand = () => false;
    await expect(copyText('x')).rejects.toThrow('Could not copy to the clipboard');
    expect(document.querySelector('textarea')).toBeNull();
  });

  it('observes nothing for an element without a child', () => {
    const stop = observeSize(document.createElement('div'), () => {});
    expect(stop()).toBeUndefined();
  });
});
