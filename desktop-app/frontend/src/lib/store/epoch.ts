/**
 * The counter that ties every answer to the session that asked for it. The
 * page's stores share one: a sign-in, a sign-out, an expiry or an account
 * switch moves it on, and every continuation after a wait compares the
 * number it started with before it touches what is shown, so an answer for
 * an old session or account is dropped.
 */
export class SessionEpoch {
  #value = 0;

  /** The number of the session now on screen. */
  get value(): number {
    return this.#value;
  }

  /** Starts a new session and returns its number. */
  next(): number {
    return ++this.#value;
  }

  /** Whether work begun at `epoch` still belongs to the session on screen. */
  holds(epoch: number): boolean {
    return epoch === this.#value;
  }
}
