// Slices keep String.fromCharCode's argument list well under the engines' limits.
const SLICE = 32768;

// Engines that have the built-in conversions (WebKitGTK and Chromium do) run them ten times
// faster than the string round trip below, which matters for blobs of many megabytes.
interface Base64Builtins {
  fromBase64?: (text: string) => Uint8Array;
  prototype: { toBase64?: (this: Uint8Array) => string };
}
const builtins = Uint8Array as unknown as Base64Builtins;

/** Standard base64 with padding. */
export function toBase64(bytes: Uint8Array): string {
  const builtin = builtins.prototype.toBase64;
  if (builtin) return builtin.call(bytes);
  let binary = '';
  for (let start = 0; start < bytes.length; start += SLICE) {
    // `apply` takes the typed array as it is; spreading it walks an iterator, several times slower.
    binary += String.fromCharCode.apply(null, bytes.subarray(start, start + SLICE) as unknown as number[]);
  }
  return btoa(binary);
}

/** The bytes of base64 text; throws on text that is not base64. */
export function fromBase64(text: string): Uint8Array {
  let binary: string;
  try {
    if (builtins.fromBase64) return builtins.fromBase64(text);
    binary = atob(text);
  } catch {
    throw new Error('Invalid base64 text');
  }
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}
