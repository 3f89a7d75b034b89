/**
 * The change counter without reactivity, for tests that start many pages and never render: a
 * fresh page would otherwise evaluate the UI framework's runtime anew each time.
 */
export class ChangeCounter {
  value = 0;

  bump(): void {
    this.value += 1;
  }
}
