/** Counts a document's changes; reading `value` inside an effect re-runs it on the next change. */
export class ChangeCounter {
  #value = $state(0);

  get value(): number {
    return this.#value;
  }

  bump(): void {
    this.#value += 1;
  }
}
