// Shared set-up of the page's component tests, and the steps they take on
// the rendered page.
import { cleanup, fireEvent, screen, within } from '@testing-library/svelte';
import { afterEach, beforeEach, expect } from 'vitest';
import { FakeBridge, settle, type FakeCall } from '../bridge/fake';
import { useTransport } from '../bridge/runtime';
import { storeKey } from '../shell/storeContext';
import { AppStore } from '../store/appStore.svelte';
import { profile } from '../store/fixtures';

export function testStore(): { fake: FakeBridge; store: AppStore; context: Map<unknown, unknown> } {
  const fake = new FakeBridge();
  useTransport(fake);
  localStorage.clear();
  const store = new AppStore({ hasFocus: () => true });
  store.session.profile = profile;
  return { fake, store, context: new Map([[storeKey, store]]) };
}

export type TestStore = ReturnType<typeof testStore>;

/**
 * The set-up of a test file whose cases render over a store: a fresh store
 * before each case, handed to `ready`, and after it the rendered components
 * and the store's timers and subscriptions are taken down.
 */
export function useTestStore<T extends TestStore>(
  ready: (made: T) => void,
  make: () => T = testStore as () => T,
): void {
  let made: T;
  beforeEach(() => {
    made = make();
    ready(made);
  });
  afterEach(() => {
    cleanup();
    made.store.stop();
  });
}

/** The button of the page named `name`. */
export function button(name: string | RegExp): HTMLButtonElement {
  return screen.getByRole('button', { name }) as HTMLButtonElement;
}

/**
 * Presses `target`, hands the call of `op` that the press makes to `answer`
 * and lets the page take the answer in.
 */
export async function pressAndAnswer(
  fake: FakeBridge,
  target: HTMLElement,
  op: string,
  answer: (call: FakeCall) => void,
): Promise<void> {
  await fake.step(fireEvent.click(target), op, answer);
  await settle();
}

/** An open dialog that asks before a change, and the steps on it. */
export interface Confirmation {
  element: HTMLElement;
  /** The button that confirms the change. */
  confirm(): HTMLButtonElement;
  /** Presses the confirming button and hands the call it makes to `answer`. */
  press(answer: (call: FakeCall) => void): Promise<void>;
  /** The text of the dialog's alert. */
  alert(): string | null;
}

/**
 * The open dialog, checked to say `text`, whose button `confirm` makes a
 * call of `op`.
 */
export function confirmation(
  fake: FakeBridge,
  text: string,
  confirm: string,
  op: string,
): Confirmation {
  const element = screen.getByRole('dialog');
  expect(within(element).getByText(text)).toBeTruthy();
  const confirmButton = () =>
    within(element).getByRole('button', { name: confirm }) as HTMLButtonElement;
  return {
    element,
    confirm: confirmButton,
    press: (answer) => pressAndAnswer(fake, confirmButton(), op, answer),
    alert: () => within(element).getByRole('alert').textContent,
  };
}

/**
 * Fails the oldest unanswered call of `op` with `text` and checks that the
 * page (or `scope` in it) shows the text in its alert.
 */
export async function failShown(
  fake: FakeBridge,
  op: string,
  text: string,
  scope: HTMLElement = document.body,
): Promise<void> {
  fake.next(op).reject(text);
  await settle();
  expect(within(scope).getByRole('alert').textContent).toContain(text);
}
