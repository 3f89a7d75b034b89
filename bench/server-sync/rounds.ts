import { performance } from 'node:perf_hooks';

/** One turn of one side: it sets up what it needs, then gives the milliseconds of what it timed. */
export type Side = () => Promise<number>;

export async function elapsedMs(work: () => unknown): Promise<number> {
  const start = performance.now();
  await work();
  return performance.now() - start;
}

/**
 * Runs both sides once per round, taking turns at going first so that the machine's load falls
 * on both alike. The first round is a warm-up; gives the medians of the others.
 */
export async function medians(rounds: number, a: Side, b: Side): Promise<[number, number]> {
  const sides = [a, b] as const;
  const samples: [number[], number[]] = [[], []];
  for (let round = 0; round < rounds; round++) {
    for (const i of round % 2 === 0 ? [0, 1] : [1, 0]) {
      const ms = await sides[i]!();
      if (round > 0) samples[i]!.push(ms);
    }
  }
  return [median(samples[0]), median(samples[1])];
}

function median(values: readonly number[]): number {
  const sorted = [...values].sort((x, y) => x - y);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid]! : (sorted[mid - 1]! + sorted[mid]!) / 2;
}
