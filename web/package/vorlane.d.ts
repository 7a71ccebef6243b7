// Types of vorlane.js.

/** What an IIF file's header says. */
export interface IifHeader {
  width: number;
  height: number;
  /** 24, or 32 for an image that had a fourth channel (not stored). */
  bitsPerPixel: number;
}

/** Pixels to encode: `height` rows of `width` pixels from the top, no gaps,
 * R, G, B (3 bytes a pixel: a 24-bit file) or R, G, B, A (4 bytes, the fourth
 * not kept: a 32-bit file). An ImageData is one. */
export interface ImageInput {
  width: number;
  height: number;
  data: Uint8Array | Uint8ClampedArray | ArrayBuffer | ArrayBufferView;
}

/** Decoded pixels: R, G, B, A (255) rows from the top, as `new ImageData(data, width, height)` takes them. */
export interface DecodedImage extends IifHeader {
  data: Uint8ClampedArray;
}

/** What a call may make a file allocate, checked before it allocates; the
 * library's defaults (2^28 pixels, 512 MiB) for what is left out, 0 for no
 * limit. Every call that makes pixels of a file takes them. */
export interface DecodeLimits {
  maxPixels?: number;
  /** Bytes of what the call makes: the RGBA pixels (decode, blockMap), the
   * bitmap file (decompressToBitmap), the picture as 24-bit pixels, 3 bytes
   * each (compressBitmap). */
  maxBytes?: number;
}

export type Bytes = Uint8Array | ArrayBuffer | ArrayBufferView;

/** A failure of the codec, with its words as message. */
export class VorlaneError extends Error {
  name: 'VorlaneError';
  /** The number of the library's error table (vorlane/iif_errors.h): the C
   * library's iif_error (10, 'LIMIT_EXCEEDED', for a picture past the limits),
   * or from 13 on a refused bitmap conversion's reason. */
  code: number;
  /** The error's name without IIF_ERROR_, as 'TRUNCATED_HEADER' or 'NOT_BITMAP'. */
  codeName: string;
}

export interface MapColour {
  /** 'raw', 'palette', 'slices', 'range' or 'undefined'. */
  kind: string;
  rgb: [number, number, number];
}

export interface Codec {
  /** Whether this codec is the WebAssembly SIMD build. */
  readonly simd: boolean;
  version(): string;
  readHeader(bytes: Bytes): IifHeader;
  encode(image: ImageInput): Uint8Array;
  decode(bytes: Bytes, limits?: DecodeLimits): DecodedImage;
  /** Each block's kind, an index into mapColours, in file order (rows of blocks from the top). */
  blockKinds(bytes: Bytes): Uint8Array;
  /** The block-mode map as `iif info --map` draws it. */
  blockMap(bytes: Bytes, limits?: DecodeLimits): DecodedImage;
  /** A BMP file to the IIF file `iif compress` makes of it. */
  compressBitmap(bytes: Bytes, limits?: DecodeLimits): Uint8Array;
  /** An IIF file to the BMP file `iif decompress` makes of it. */
  decompressToBitmap(bytes: Bytes, limits?: DecodeLimits): Uint8Array;
  /** The tint of each block kind in the map. */
  readonly mapColours: MapColour[];
  /** Bytes of memory the module holds now. */
  memoryBytes(): number;
}

/** A codec of the variant asked for, or of the one the engine runs best. */
export function load(options?: { simd?: boolean }): Promise<Codec>;
/** Whether the engine runs WebAssembly SIMD. */
export function engineHasSimd(): boolean;

export const simd: boolean;
export const version: Codec['version'];
export const readHeader: Codec['readHeader'];
export const encode: Codec['encode'];
export const decode: Codec['decode'];
export const blockKinds: Codec['blockKinds'];
export const blockMap: Codec['blockMap'];
export const compressBitmap: Codec['compressBitmap'];
export const decompressToBitmap: Codec['decompressToBitmap'];
export const mapColours: MapColour[];
export const memoryBytes: Codec['memoryBytes'];
