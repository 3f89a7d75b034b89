// What the page benchmarks share: the rounds to run, the clock, the median and how figures print.
import { performance } from 'node:perf_hooks';

/** BENCH_ROUNDS, or `fallback`; at least 2, as the first round is a warm-up. Ends the run if not. */
export function benchRounds(fallback) {
  const rounds = Number(process.env.BENCH_ROUNDS ?? fallback);
  if (!Number.isInteger(rounds) || rounds < 2) {
    console.error('BENCH_ROUNDS must be an integer of at least 2 (the first round is a warm-up)');
    process.exit(2);
  }
  return rounds;
}

export const now = () => performance.timeOrigin + performance.now();

export function median(values) {
  const sorted = values.toSorted((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

export const fixed = (value, digits = 1) => value.toFixed(digits);
