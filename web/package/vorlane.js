// vorlane: IIF images in JavaScript, through the codec's C library built as
// WebAssembly. Browsers and Node 18 or later; no threads, nothing fetched but
// the module beside this file.
//
//   import { encode, decode, readHeader } from 'vorlane';
//   const iif = encode({ width, height, data });  // data: RGB or RGBA bytes
//   const { width, height, data } = decode(iif);   // data: RGBA, as ImageData takes it
//
// Everything between the two "core" lines below is also the page's script
// (web/build-site.mjs copies it), so it uses nothing of a module's own.

// ---- core begin
const IIF_RGB = 0;
const IIF_RGBA = 2;
const IIF_ERROR_LIMIT_EXCEEDED = 10;
const IIF_ERROR_OUT_OF_MEMORY = 12;
// The C library's IIF_DEFAULT_MAX_PIXELS and IIF_DEFAULT_MAX_BYTES: the
// limits of every entry that makes pixels of a file.
const DEFAULT_MAX_PIXELS = 2 ** 28;
const DEFAULT_MAX_BYTES = 512 * 2 ** 20;
// The errors' names by number, from the codec's own table (vw_error_name),
// read when a module is first started.
const ERROR_NAMES = [];

// A failure of the codec: `code` is its iif_error number, `codeName` the
// name without IIF_ERROR_ (as 'TRUNCATED_HEADER'), the message its words.
class VorlaneError extends Error {
  constructor(message, code) {
    super(message);
    this.name = 'VorlaneError';
    this.code = code;
    this.codeName = ERROR_NAMES[code] || 'UNKNOWN';
  }
}

// The smallest module with a SIMD instruction: a function returning
// i8x16.splat(0). Engines without WebAssembly SIMD find it invalid.
const SIMD_PROBE = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 8, 1, 6, 0,
  65, 0, 253, 15, 11]);
function engineHasSimd() {
  try {
    return WebAssembly.validate(SIMD_PROBE);
  } catch {
    return false;
  }
}
function moduleName(simd) {
  return simd ? 'vorlane-simd.wasm' : 'vorlane.wasm';
}

