import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { brotliDecompressSync } from 'node:zlib';
import { compareBytes, compareIgnoringCase, inlineScripts, scriptHash } from './embed-assets-lib.mjs';

const repo = dirname(dirname(fileURLToPath(import.meta.url)));
const cli = join(repo, 'tools', 'embed-assets.mjs');
const scratch = mkdtempSync(join(tmpdir(), 'embed-assets-'));
after(() => rmSync(scratch, { recursive: true, force: true }));

describe('scriptHash', () => {
  // Expected values from: printf '<text>' | openssl dgst -sha256 -binary | base64
  const cases = [
    ['alert(1)', 'bhHHL3z2vDgxUt0W3dWQOrprscmda2Y5pLsLg4GF+pI='],
    ['a\nb', 'fhj3NzEbLcOy8mndeDlrA1HxT7Zu+oefdoyyMYGIPHg='],
    ['a\r\nb', 'fhj3NzEbLcOy8mndeDlrA1HxT7Zu+oefdoyyMYGIPHg='],
    ['a\rb', 'r5CBZy3V7zJHowwttbDa/Mm8+YGiau+zxV0hDUP8wU4='],
    ['a\r\n\r\nb\r', '9V0mj5I2d0QI5hwkCFezE/1YBy6W23p3IKHid6yqDbU='],
  ];
  for (const [text, digest] of cases) {
    test(JSON.stringify(text), () => {
      assert.equal(scriptHash(Buffer.from(text)), `'sha256-${digest}'`);
    });
  }
});

describe('inlineScripts', () => {
  const cases = [
    ['keeps document order', '<script>one()</script><p></p><script type="module">two()</script>', ['one()', 'two()']],
    [
      'skips scripts loaded by src',
      '<script src="/a.js"></script><script>b()</script><script type=module src=/c.js></script>',
      ['b()'],
    ],
    [
      'skips data blocks',
      '<script type="application/json">{}</script><script type="importmap">{}</script>' +
        "<script type='text/javascript'>x()</script>",
      ['x()'],
    ],
    ['keeps the text exactly', '<SCRIPT data-src="x">\r\n  a();\r\n</SCRIPT >', ['\r\n  a();\r\n']],
    ['keeps an empty script', '<script></script>', ['']],
    ['keeps non-ASCII bytes', '<script>"é"</script>', ['"é"']],
  ];
  for (const [name, html, expected] of cases) {
    test(name, () => {
      assert.deepEqual(inlineScripts(Buffer.from(html)).map((b) => b.toString('utf8')), expected);
    });
  }
});

describe('ordering', () => {
  test('script files ignore case, ties fall back to byte order', () => {
    const keys = ['/assets/c.js', '/assets/b.js', '/assets/B.js', '/assets/a.js'];
    const expected = ['/assets/a.js', '/assets/B.js', '/assets/b.js', '/assets/c.js'];
    assert.deepEqual(keys.sort(compareIgnoringCase), expected);
  });

  test('files follow UTF-8 byte order, not UTF-16 code units', () => {
    // U+1F600 is F0 9F 98 80 in UTF-8 but starts with the surrogate D83D in UTF-16.
    const keys = ['/😀', '/｡', '/a', '/Z'];
    assert.deepEqual(keys.sort(compareBytes), ['/Z', '/a', '/｡', '/😀']);
  });
});

function writeTree(root, files) {
  for (const [name, content] of Object.entries(files)) {
    mkdirSync(dirname(join(root, name)), { recursive: true });
    writeFileSync(join(root, name), content);
  }
}

function embed(dist, out) {
  return spawnSync(process.execPath, [cli, dist, out, 'test_blob'], { encoding: 'utf8' });
}

// Links the generated files into a program that prints the table back, so the test sees what
// the native side would: keys through the C++ escaping, and file bytes through the offsets.
const dumpProgram = `
#include "embedded_assets.hpp"
#include <cstdio>
#include <string>
static void line(std::string_view kind, std::string_view a, std::string_view b = {}) {
    std::printf("%.*s\\t%.*s\\t%.*s\\n", int(kind.size()), kind.data(), int(a.size()), a.data(),
                int(b.size()), b.data());
}
int main() {
    const fw::AssetTable& t = embedded_assets();
    for (const auto& f : t.files) {
        std::string hex;
        for (std::size_t i = 0; i < f.size; ++i) {
            char byte[3];
            std::snprintf(byte, sizeof byte, "%02x", t.blob[f.offset + i]);
            hex += byte;
        }
        line("file", f.key, hex);
    }
    for (auto h : t.script_hashes) line("script", h);
    for (const auto& p : t.page_hashes) {
        std::string hashes;
        for (auto h : p.hashes) hashes.append(hashes.empty() ? "" : " ").append(h);
        line("page", p.key, hashes);
    }
}
`;

