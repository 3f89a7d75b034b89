export type Politeness = 'polite' | 'assertive';

export interface Announcement {
  readonly id: number;
  readonly text: string;
}

// Each announcement gets a fresh id: the live region renders it as a new node, so a text
// announced twice in a row is read out twice.
class Announcer {
  polite = $state.raw<Announcement | null>(null);
  assertive = $state.raw<Announcement | null>(null);
  #nextId = 1;

  say(text: string, politeness: Politeness): void {
    const announcement = { id: this.#nextId++, text };
    if (politeness === 'assertive') this.assertive = announcement;
    else this.polite = announcement;
  }
}

export const announcer = new Announcer();

/** Reads the text to screen-reader users: politely after what they hear now, or assertively at once. */
export function announce(text: string, politeness: Politeness = 'polite'): void {
  announcer.say(text, politeness);
}
