// Test pictures and the bitmap files of them, for the package's tests (the page's test makes its own in Python).

// ---- test pictures ---------------------------------------------------------

export function random(state) {
  return () => ((state = (Math.imul(state, 1103515245) + 12345) >>> 0) >>> 8) & 255;
}
// R, G, B rows from the top.
export function picture(width, height, colour) {
  const rgb = new Uint8Array(3 * width * height);
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) rgb.set(colour(x, y), 3 * (y * width + x));
  return { width, height, rgb };
}
export const noise = (w, h) => { const r = random(w * 31 + h); return picture(w, h, () => [r(), r(), r()]); };
export const flat = (w, h) => picture(w, h, () => [12, 200, 99]);
export const fewColours = (w, h) => picture(w, h, (x, y) => [[0, 0, 0], [255, 0, 0], [0, 255, 255], [9, 9, 200], [77, 1, 2]][(x * 3 + y * 7) % 5]);
export const gradient = (w, h) => picture(w, h, (x, y) => [100 + (x % 16), 50 + (y % 16), 20 + ((x + y) % 8)]);
// For bit 7 down to bit 0 of each of the three slices, the colour bit it holds.
const SLICE_BITS = [
  [[0, 7], [0, 6], [0, 5], [1, 7], [1, 6], [2, 2], [2, 1], [2, 0]],
  [[0, 4], [0, 3], [1, 5], [1, 4], [1, 3], [1, 2], [2, 4], [2, 3]],
  [[0, 2], [0, 1], [0, 0], [1, 1], [1, 0], [2, 7], [2, 6], [2, 5]],
];
// 64 colours whose slices take 4 values each: slices beat a palette.
const SLICE_VALUES = [[3, 77, 140, 250], [0, 19, 100, 201], [8, 66, 129, 255]];
export function fewSlices(r) {
  const colour = [0, 0, 0];
  SLICE_VALUES.forEach((values, k) => {
    const v = values[r() % 4];
    SLICE_BITS[k].forEach(([channel, bit], i) => { if ((v >> (7 - i)) & 1) colour[channel] |= 1 << bit; });
  });
  return colour;
}
// Each 16 x 16 block of another content, so that every kind of block appears.
export const mixed = (w, h) => {
  const r = random(7);
  return picture(w, h, (x, y) => {
    switch ((Math.floor(x / 16) + 3 * Math.floor(y / 16)) % 5) {
      case 0: return [r(), r(), r()];
      case 1: return [(x & 1) * 200, 30, 40];
      case 2: return [128 + (x % 16), 64 + (y % 4), 32 + ((x * y) % 8)];
      case 3: return fewSlices(r);
      default: return [[0, 0, 0], [1, 2, 3], [250, 9, 1], [5, 5, 5], [99, 0, 7], [0, 0, 255], [8, 8, 8], [60, 61, 62], [1, 1, 1]][r() % 9];
    }
  });
};

// A bitmap of the picture: 24 bits (or 32, B, G, R, 0), bottom-up or top-down.
export function bitmap({ width, height, rgb }, { bits = 24, topDown = false } = {}) {
  const bytes = bits / 8;
  const stride = Math.ceil((width * bytes) / 4) * 4;
  const file = new Uint8Array(54 + stride * height);
  const view = new DataView(file.buffer);
  file.set([66, 77]);
  view.setUint32(2, file.length, true);
  view.setUint32(10, 54, true);
  view.setUint32(14, 40, true);
  view.setInt32(18, width, true);
  view.setInt32(22, topDown ? -height : height, true);
  view.setUint16(26, 1, true);
  view.setUint16(28, bits, true);
  view.setUint32(34, stride * height, true);
  for (let y = 0; y < height; y++) {
    const row = 54 + stride * (topDown ? y : height - 1 - y);
    for (let x = 0; x < width; x++) {
      const p = 3 * (y * width + x);
      file.set([rgb[p + 2], rgb[p + 1], rgb[p]], row + bytes * x);
    }
  }
  return file;
}
// An 8-bit bitmap whose colour table holds the picture's colours (at most 256).
export function indexedBitmap({ width, height, rgb }) {
  const table = new Map();
  for (let p = 0; p < rgb.length; p += 3) {
    const key = (rgb[p] << 16) | (rgb[p + 1] << 8) | rgb[p + 2];
    if (!table.has(key)) table.set(key, table.size);
  }
  const stride = Math.ceil(width / 4) * 4;
  const offset = 54 + 4 * table.size;
  const file = new Uint8Array(offset + stride * height);
  const view = new DataView(file.buffer);
  file.set([66, 77]);
  view.setUint32(2, file.length, true);
  view.setUint32(10, offset, true);
  view.setUint32(14, 40, true);
  view.setInt32(18, width, true);
  view.setInt32(22, height, true);
  view.setUint16(26, 1, true);
  view.setUint16(28, 8, true);
  view.setUint32(46, table.size, true);
  for (const [key, index] of table) file.set([key & 255, (key >> 8) & 255, key >> 16, 0], 54 + 4 * index);
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) {
      const p = 3 * (y * width + x);
      file[offset + stride * (height - 1 - y) + x] = table.get((rgb[p] << 16) | (rgb[p + 1] << 8) | rgb[p + 2]);
    }
  return file;
}
export function rgbaOf({ width, height, rgb }) {
  const rgba = new Uint8ClampedArray(4 * width * height);
  for (let i = 0; i < width * height; i++) rgba.set([rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], 255], 4 * i);
  return rgba;
}

