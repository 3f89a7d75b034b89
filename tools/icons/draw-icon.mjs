// Draws the Velmora application icon and writes every icon file the
// platforms need into src/icons/. Run by hand after changing the drawing:
//   node tools/icons/draw-icon.mjs
// The outputs are committed; the build only consumes them.
import fs from 'node:fs';
import zlib from 'node:zlib';

const OUT_DIR = new URL('../../src/icons/', import.meta.url);

// Subsamples per pixel edge: 8 x 8 keeps edges smooth even at 16 px.
const SUPERSAMPLE = 8;

const TOP = [0x63, 0x66, 0xf1];
const BOTTOM = [0x43, 0x38, 0xca];
const PAGE_LEFT = [0xff, 0xff, 0xff];
const PAGE_RIGHT = [0xe8, 0xec, 0xff];
const CHECK = [0x43, 0x38, 0xca];

// All geometry lives in the unit square, y pointing down.
function inRoundedSquare(x, y) {
  const lo = 0.04, hi = 0.96, r = 0.2;
  if (x < lo || x > hi || y < lo || y > hi) return false;
  const cx = Math.min(Math.max(x, lo + r), hi - r);
  const cy = Math.min(Math.max(y, lo + r), hi - r);
  return (x - cx) ** 2 + (y - cy) ** 2 <= r * r;
}

// Convex quadrilateral, corners clockwise on screen.
function inQuad(x, y, q) {
  for (let i = 0; i < 4; i++) {
    const [ax, ay] = q[i];
    const [bx, by] = q[(i + 1) % 4];
    if ((bx - ax) * (y - ay) - (by - ay) * (x - ax) < 0) return false;
  }
  return true;
}

// The open book's pages dip towards the spine, echoing a "V".
const LEFT_PAGE = [[0.17, 0.3], [0.48, 0.38], [0.48, 0.8], [0.17, 0.72]];
const RIGHT_PAGE = [[0.52, 0.38], [0.83, 0.3], [0.83, 0.72], [0.52, 0.8]];

function nearSegment(x, y, [ax, ay], [bx, by], halfWidth) {
  const dx = bx - ax, dy = by - ay;
  const t = Math.min(Math.max(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy), 0), 1);
  return (x - ax - t * dx) ** 2 + (y - ay - t * dy) ** 2 <= halfWidth * halfWidth;
}

const CHECK_POINTS = [[0.31, 0.55], [0.44, 0.67], [0.69, 0.42]];
const CHECK_HALF_WIDTH = 0.045;

// Colour of one sample point, or null where the icon is transparent.
function sample(x, y) {
  if (!inRoundedSquare(x, y)) return null;
  if (nearSegment(x, y, CHECK_POINTS[0], CHECK_POINTS[1], CHECK_HALF_WIDTH) ||
      nearSegment(x, y, CHECK_POINTS[1], CHECK_POINTS[2], CHECK_HALF_WIDTH)) return CHECK;
  if (inQuad(x, y, LEFT_PAGE)) return PAGE_LEFT;
  if (inQuad(x, y, RIGHT_PAGE)) return PAGE_RIGHT;
  return TOP.map((c, i) => c + (BOTTOM[i] - c) * y);
}

// Straight (non-premultiplied) 8-bit RGBA, rows from the top.
function render(size) {
  const rgba = Buffer.alloc(size * size * 4);
  const n = SUPERSAMPLE * SUPERSAMPLE;
  for (let py = 0; py < size; py++) {
    for (let px = 0; px < size; px++) {
      let r = 0, g = 0, b = 0, covered = 0;
      for (let sy = 0; sy < SUPERSAMPLE; sy++) {
        for (let sx = 0; sx < SUPERSAMPLE; sx++) {
          const c = sample((px + (sx + 0.5) / SUPERSAMPLE) / size,
                           (py + (sy + 0.5) / SUPERSAMPLE) / size);
          if (!c) continue;
          r += c[0]; g += c[1]; b += c[2]; covered++;
        }
      }
      const o = (py * size + px) * 4;
      if (covered === 0) continue;
      rgba[o] = Math.round(r / covered);
      rgba[o + 1] = Math.round(g / covered);
      rgba[o + 2] = Math.round(b / covered);
      rgba[o + 3] = Math.round((covered / n) * 255);
    }
  }
  return rgba;
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(buf) {
  let c = 0xffffffff;
  for (const byte of buf) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

// Every row uses filter 0 (none); the checker relies on that.
function encodePng(size, rgba) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 6; // RGBA
  const stride = size * 4;
  const raw = Buffer.alloc(size * (stride + 1));
  for (let y = 0; y < size; y++) rgba.copy(raw, y * (stride + 1) + 1, y * stride, (y + 1) * stride);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const pixels = new Map();
const pngs = new Map();
function png(size) {
  if (!pngs.has(size)) {
    pixels.set(size, render(size));
    pngs.set(size, encodePng(size, pixels.get(size)));
  }
  return pngs.get(size);
}

function encodeIco(sizes) {
  const header = Buffer.alloc(6 + 16 * sizes.length);
  header.writeUInt16LE(1, 2); // type: icon
  header.writeUInt16LE(sizes.length, 4);
  let offset = header.length;
  sizes.forEach((size, i) => {
    const e = 6 + 16 * i;
    header[e] = size & 0xff; // 256 is stored as 0
    header[e + 1] = size & 0xff;
    header.writeUInt16LE(1, e + 4); // planes
    header.writeUInt16LE(32, e + 6); // bits per pixel
    header.writeUInt32LE(png(size).length, e + 8);
    header.writeUInt32LE(offset, e + 12);
    offset += png(size).length;
  });
  return Buffer.concat([header, ...sizes.map(png)]);
}

function encodeIcns(entries) {
  const parts = entries.map(([type, size]) => {
    const head = Buffer.alloc(8);
    head.write(type, 0, 'latin1');
    head.writeUInt32BE(8 + png(size).length, 4);
    return Buffer.concat([head, png(size)]);
  });
  const head = Buffer.alloc(8);
  head.write('icns', 0, 'latin1');
  head.writeUInt32BE(8 + parts.reduce((sum, p) => sum + p.length, 0), 4);
  return Buffer.concat([head, ...parts]);
}

const write = (name, data) => fs.writeFileSync(new URL(name, OUT_DIR), data);

fs.mkdirSync(OUT_DIR, { recursive: true });
write('32x32.png', png(32));
write('128x128.png', png(128));
write('128x128@2x.png', png(256));
write('icon.png', png(512));
write('icon.ico', encodeIco([16, 24, 32, 48, 64, 256]));
write('icon.icns', encodeIcns([
  ['ic07', 128], ['ic08', 256], ['ic09', 512],
  ['ic11', 32], ['ic12', 64], ['ic13', 256],
]));
write('window-icon-32x32.rgba', pixels.get(32));
