// The line under the composer that says who is typing.

export interface Typist {
  name: string;
  /** A bot's own words about what it is doing; empty for people. */
  status: string;
}

/** What the typing line reads for these typists; empty when nobody types. */
export function typingText(typists: readonly Typist[]): string {
  if (typists.length === 0) return '';
  if (typists.length === 1) {
    const [one] = typists;
    return one.status ? `${one.name} · ${one.status}` : `${one.name} is typing…`;
  }
  if (typists.length === 2) return `${typists[0].name} and ${typists[1].name} are typing…`;
  return 'Several people are typing…';
}
