// Packs the built web app into the executable: node tools/embed-assets.mjs <dist-dir> <out-dir> <symbol>
// Writes assets.bin (Brotli-compressed files, concatenated), assets.S (embeds it under <symbol>)
// and assets_index.cpp (the table the native side serves from).
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';
import {
  assemblySource,
  compareIgnoringCase,
  indexSource,
  inlineScripts,
  isPageKey,
  isScriptKey,
  isSymbol,
  listFiles,
  scriptHash,
} from './embed-assets-lib.mjs';

function fail(message) {
  console.error(`embed-assets: ${message}`);
  process.exit(1);
}

// Unchanged outputs keep their timestamps, so the native build does not recompile them.
function writeIfChanged(path, data) {
  const bytes = Buffer.from(data);
  if (existsSync(path) && readFileSync(path).equals(bytes)) return;
  writeFileSync(path, bytes);
}

function compress(bytes) {
  return brotliCompressSync(bytes, {
    params: {
      [constants.BROTLI_PARAM_QUALITY]: constants.BROTLI_MAX_QUALITY,
      [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length,
    },
  });
}

const [distArg, outArg, symbol] = process.argv.slice(2);
if (!distArg || !outArg || !symbol) fail('usage: embed-assets.mjs <dist-dir> <out-dir> <symbol>');
if (!isSymbol(symbol)) fail(`"${symbol}" is not a valid C symbol name`);

const dist = resolve(distArg);
const out = resolve(outArg);
if (!existsSync(join(dist, 'index.html'))) {
  fail(`${join(dist, 'index.html')} is missing; build the web app first (npm run build in web/)`);
}

const blobs = [];
const files = [];
const scripts = [];
const pages = [];
let offset = 0;
for (const { key, path } of listFiles(dist)) {
  const bytes = readFileSync(path);
  const compressed = compress(bytes);
  blobs.push(compressed);
  files.push({ key, offset, size: compressed.length });
  offset += compressed.length;
  if (isScriptKey(key)) scripts.push({ key, hash: scriptHash(bytes) });
  if (isPageKey(key)) {
    const hashes = inlineScripts(bytes).map(scriptHash);
    if (hashes.length > 0) pages.push({ key, hashes });
  }
}
scripts.sort((a, b) => compareIgnoringCase(a.key, b.key));

mkdirSync(out, { recursive: true });
const blobPath = join(out, 'assets.bin');
writeIfChanged(blobPath, Buffer.concat(blobs));
writeIfChanged(join(out, 'assets.S'), assemblySource(symbol, blobPath));
writeIfChanged(
  join(out, 'assets_index.cpp'),
  indexSource(symbol, files, scripts.map((s) => s.hash), pages),
);