// The codec's API over a compiled module (a WebAssembly.Module). Calls are
// synchronous; the instance is made anew after a trap (memory exhausted).
function createCodec(wasmModule, simd) {
  let instance, exports, exited;
  const start = () => {
    exited = false;
    const imports = {
      env: { emscripten_notify_memory_growth() {} },
      wasi_snapshot_preview1: {
        clock_time_get(clockId, precision, out) {
          const ns = BigInt(Math.round((typeof performance !== 'undefined' ? performance.now() : Date.now()) * 1e6));
          new DataView(exports.memory.buffer).setBigUint64(out >>> 0, ns, true);
          return 0;
        },
        proc_exit(code) {
          exited = true;
          throw new VorlaneError('the codec stopped (exit ' + code + ')', IIF_ERROR_OUT_OF_MEMORY);
        },
      },
    };
    instance = new WebAssembly.Instance(wasmModule, imports);
    exports = instance.exports;
    exports._initialize();
  };
  start();

  const u8 = () => new Uint8Array(exports.memory.buffer);
  const u32 = (address) => new DataView(exports.memory.buffer).getUint32(address >>> 0, true);
  const text = (address) => {
    address >>>= 0;
    if (!address) return '';
    const bytes = u8();
    let end = address;
    while (bytes[end]) end++;
    return new TextDecoder().decode(bytes.subarray(address, end));
  };
  for (let code = ERROR_NAMES.length; exports.vw_error_name(code); code++)
    ERROR_NAMES.push(text(exports.vw_error_name(code)));
  const alloc = (size) => {
    const address = exports.malloc(Math.max(size, 1)) >>> 0;
    if (!address) throw new VorlaneError(text(exports.iif_strerror(IIF_ERROR_OUT_OF_MEMORY)), IIF_ERROR_OUT_OF_MEMORY);
    return address;
  };
  const copyIn = (bytes) => {
    const address = alloc(bytes.length);
    u8().set(bytes, address);
    return address;
  };
  const bytesOf = (value, what) => {
    if (value instanceof Uint8Array || value instanceof Uint8ClampedArray) return value;
    if (value instanceof ArrayBuffer) return new Uint8Array(value);
    if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
    throw new TypeError(what + ' must be a Uint8Array, an ArrayBuffer or a typed array');
  };
  const failure = (code, file) => {
    let message = text(exports.iif_strerror(code));
    // A refused file: the decoder's words with the block and the offset.
    if (file && code >= 3 && code <= 9) message = text(exports.vw_explain_refusal(file.address, file.size)) || message;
    return new VorlaneError(message, code);
  };
  // Runs `work` with scratch memory that is freed afterwards, whatever happens.
  const run = (work) => {
    const scratch = [];
    const take = (address) => (scratch.push(address), address);
    try {
      return work(take);
    } catch (error) {
      // A trap or an abort leaves the instance unusable: a new one for the next call.
      if (error instanceof WebAssembly.RuntimeError || exited) {
        start();
        scratch.length = 0;
        throw new VorlaneError(text(exports.iif_strerror(IIF_ERROR_OUT_OF_MEMORY)) + ' (' + error.message + ')',
          IIF_ERROR_OUT_OF_MEMORY);
      }
      throw error;
    } finally {
      for (const address of scratch) exports.free(address);
    }
  };
  const limitsOf = (options, take) => {
    if (!options || (options.maxPixels === undefined && options.maxBytes === undefined)) return 0;
    const address = take(alloc(16));
    const view = new DataView(exports.memory.buffer);
    view.setBigUint64(address, BigInt(options.maxPixels ?? DEFAULT_MAX_PIXELS), true);
    view.setBigUint64(address + 8, BigInt(options.maxBytes ?? DEFAULT_MAX_BYTES), true);
    return address;
  };
  const headerAt = (address) => ({ width: u32(address), height: u32(address + 4), bitsPerPixel: u32(address + 8) });
  // The header of the file at data, or null where iif_read_header refuses it
  // (the decode that follows says why).
  const headerOf = (data, size, take) => {
    const header = take(alloc(12));
    return exports.iif_read_header(data, size, header) ? null : headerAt(header);
  };
  // Refuses, before anything is allocated, a picture whose pixels, `bytes`
  // long in the form named, pass the caller's limits or the defaults (a limit
  // of 0 is none): in the words the module uses for a bitmap's.
  const checkLimits = (header, bytes, form, options) => {
    if (!header) return;
    const maxPixels = options?.maxPixels ?? DEFAULT_MAX_PIXELS;
    const maxBytes = options?.maxBytes ?? DEFAULT_MAX_BYTES;
    const pixels = header.width * header.height;
    if ((maxPixels && pixels > maxPixels) || (maxBytes && bytes > maxBytes)) {
      const bounds = [maxPixels && maxPixels + ' pixels', maxBytes && maxBytes + ' bytes'].filter(Boolean);
      throw new VorlaneError(`image too large: ${header.width} x ${header.height} pixels take ${bytes} bytes as ${form}` +
        `, past the limits of ${bounds.join(' and ')}`, IIF_ERROR_LIMIT_EXCEEDED);
    }
  };
  const rgbaLimits = (data, size, options, take) => {
    const header = headerOf(data, size, take);
    checkLimits(header, header && 4 * header.width * header.height, 'RGBA pixels', options);
  };
  // Bytes the library returned at the pointer stored at `out`, `size` long.
  const takeOut = (out, size, take) => {
    const address = take(u32(out));
    return u8().slice(address, address + size);
  };

  const codec = {
    simd,
    VorlaneError,
    version: () => text(exports.iif_version()),

    // The header of an IIF file, checked against the bytes present.
    readHeader(bytes) {
      const input = bytesOf(bytes, 'bytes');
      return run((take) => {
        const data = take(copyIn(input));
        const header = take(alloc(12));
        const code = exports.iif_read_header(data, input.length, header);
        if (code) throw failure(code, { address: data, size: input.length });
        return headerAt(header);
      });
    },

    // Pixels to an IIF file. `data` holds `height` rows of `width` pixels from
    // the top, 3 bytes each (R, G, B: a 24-bit file) or 4 (R, G, B and a byte
    // that is not kept: a 32-bit file).
    encode(image) {
      const { width, height } = image || {};
      const input = bytesOf(image && image.data, 'image.data');
      if (!Number.isInteger(width) || !Number.isInteger(height) || width < 0 || height < 0)
        throw new VorlaneError(text(exports.iif_strerror(1)), 1);
      const pixels = width * height;
      const bytes = pixels > 0 ? input.length / pixels : 3;
      if (bytes !== 3 && bytes !== 4) throw new VorlaneError(text(exports.iif_strerror(1)) +
        ': ' + input.length + ' bytes are neither 3 nor 4 a pixel for ' + width + ' x ' + height, 1);
      return run((take) => {
        const data = take(copyIn(input));
        const out = take(alloc(8));
        const code = exports.iif_encode(data, width, height, bytes * width, bytes === 4 ? IIF_RGBA : IIF_RGB, 1,
          out, out + 4);
        if (code) throw failure(code);
        return takeOut(out, u32(out + 4), take);
      });
    },

    // An IIF file to RGBA pixels (alpha 255): { width, height, bitsPerPixel,
    // data: Uint8ClampedArray }. options.maxPixels and options.maxBytes (of
    // the RGBA pixels) bound what a file may make the decoder allocate; the
    // library's defaults otherwise. Every entry below that makes pixels of a
    // file takes the same two limits.
    decode(bytes, options) {
      const input = bytesOf(bytes, 'bytes');
      return run((take) => {
        const data = take(copyIn(input));
        rgbaLimits(data, input.length, options, take);
        const out = take(alloc(4 + 12));
        const code = exports.iif_decode(data, input.length, IIF_RGBA, 1, limitsOf(options, take), out, out + 4);
        if (code) throw failure(code, { address: data, size: input.length });
        const header = headerAt(out + 4);
        const rgba = takeOut(out, 4 * header.width * header.height, take);
        return { ...header, data: new Uint8ClampedArray(rgba.buffer) };
      });
    },

    // Each block's kind (an index into mapColours), in file order.
    blockKinds(bytes) {
      const input = bytesOf(bytes, 'bytes');
      return run((take) => {
        const data = take(copyIn(input));
        const count = take(alloc(4));
        let code = exports.iif_block_kinds(data, input.length, 0, 0, count);
        if (code && code !== 11) throw failure(code, { address: data, size: input.length });
        const blocks = u32(count);
        const kinds = take(alloc(blocks));
        code = exports.iif_block_kinds(data, input.length, kinds, blocks, count);
        if (code) throw failure(code, { address: data, size: input.length });
        return u8().slice(kinds, kinds + blocks);
      });
    },

    // The block-mode map, as `iif info --map` draws it, as RGBA pixels.
    blockMap(bytes, options) {
      const input = bytesOf(bytes, 'bytes');
      return run((take) => {
        const data = take(copyIn(input));
        rgbaLimits(data, input.length, options, take);
        const out = take(alloc(4 + 12));
        const code = exports.vw_block_map(data, input.length, limitsOf(options, take), out, out + 4);
        if (code) throw failure(code, { address: data, size: input.length });
        const header = headerAt(out + 4);
        const rgba = takeOut(out, 4 * header.width * header.height, take);
        return { ...header, data: new Uint8ClampedArray(rgba.buffer) };
      });
    },

    // A bitmap (BMP) file to the IIF file `iif compress` makes of it. The
    // limits bound the picture its header announces: maxBytes its pixels as
    // 24-bit ones (3 bytes each), checked in the module before it allocates.
    compressBitmap(bytes, options) {
      const input = bytesOf(bytes, 'bytes');
      return run((take) => {
        const data = take(copyIn(input));
        const out = take(alloc(8));
        const code = exports.vw_compress_bitmap(data, input.length, limitsOf(options, take), out, out + 4);
        if (code) throw new VorlaneError(text(exports.vw_last_error()) || text(exports.iif_strerror(code)), code);
        return takeOut(out, u32(out + 4), take);
      });
    },

    // An IIF file to the bitmap `iif decompress` makes of it. maxBytes bounds
    // the bitmap file.
    decompressToBitmap(bytes, options) {
      const input = bytesOf(bytes, 'bytes');
      return run((take) => {
        const data = take(copyIn(input));
        const header = headerOf(data, input.length, take);
        // As `iif decompress` writes it: 54 header bytes, rows of 4-byte multiples.
        const size = header && 54 + Math.ceil((header.width * header.bitsPerPixel) / 32) * 4 * header.height;
        checkLimits(header, size, 'a bitmap', options);
        const out = take(alloc(8));
        const code = exports.vw_decompress_to_bitmap(data, input.length, out, out + 4);
        if (code) throw new VorlaneError(text(exports.vw_last_error()), code);
        return takeOut(out, u32(out + 4), take);
      });
    },

    // Bytes of memory the module holds now (it grows, never shrinks).
    memoryBytes: () => exports.memory.buffer.byteLength,
  };

  // The map's colours, from the codec's own table.
  codec.mapColours = run((take) => {
    const colours = [];
    const rgb = take(alloc(4));
    for (let kind = 0; ; kind++) {
      const name = exports.vw_map_colour(kind, rgb);
      if (!name) break;
      const v = u32(rgb);
      colours.push({ kind: text(name), rgb: [v >> 16, (v >> 8) & 255, v & 255] });
    }
    return colours;
  });
  return codec;
}
// ---- core end

// Reads a file beside this module: from disk under Node, fetched elsewhere.
async function besideThis(name) {
  const url = new URL(name, import.meta.url);
  if (url.protocol === 'file:' && typeof process !== 'undefined' && process.versions && process.versions.node) {
    const { readFile } = await import('node:fs/promises');
    return readFile(url);
  }
  const response = await fetch(url);
  if (!response.ok) throw new Error(url + ': ' + response.status + ' ' + response.statusText);
  return new Uint8Array(await response.arrayBuffer());
}

// A codec of the variant asked for (simd true or false), or of the one the
// engine can run; the module itself loads the latter.
export async function load(options = {}) {
  const simd = options.simd ?? engineHasSimd();
  return createCodec(await WebAssembly.compile(await besideThis(moduleName(simd))), simd);
}

const codec = await load();
export const { simd, version, readHeader, encode, decode, blockKinds, blockMap, compressBitmap, decompressToBitmap,
  mapColours, memoryBytes } = codec;
export { VorlaneError, engineHasSimd };