// Rows of the dumped table, by kind: file → [key, hex of compressed bytes], script → [hash],
// page → [key, its hashes joined by spaces].
function compileAndDump(out) {
  writeFileSync(join(out, 'main.cpp'), dumpProgram);
  const program = join(out, 'dump');
  execFileSync('g++', ['-std=c++20', '-Wall', '-Wextra', '-Werror', `-I${repo}`, `-I${join(repo, 'src')}`,
    join(out, 'main.cpp'), join(out, 'assets_index.cpp'), join(out, 'assets.S'), '-o', program]);
  const rows = { file: [], script: [], page: [] };
  for (const text of execFileSync(program, { encoding: 'utf8' }).split('\n').filter(Boolean)) {
    const [kind, a, b] = text.split('\t');
    rows[kind].push(kind === 'script' ? a : [a, b]);
  }
  return rows;
}

describe('embed-assets CLI', () => {
  const files = {
    'index.html':
      '<!doctype html>\r\n<script>\r\nboot();\r\n</script>\r\n' +
      '<script type="module" src="/assets/a.js"></script>\r\n<script>late()</script>',
    'assets/a.js': 'export const a = 1;\r\n',
    'assets/B.mjs': 'export const b = 2;\n',
    'assets/c.js': '',
    'assets/style.css': 'body{}',
    'sub/plain.html': '<p>no scripts</p>',
    'we"ird\\name ??= é1f.txt': Buffer.from([0, 1, 2, 255]),
  };

  test('builds a table that compiles and reads back every file', () => {
    const dist = join(scratch, 'dist');
    const out = join(scratch, 'out');
    writeTree(dist, files);
    assert.equal(embed(dist, out).status, 0);
    const rows = compileAndDump(out);

    assert.deepEqual(rows.file.map(([key]) => key), [
      '/assets/B.mjs', '/assets/a.js', '/assets/c.js', '/assets/style.css', '/index.html', '/sub/plain.html',
      '/we"ird\\name ??= é1f.txt',
    ]);
    for (const [key, hex] of rows.file) {
      assert.deepEqual(brotliDecompressSync(Buffer.from(hex, 'hex')), Buffer.from(files[key.slice(1)]), key);
    }
    assert.deepEqual(rows.script, [
      scriptHash(Buffer.from('export const a = 1;\n')),
      scriptHash(Buffer.from(files['assets/B.mjs'])),
      scriptHash(Buffer.from('')),
    ]);
    const pageHashes = [scriptHash(Buffer.from('\nboot();\n')), scriptHash(Buffer.from('late()'))];
    assert.deepEqual(rows.page, [['/index.html', pageHashes.join(' ')]]);
  });

  test('compiles a table without scripts', () => {
    const dist = join(scratch, 'bare');
    const out = join(scratch, 'bare-out');
    writeTree(dist, { 'index.html': '<p>hi</p>' });
    assert.equal(embed(dist, out).status, 0);
    const rows = compileAndDump(out);
    assert.deepEqual(rows.file.map(([key]) => key), ['/index.html']);
    assert.deepEqual([rows.script, rows.page], [[], []]);
  });

  test('rewrites only the outputs whose content changed', () => {
    const dist = join(scratch, 'steady');
    const out = join(scratch, 'steady-out');
    writeTree(dist, { 'index.html': '<p>one</p>' });
    assert.equal(embed(dist, out).status, 0);
    const outputs = ['assets.bin', 'assets.S', 'assets_index.cpp'].map((name) => join(out, name));
    const past = new Date('2001-01-01T00:00:00Z');
    for (const path of outputs) utimesSync(path, past, past);

    assert.equal(embed(dist, out).status, 0);
    assert.deepEqual(outputs.map((path) => statSync(path).mtime), [past, past, past]);

    writeTree(dist, { 'index.html': '<p>a longer page, so its compressed size changes too</p>' });
    assert.equal(embed(dist, out).status, 0);
    const changed = outputs.map((path) => statSync(path).mtime.getTime() !== past.getTime());
    assert.deepEqual(changed, [true, false, true]);
  });

  test('fails clearly without index.html', () => {
    const dist = join(scratch, 'empty');
    mkdirSync(dist);
    const result = embed(dist, join(scratch, 'empty-out'));
    assert.equal(result.status, 1);
    assert.match(result.stderr, /index\.html is missing/);
  });
});
