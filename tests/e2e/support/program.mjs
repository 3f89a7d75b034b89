// Where the harness put the programs under test.
import path from 'node:path';

export function binary(name) {
  const dir = process.env.VELMORA_BUILD_DIR;
  if (!dir) throw new Error('VELMORA_BUILD_DIR is not set; run the tests through tests/e2e/run.sh');
  return path.resolve(dir, name);
}
