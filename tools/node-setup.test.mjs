// Which Node.js the set-up gives the web build, with stand-in `node` programs first on PATH, and
// the download of a current one from the npm registry into a folder of the project.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, readdirSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

const repo = dirname(dirname(fileURLToPath(import.meta.url)));
const script = join(repo, 'tools', 'node-setup.sh');
const scratch = mkdtempSync(join(tmpdir(), 'node-setup-'));
after(() => rmSync(scratch, { recursive: true, force: true }));

let folders = 0;
function folder() {
  const path = join(scratch, String((folders += 1)));
  mkdirSync(path, { recursive: true });
  return path;
}

// A `node` that reports `version` and otherwise runs as this test's own Node.js, so that npm
// works through it like through an old system Node.js; `version` null: a broken one.
function standIn(dir, version) {
  mkdirSync(dir, { recursive: true });
  const path = join(dir, 'node');
  const answer = version === null ? 'exit 1' : `echo ${version}; exit 0`;
  writeFileSync(path, `#!/bin/sh\nif [ "$1" = --version ]; then ${answer}; fi\nexec "${process.execPath}" "$@"\n`);
  chmodSync(path, 0o755);
  return dir;
}

// A PATH with the commands the choice needs and no Node.js at all.
const bare = folder();
symlinkSync('/usr/bin/dirname', join(bare, 'dirname'));

function setup(command, { path, tools, env = {} }) {
  const result = spawnSync('/bin/bash', [script, command], {
    env: { ...process.env, ...env, PATH: path, NODE_TOOLS_DIR: tools },
    encoding: 'utf8',
    timeout: 300_000,
  });
  return { status: result.status, stdout: result.stdout.trim(), stderr: result.stderr };
}

function choice({ system, bundled }) {
  const tools = join(folder(), 'node');
  if (bundled !== undefined) standIn(join(tools, 'bin'), bundled);
  const path = system === undefined ? bare : `${standIn(folder(), system)}:${bare}`;
  const { status, stdout, stderr } = setup('choose', { path, tools });
  assert.equal(status, 0, stderr);
  return stdout;
}

describe('the Node.js for the build', () => {
  const cases = [
    { system: 'v18.19.0', choice: 'download' }, // Debian 12's
    { system: 'v20.18.3', choice: 'download' },
    { system: 'v20.19.0', choice: 'system' },
    { system: 'v21.7.3', choice: 'download' },
    { system: 'v22.12.0', choice: 'download' },
    { system: 'v22.13.0', choice: 'system' },
    { system: 'v24.0.0', choice: 'system' },
    { system: 'v100.1.0', choice: 'system' },
    { system: null, choice: 'download' },
    { system: undefined, choice: 'download' },
    { system: 'v18.19.0', bundled: 'v22.24.0', choice: 'bundled' },
    { system: 'v20.19.0', bundled: 'v18.0.0', choice: 'system' },
    { system: 'v18.19.0', bundled: null, choice: 'download' },
  ];
  for (const { system, bundled, choice: expected } of cases) {
    const name = `system ${system === undefined ? 'none' : (system ?? 'broken')}` +
      (bundled === undefined ? '' : `, bundled ${bundled ?? 'broken'}`);
    test(`${name}: ${expected}`, () => {
      assert.equal(choice({ system, bundled }), expected);
    });
  }

  test('an install that fails leaves nothing behind', () => {
    const tools = join(folder(), 'node');
    const path = `${standIn(folder(), 'v18.19.0')}:${process.env.PATH}`;
    // Nothing listens on loopback port 9, and the cache holds nothing of that registry.
    const env = { npm_config_registry: 'http://127.0.0.1:9/', npm_config_fetch_retries: '0' };
    const { status, stderr } = setup('install', { path, tools, env });
    assert.equal(status, 1);
    assert.match(stderr, /could not install Node\.js/);
    assert.deepEqual(readdirSync(dirname(tools)), []);
  });
});

const online = spawnSync('npm', ['ping'], { timeout: 20_000 }).status === 0;

test('a system Node.js 18 gets a current one from the npm registry, beside it', { skip: !online && 'the npm registry is out of reach', timeout: 300_000 }, () => {
  const tools = join(folder(), 'node');
  const system = standIn(folder(), 'v18.19.0');
  const path = `${system}:${process.env.PATH}`;
  assert.equal(setup('choose', { path, tools }).stdout, 'download');

  const installed = setup('install', { path, tools });
  assert.equal(installed.status, 0, installed.stderr);
  assert.deepEqual(readdirSync(dirname(tools)), ['node']);
  assert.equal(setup('choose', { path, tools }).stdout, 'bundled');
  // The bundled npm works with the bundled Node.js first on PATH, as the Makefile puts it.
  const npm = spawnSync('npm', ['--version'], {
    env: { ...process.env, PATH: `${join(tools, 'bin')}:${path}` },
    encoding: 'utf8',
  });
  assert.equal(npm.status, 0, npm.stderr);

  // Once there, it is kept.
  const again = setup('install', { path, tools });
  assert.deepEqual({ status: again.status, stdout: again.stdout }, { status: 0, stdout: '' });
});
