import { fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import { describe, expect, it, vi } from 'vitest';
import { settle, type FakeBridge } from '../bridge/fake';
import { button, useTestStore } from '../messages/testing';
import PollDialog from './PollDialog.svelte';

let fake: FakeBridge;
let context: Map<unknown, unknown>;

useTestStore((made) => ({ fake, context } = made));

function mount() {
  const props = { chatId: 'c1', oncreated: vi.fn(), onclose: vi.fn() };
  const view = render(PollDialog, { props, context });
  return { ...view, props };
}

async function fill(question: string, options: string[]) {
  await fireEvent.input(screen.getByRole('textbox', { name: 'Question' }), {
    target: { value: question },
  });
  for (let i = 2; i < options.length; i++)
    await fireEvent.click(screen.getByRole('button', { name: 'Add option' }));
  for (const [i, text] of options.entries()) {
    await fireEvent.input(screen.getByRole('textbox', { name: `Option ${i + 1}` }), {
      target: { value: text },
    });
  }
}

const submit = () => fireEvent.click(screen.getByRole('button', { name: 'Create poll' }));
const alertText = () => screen.queryByRole('alert')?.textContent?.trim() ?? '';

describe('PollDialog', () => {
  it('creates the poll with the trimmed non-empty options, the switches and the duration', async () => {
    const { props } = mount();
    await fill(' Lunch? ', ['a', ' ', 'b']);
    await fireEvent.click(screen.getByRole('switch', { name: 'Allow multiple answers' }));
    await fireEvent.click(screen.getByRole('switch', { name: /Show results before voting/ }));
    const closes = screen.getByRole('combobox', { name: 'Closes after' }) as HTMLSelectElement;
    expect(closes.selectedOptions[0].textContent).toBe('1 day');
    closes.options[5].selected = true;
    await fireEvent.change(closes);
    expect(screen.getByText('Multiple answers · Named votes · Results after voting')).toBeTruthy();
    await submit();
    const call = fake.next('CreateDesktopPoll');
    expect(call.args).toEqual(['c1', ' Lunch? ', ['a', 'b'], true, false, false, 168]);
    expect(screen.getByRole('button', { name: 'Creating…' })).toBeTruthy();
    call.resolve({ id: '5' });
    await settle();
    expect(props.oncreated).toHaveBeenCalledTimes(1);
    expect(props.onclose).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['one non-empty option', 'Q', ['a', ' ']],
    ['a blank question', '   ', ['a', 'b']],
    ['an option over 100 code units', 'Q', ['😀'.repeat(50) + '!', 'b']],
  ])('refuses %s with the form error and calls nothing', async (_name, question, options) => {
    mount();
    await fill(question, options);
    await submit();
    expect(alertText()).toBe('Enter a question and 2–10 options (up to 100 characters each)');
    expect(fake.of('CreateDesktopPoll')).toHaveLength(0);
  });

  it('limits the fields as the page counts text and offers two to ten options', async () => {
    mount();
    expect(screen.getByRole('textbox', { name: 'Question' }).getAttribute('maxlength')).toBe('300');
    expect(screen.getByRole('textbox', { name: 'Option 1' }).getAttribute('maxlength')).toBe('100');
    expect(screen.queryByRole('button', { name: /Remove option/ })).toBeNull();
    for (let i = 0; i < 8; i++)
      await fireEvent.click(screen.getByRole('button', { name: 'Add option' }));
    expect(screen.getAllByRole('textbox', { name: /Option/ })).toHaveLength(10);
    expect(screen.queryByRole('button', { name: 'Add option' })).toBeNull();
    await fireEvent.click(screen.getByRole('button', { name: 'Remove option 3' }));
    expect(screen.getAllByRole('textbox', { name: /Option/ })).toHaveLength(9);
    expect(
      [
        ...(screen.getByRole('combobox', { name: 'Closes after' }) as HTMLSelectElement).options,
      ].map((o) => o.textContent),
    ).toEqual(['1 hour', '6 hours', '12 hours', '1 day', '3 days', '1 week']);
  });

  it('locks the form after a failure and offers only a discard', async () => {
    const { props } = mount();
    await fill('Q', ['a', 'b']);
    await submit();
    fake.next('CreateDesktopPoll').reject('Request timed out');
    await settle();
    await tick();
    expect(alertText()).toBe(
      'Request timed out. Check the conversation before retrying; creation may have succeeded.',
    );
    expect((screen.getByRole('textbox', { name: 'Question' }) as HTMLInputElement).disabled).toBe(
      true,
    );
    expect((screen.getByRole('textbox', { name: 'Option 1' }) as HTMLInputElement).disabled).toBe(
      true,
    );
    expect(button('Create poll').disabled).toBe(true);
    expect(screen.queryByRole('button', { name: 'Cancel' })).toBeNull();
    await fireEvent.submit(screen.getByRole('form', { name: 'Create poll' }));
    expect(fake.of('CreateDesktopPoll')).toHaveLength(1);
    await fireEvent.click(screen.getByRole('button', { name: 'Discard pending poll' }));
    expect(props.onclose).toHaveBeenCalledTimes(1);
    expect(props.oncreated).not.toHaveBeenCalled();
  });

  it('cannot be dismissed while creating, and ignores an answer after it closed', async () => {
    const { props, unmount } = mount();
    await fill('Q', ['a', 'b']);
    await submit();
    expect(button('Cancel').disabled).toBe(true);
    expect(button('Close').disabled).toBe(true);
    unmount();
    fake.next('CreateDesktopPoll').resolve({ id: '5' });
    await settle();
    expect(props.oncreated).not.toHaveBeenCalled();
  });
});
