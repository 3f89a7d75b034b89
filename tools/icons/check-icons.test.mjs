// Checks the committed icon files for faults a platform would trip over:
// wrong sizes, broken containers, or a window icon that drifted from the
// image in the .ico. Run with: node --test tools/icons/
import assert from 'node:assert/strict';
import fs from 'node:fs';
import test from 'node:test';
import zlib from 'node:zlib';

const read = (name) => fs.readFileSync(new URL(`../../src/icons/${name}`, import.meta.url));

const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

function pngChunks(png) {
  assert.ok(png.subarray(0, 8).equals(PNG_SIGNATURE), 'PNG signature');
  const chunks = [];
  for (let at = 8; at < png.length;) {
    const length = png.readUInt32BE(at);
    chunks.push({ type: png.toString('latin1', at + 4, at + 8), data: png.subarray(at + 8, at + 8 + length) });
    at += 12 + length;
  }
  assert.equal(chunks[0].type, 'IHDR', 'IHDR comes first');
  return chunks;
}

function pngSize(png) {
  const ihdr = pngChunks(png)[0].data;
  return [ihdr.readUInt32BE(0), ihdr.readUInt32BE(4)];
}

// Decodes the 8-bit RGBA, non-interlaced, unfiltered PNGs the drawing script writes.
function decodePng(png) {
  const chunks = pngChunks(png);
  const ihdr = chunks[0].data;
  const [width, height] = [ihdr.readUInt32BE(0), ihdr.readUInt32BE(4)];
  assert.deepEqual([...ihdr.subarray(8)], [8, 6, 0, 0, 0], 'bit depth 8, RGBA, not interlaced');
  const raw = zlib.inflateSync(Buffer.concat(chunks.filter((c) => c.type === 'IDAT').map((c) => c.data)));
  const stride = width * 4;
  assert.equal(raw.length, height * (stride + 1));
  const rgba = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    if (filter !== 0) throw new Error(`row ${y} uses PNG filter ${filter}; only filter 0 is supported`);
    raw.copy(rgba, y * stride, y * (stride + 1) + 1, (y + 1) * (stride + 1));
  }
  return { width, height, rgba };
}

function icoImages(ico) {
  assert.equal(ico.readUInt16LE(0), 0, 'reserved');
  assert.equal(ico.readUInt16LE(2), 1, 'type is icon');
  return Array.from({ length: ico.readUInt16LE(4) }, (_, i) => {
    const e = 6 + 16 * i;
    const offset = ico.readUInt32LE(e + 12);
    const bytes = ico.readUInt32LE(e + 8);
    assert.ok(offset + bytes <= ico.length, `image ${i} lies inside the file`);
    return {
      width: ico[e] || 256,
      height: ico[e + 1] || 256,
      planes: ico.readUInt16LE(e + 4),
      bitCount: ico.readUInt16LE(e + 6),
      png: ico.subarray(offset, offset + bytes),
    };
  });
}

test('icon.ico holds the six sizes as 32-bit PNGs matching their entries', () => {
  const images = icoImages(read('icon.ico'));
  assert.deepEqual(images.map((i) => i.width), [16, 24, 32, 48, 64, 256]);
  for (const image of images) {
    assert.equal(image.height, image.width);
    assert.equal(image.planes, 1);
    assert.equal(image.bitCount, 32);
    assert.deepEqual(pngSize(image.png), [image.width, image.height]);
  }
});

test('the raw window icon equals the 32 px image in icon.ico and 32x32.png', () => {
  const raw = read('window-icon-32x32.rgba');
  assert.equal(raw.length, 4096);
  const fromIco = decodePng(icoImages(read('icon.ico')).find((i) => i.width === 32).png);
  assert.ok(fromIco.rgba.equals(raw), 'icon.ico 32 px pixels');
  assert.ok(decodePng(read('32x32.png')).rgba.equals(raw), '32x32.png pixels');
});

test('icon.icns has a correct length and the expected PNG entries', () => {
  const icns = read('icon.icns');
  assert.equal(icns.toString('latin1', 0, 4), 'icns');
  assert.equal(icns.readUInt32BE(4), icns.length);
  const sizes = {};
  for (let at = 8; at < icns.length;) {
    const type = icns.toString('latin1', at, at + 4);
    const length = icns.readUInt32BE(at + 4);
    assert.ok(length > 8 && at + length <= icns.length, `${type} entry lies inside the file`);
    const [width, height] = pngSize(icns.subarray(at + 8, at + length));
    assert.equal(height, width);
    sizes[type] = width;
    at += length;
  }
  assert.deepEqual(sizes, { ic07: 128, ic08: 256, ic09: 512, ic11: 32, ic12: 64, ic13: 256 });
});

test('the PNG files have the sizes their names say', () => {
  for (const [name, size] of [['32x32.png', 32], ['128x128.png', 128], ['128x128@2x.png', 256], ['icon.png', 512]]) {
    assert.deepEqual(pngSize(read(name)), [size, size], name);
  }
});
