// The line under the composer that says who is typing.

export interface Typist {
  name: string;
  /** A bot's own words about what it is doing; empty for people. */
  status: string;
}

/**
 * One piece of the typing line: a name or a bot's status, which others
 * choose and which is drawn isolated from the rest (`chosen`), or the line's
 * own words around them.
 */
export interface TypingPart {
  text: string;
  chosen: boolean;
}

const chosen = (text: string): TypingPart => ({ text, chosen: true });
const words = (text: string): TypingPart => ({ text, chosen: false });

/** The pieces of the typing line for these typists; none when nobody types. */
export function typingParts(typists: readonly Typist[]): TypingPart[] {
  if (typists.length === 0) return [];
  if (typists.length === 1) {
    const [one] = typists;
    return one.status
      ? [chosen(one.name), words(' · '), chosen(one.status)]
      : [chosen(one.name), words(' is typing…')];
  }
  if (typists.length === 2) {
    return [
      chosen(typists[0].name),
      words(' and '),
      chosen(typists[1].name),
      words(' are typing…'),
    ];
  }
  return [words('Several people are typing…')];
}

/** What the typing line reads for these typists; empty when nobody types. */
export function typingText(typists: readonly Typist[]): string {
  return typingParts(typists)
    .map((part) => part.text)
    .join('');
}
