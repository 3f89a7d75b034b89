// Polls a condition until it holds; the deadline only guards against a hang.
import { setTimeout as sleep } from 'node:timers/promises';

export async function waitFor(condition, { what, timeoutMs = 20000, intervalMs }) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(intervalMs);
  }
}
