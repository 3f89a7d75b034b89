// What a process holds in memory, from /proc.
import { readFile, writeFile } from 'node:fs/promises';

/** A size field of /proc/PID/status (VmRSS, VmHWM, …) in KiB; 0 when the field is missing. */
export async function statusKb(pid, field) {
  const status = await readFile(`/proc/${pid}/status`, 'utf8');
  return Number(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(status)?.[1] ?? 0);
}

/**
 * Sets each process's peak (VmHWM) back to its current size by writing 5 to clear_refs, which
 * takes root; gives whether every reset was allowed.
 */
export async function resetPeaks(pids) {
  let reset = true;
  for (const pid of pids) {
    try {
      await writeFile(`/proc/${pid}/clear_refs`, '5');
    } catch {
      reset = false;
    }
  }
  return reset;
}
