// Serves the built web app the way the desktop program does: the same look-up with its
// fallbacks to index.html, and on pages the same content policy with the script hashes added,
// so browser tests run the app under the policy it meets in the program.
import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';
import { extname } from 'node:path';
import {
  compareIgnoringCase,
  inlineScripts,
  isPageKey,
  isScriptKey,
  listFiles,
  scriptHash,
} from '../../tools/embed-assets-lib.mjs';

// The configured policy of src/context.cpp, to which the program adds the script hashes.
const POLICY = [
  "default-src 'self'",
  "script-src 'self' 'wasm-unsafe-eval' blob:",
  "worker-src 'self' blob:",
  "style-src 'self' 'unsafe-inline'",
  "img-src 'self' data: blob:",
  "font-src 'self' data:",
  "connect-src 'self' ipc: ipc://localhost ws: wss: http: https:",
  "object-src 'none'",
  "frame-ancestors 'none'",
  "base-uri 'self'",
];

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.webmanifest': 'application/manifest+json',
};

function pagePolicy(everyPage, thisPage) {
  return POLICY.map((directive) =>
    directive.startsWith('script-src ') ? [directive, ...everyPage, ...thisPage].join(' ') : directive,
  ).join('; ');
}

function loadAssets(dist) {
  const files = new Map();
  for (const { key, path } of listFiles(dist)) files.set(key, readFileSync(path));
  const scriptHashes = [...files.keys()]
    .filter(isScriptKey)
    .sort(compareIgnoringCase)
    .map((key) => scriptHash(files.get(key)));
  return { files, scriptHashes };
}

// The program's look-up: one trailing "/" dropped, percent-decoded, then the key itself, with
// ".html", with "/index.html", and finally "/index.html".
function lookUp(files, pathname) {
  let path = pathname.endsWith('/') ? pathname.slice(0, -1) : pathname;
  try {
    path = decodeURIComponent(path);
  } catch {
    // Left as it came; it then finds no file and falls back to the page.
  }
  const key = path === '' ? '/index.html' : path;
  return [key, `${key}.html`, `${key}/index.html`, '/index.html'].find((candidate) => files.has(candidate));
}

/**
 * The request handler that answers every request with a file of `dist` (read once, here).
 * @param {string} dist the built web app
 * @returns {(request: import('node:http').IncomingMessage, response: import('node:http').ServerResponse) => void}
 */
export function assetHandler(dist) {
  const { files, scriptHashes } = loadAssets(dist);
  return (request, response) => {
    const key = lookUp(files, new URL(request.url, 'http://127.0.0.1').pathname);
    if (key === undefined) {
      // Only when dist has no index.html to fall back to.
      response.writeHead(404).end();
      return;
    }
    const body = files.get(key);
    const headers = { 'Content-Type': TYPES[extname(key)] ?? 'application/octet-stream' };
    if (isPageKey(key)) headers['Content-Security-Policy'] = pagePolicy(scriptHashes, inlineScripts(body).map(scriptHash));
    response.writeHead(200, headers);
    response.end(body);
  };
}

/** Starts the server on a free loopback port; gives its address and a close function. */
export async function startStaticServer(dist) {
  const server = createServer(assetHandler(dist));
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
