// Vitest's global set-up. The modules under test import the compiled message files, which a fresh
// clone does not have: the package's own script compiles them here, before any test loads.
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

export default function compileMessages() {
  const web = fileURLToPath(new URL('.', import.meta.url));
  execFileSync('npm', ['run', '--silent', 'i18n'], { cwd: web, stdio: 'inherit' });
}
