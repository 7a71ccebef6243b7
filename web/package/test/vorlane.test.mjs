// The npm package against the native library: the `iif` tool (IIF_TOOL, by
// default build/cli/iif) makes the expected files in a folder of the test's
// own; both WebAssembly builds must give the same bytes.
import { describe, test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as vorlane from '../vorlane.js';
import { bitmap, indexedBitmap, rgbaOf, noise, flat, fewColours, gradient, mixed } from '../../test/pictures.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
const tool = process.env.IIF_TOOL || join(here, '../../../build/cli/iif');
const work = mkdtempSync(join(tmpdir(), 'vorlane-npm-'));

const codecs = [await vorlane.load({ simd: false }), ...(vorlane.engineHasSimd() ? [await vorlane.load({ simd: true })] : [])];
let fileNumber = 0;
function iif(args, input) {
  return execFileSync(tool, args, { input, stdio: ['pipe', 'pipe', 'pipe'] });
}
// The tool's output for `bytes` written as a file: `iif compress` or `iif decompress`.
function native(command, bytes, suffix) {
  const name = join(work, `${fileNumber++}`);
  writeFileSync(name + '.in', bytes);
  iif([command, name + '.in', '-o', name + suffix]);
  return readFileSync(name + suffix);
}

const pictures = [
  ['1 x 1 noise', noise(1, 1)],
  ['16 x 16 flat', flat(16, 16)],
  ['17 x 17 noise, partial blocks', noise(17, 17)],
  ['37 x 5 few colours', fewColours(37, 5)],
  ['5 x 37 gradient', gradient(5, 37)],
  ['64 x 48 gradient', gradient(64, 48)],
  ['300 x 200 mixed', mixed(300, 200)],
  ['1000 x 3 mixed, one row of blocks', mixed(1000, 3)],
];

// ---- tests ------------------------------------------------------------------

// Hooks in a describe block: Node 18 runs no top-level ones.
describe('the npm package', () => {
  after(() => rmSync(work, { recursive: true, force: true }));

  test('the iif tool is there', () => {
    assert.ok(existsSync(tool), `${tool} not found: build it first (or set IIF_TOOL)`);
  });

  test('the modules, the package and the iif tool have one version', () => {
    const manifest = JSON.parse(readFileSync(join(here, '../package.json'), 'utf8'));
    const toolVersion = iif(['--version']).toString().split('\n')[0].replace(/^iif /, '');
    assert.equal(manifest.version, toolVersion, 'package.json against iif --version');
    for (const codec of codecs) assert.equal(codec.version(), manifest.version, `the ${codec.simd ? 'SIMD' : 'plain'} module`);
  });

  test('encode, compressBitmap and decode give the native library\'s bytes and pixels', () => {
    for (const [what, pic] of pictures) {
      const bmp = bitmap(pic);
      const expected = native('compress', bmp, '.iif');
      const expectedBmp = native('decompress', expected, '.bmp');
      for (const codec of codecs) {
        const name = `${what} (${codec.simd ? 'SIMD' : 'plain'})`;
        assert.deepEqual(codec.encode({ width: pic.width, height: pic.height, data: pic.rgb }), new Uint8Array(expected), name + ': encode');
        assert.deepEqual(codec.compressBitmap(bmp), new Uint8Array(expected), name + ': compressBitmap');
        const decoded = codec.decode(expected);
        assert.deepEqual([decoded.width, decoded.height, decoded.bitsPerPixel], [pic.width, pic.height, 24], name);
        assert.deepEqual(decoded.data, rgbaOf(pic), name + ': decode');
        assert.deepEqual(codec.decompressToBitmap(expected), new Uint8Array(expectedBmp), name + ': decompressToBitmap');
        assert.deepEqual(codec.readHeader(expected), { width: pic.width, height: pic.height, bitsPerPixel: 24 });
      }
    }
  });

  test('other kinds of bitmap convert as iif compress converts them', () => {
    const pic = mixed(70, 50);
    const kinds = [
      ['32 bits, fourth byte 0', bitmap(pic, { bits: 32 })],
      ['top-down rows', bitmap(pic, { topDown: true })],
      ['8-bit colour table', indexedBitmap(fewColours(70, 50))],
    ];
    for (const [what, bmp] of kinds) {
      const expected = native('compress', bmp, '.iif');
      for (const codec of codecs) assert.deepEqual(codec.compressBitmap(bmp), new Uint8Array(expected), what);
    }
    // RGBA pixels make a 32-bit file with the same blocks.
    const rgba = rgbaOf(pic).map((v, i) => (i % 4 === 3 ? i & 255 : v));
    const file = vorlane.encode({ width: 70, height: 50, data: rgba });
    assert.deepEqual(file, new Uint8Array(native('compress', bitmap(pic, { bits: 32 }), '.iif')));
    assert.equal(vorlane.readHeader(file).bitsPerPixel, 32);
    assert.deepEqual(vorlane.decode(file).data, rgbaOf(pic), 'alpha comes back 255');
  });

  test('the block map is the one iif info --map draws, in the same colours', (t) => {
    const file = native('compress', bitmap(mixed(300, 200)), '.iif');
    const kinds = vorlane.blockKinds(file);
    assert.equal(kinds.length, 19 * 13);
    assert.deepEqual(new Set(kinds), new Set([0, 1, 2, 3]), 'every defined kind appears');
    const name = join(work, 'map');
    writeFileSync(name + '.iif', file);
    const said = iif(['info', name + '.iif', '--map', name + '.png']).toString();
    if (!existsSync(name + '.png')) return t.skip('this iif tool writes no PNG: ' + said.trim());
    // The tool's PNG back to pixels through the tool itself.
    iif(['compress', name + '.png', '-o', name + '-png.iif']);
    const drawn = vorlane.decode(readFileSync(name + '-png.iif'));
    for (const codec of codecs) assert.deepEqual(codec.blockMap(file).data, drawn.data);
    // The tool names the colours it uses: the package's table is the same.
    const named = [...said.matchAll(/(\w+) #([0-9A-F]{6})/g)].map((m) => [m[1], m[2]]);
    assert.deepEqual(named, vorlane.mapColours.map((c) => [c.kind, c.rgb.map((v) => v.toString(16).padStart(2, '0')).join('').toUpperCase()]));
  });

  function header(width, height, bits, payload) {
    const bytes = new Uint8Array(16);
    const view = new DataView(bytes.buffer);
    [width, height, bits, payload].forEach((v, i) => view.setInt32(4 * i, v, true));
    return bytes;
  }
  function withPayload(head, payload) {
    const file = new Uint8Array(head.length + payload.length);
    file.set(head);
    file.set(payload, head.length);
    return file;
  }

  test('hostile and damaged files are refused with the codec\'s words, before a large allocation', () => {
    const good = native('compress', bitmap(mixed(40, 40)), '.iif');
    // 16384 x 16384 in 1 MiB of one-byte blocks: 1 GiB of RGBA.
    const bomb = withPayload(header(16384, 16384, 24, 1 << 20), new Uint8Array(1 << 20).fill(7));
    const cases = [
      ['empty', new Uint8Array(0), 'TRUNCATED_HEADER', /ends inside its (16-byte )?header/],
      ['short header', new Uint8Array(15), 'TRUNCATED_HEADER', /ends inside its (16-byte )?header/],
      ['negative width', header(-1, 1, 24, 0), 'NEGATIVE_SIZE', /negative/],
      ['16 bits per pixel', header(1, 1, 16, 0), 'UNSUPPORTED_BITS', /16 bits per pixel/],
      ['payload past the end', header(1, 1, 24, 100), 'TRUNCATED_PAYLOAD', /promises 100 payload bytes/],
      ['oversized dimensions', header(2000000000, 2000000000, 24, 0), 'TOO_MANY_BLOCKS', /blocks/],
      ['cut short', good.subarray(0, good.length - 10), 'TRUNCATED_PAYLOAD', /truncated/],
      ['a block past the payload', withPayload(header(16, 16, 24, 2), [1, 5]), 'INVALID_BLOCK', /block 0/],
      ['a million pixels a byte', bomb, 'LIMIT_EXCEEDED', /limits/],
    ];
    for (const codec of codecs) {
      const before = codec.memoryBytes();
      for (const [what, file, codeName, words] of cases) {
        assert.throws(() => codec.decode(file), (e) => {
          assert.ok(e instanceof vorlane.VorlaneError, what);
          assert.equal(e.codeName, codeName, what);
          assert.match(e.message, words, what);
          return true;
        });
        if (codeName !== 'LIMIT_EXCEEDED') assert.throws(() => codec.blockMap(file), { codeName }, what);
      }
      // The bomb and its 1 MiB copy took no room for its pixels.
      assert.ok(codec.memoryBytes() - before < 8 << 20, `memory grew by ${codec.memoryBytes() - before} bytes`);
    }
    // The tool's message and the package's are the same words.
    const name = join(work, 'cut.iif');
    writeFileSync(name, good.subarray(0, 100));
    const said = spawnSync(tool, ['info', name]);
    assert.notEqual(said.status, 0);
    const words = /truncated IIF file: its header promises \d+ payload bytes, the file holds 84/;
    assert.match(said.stdout.toString() + said.stderr.toString(), words);
    assert.throws(() => vorlane.decode(good.subarray(0, 100)), (e) => words.test(e.message) && e.codeName === 'TRUNCATED_PAYLOAD');
  });

  // An 8-bit run-length bitmap of width x height whose pixels are `codes`
  // bytes of end-of-line codes and an end of the bitmap.
  function rle8(width, height, codes) {
    const file = new Uint8Array(58 + codes + 2);
    const view = new DataView(file.buffer);
    file.set([66, 77]);
    [[2, file.length], [10, 58], [14, 40], [18, width], [22, height], [30, 1], [34, codes + 2], [46, 1]]
      .forEach(([at, v]) => view.setInt32(at, v, true));
    view.setUint16(26, 1, true);
    view.setUint16(28, 8, true);
    file.set([0, 1], 58 + codes);
    return file;
  }

  test('every entry that makes pixels of a file takes the same limits, with the same defaults, before allocating', () => {
    const bmp = bitmap(mixed(40, 40));
    const good = native('compress', bmp, '.iif');
    // 16384 x 16384 in 1 MiB: one-byte blocks, and as many bytes of runs as
    // the bitmap reader takes for that many pixels.
    const iifBomb = withPayload(header(16384, 16384, 24, 1 << 20), new Uint8Array(1 << 20).fill(7));
    const bmpBomb = rle8(16384, 16384, (1 << 20) - 2);
    // Each entry, a 40 x 40 file, the bytes it counts for it, a bomb.
    const entries = [
      ['decode', good, 4 * 1600, iifBomb],
      ['blockMap', good, 4 * 1600, iifBomb],
      ['decompressToBitmap', good, 54 + 120 * 40, iifBomb],
      ['compressBitmap', bmp, 3 * 1600, bmpBomb],
    ];
    for (const codec of codecs) {
      const before = codec.memoryBytes();
      for (const [entry, file, bytes, bomb] of entries) {
        const name = `${entry} (${codec.simd ? 'SIMD' : 'plain'})`;
        assert.throws(() => codec[entry](bomb), (e) => e.codeName === 'LIMIT_EXCEEDED' &&
          new RegExp(`^image too large: 16384 x 16384 pixels take \\d+ bytes as .*, past the limits of ${2 ** 28} pixels and ${2 ** 29} bytes$`).test(e.message), name);
        for (const [limits, refused] of [[{ maxPixels: 1599 }, true], [{ maxBytes: bytes - 1 }, true],
          [{ maxPixels: 1600, maxBytes: bytes }, false], [{ maxPixels: 0, maxBytes: 0 }, false]]) {
          const what = `${name}, ${JSON.stringify(limits)}`;
          if (refused) assert.throws(() => codec[entry](file, limits), { codeName: 'LIMIT_EXCEEDED' }, what);
          else assert.ok(codec[entry](file, limits), what);
        }
      }
      // No bomb took room for its pixels.
      assert.ok(codec.memoryBytes() - before < 8 << 20, `memory grew by ${codec.memoryBytes() - before} bytes`);
    }
  });

  // The package's rows of the hostile table (tests/hostile), which runs the
  // native entries: it takes bytes, on one thread, so streams and threads are
  // not its rows.
  test('empty pictures of 2^31 - 1 rows or columns cost nothing, and a bomb past the module\'s memory is refused', () => {
    const most = 2 ** 31 - 1;
    const good = native('compress', bitmap(mixed(40, 40)), '.iif');
    // 32768 x 32768 in 4 MiB of one-byte blocks: 4 GiB of RGBA, 3 GiB of RGB or of bitmap.
    const bomb = withPayload(header(32768, 32768, 24, 1 << 22), new Uint8Array(1 << 22).fill(7));
    for (const codec of codecs) {
      const module = codec.simd ? 'SIMD' : 'plain';
      for (const [width, height] of [[0, most], [most, 0]]) {
        const what = `${width} x ${height} (${module})`;
        const file = header(width, height, 24, 0);
        const bmp = rle8(width, height, 0);
        assert.deepEqual(codec.readHeader(file), { width, height, bitsPerPixel: 24 }, what);
        for (const entry of ['decode', 'blockMap']) {
          const image = codec[entry](file);
          assert.deepEqual([image.width, image.height, image.data.length], [width, height, 0], `${entry}, ${what}`);
        }
        assert.equal(codec.blockKinds(file).length, 0, what);
        assert.deepEqual(codec.decompressToBitmap(file), new Uint8Array(native('decompress', file, '.bmp')), what);
        assert.deepEqual(codec.compressBitmap(bmp), new Uint8Array(native('compress', bmp, '.iif')), what);
      }
      // With the limits lifted: RGBA rows past the module's 4 GiB of
      // addresses are refused as the C interface refuses them, the 3 GiB of a
      // bitmap when the module cannot have them; the codec goes on.
      const before = codec.memoryBytes();
      for (const [entry, codeName] of [['decode', 'LIMIT_EXCEEDED'], ['blockMap', 'LIMIT_EXCEEDED'],
        ['decompressToBitmap', 'OUT_OF_MEMORY']])
        assert.throws(() => codec[entry](bomb, { maxPixels: 0, maxBytes: 0 }), { codeName }, `${entry} (${module})`);
      assert.ok(codec.memoryBytes() - before < 16 << 20, `memory grew by ${codec.memoryBytes() - before} bytes`);
      assert.equal(codec.decode(good).width, 40);
    }
  });

  test('what cannot be converted says why', () => {
    const cases = [
      [() => vorlane.compressBitmap(new Uint8Array([1, 2, 3])), 'NOT_BITMAP', /not a BMP file/],
      [() => vorlane.compressBitmap(bitmap(noise(9, 9)).subarray(0, 80)), 'TRUNCATED_BITMAP', /truncated|ends/],
      [() => vorlane.decompressToBitmap(header(3, 3, 24, 50)), 'TRUNCATED_PAYLOAD', /truncated/],
      [() => vorlane.encode({ width: 3, height: 2, data: new Uint8Array(17) }), 'INVALID_ARGUMENT', /17 bytes/],
      [() => vorlane.encode({ width: -3, height: 2, data: new Uint8Array(0) }), 'INVALID_ARGUMENT', /invalid argument/],
    ];
    for (const [call, codeName, words] of cases) assert.throws(call, (e) => e.codeName === codeName && words.test(e.message));
    assert.throws(() => vorlane.decode('not bytes'), TypeError);
    // After every refusal the codec still works.
    assert.equal(vorlane.decode(vorlane.encode({ width: 2, height: 1, data: new Uint8Array(6) })).width, 2);
  });

  test('npm pack makes a tarball with the module, both builds and the types, that installs and runs', () => {
    const packed = JSON.parse(execFileSync('npm', ['pack', '--json', '--pack-destination', work], { cwd: join(here, '..') }));
    const files = packed[0].files.map((f) => f.path).sort();
    console.log('tarball', packed[0].filename, files.join(' '));
    assert.deepEqual(files, ['README.md', 'package.json', 'vorlane-simd.wasm', 'vorlane.d.ts', 'vorlane.js', 'vorlane.wasm']);
    const listed = execFileSync('tar', ['tzf', join(work, packed[0].filename)]).toString().trim().split('\n').sort();
    assert.deepEqual(listed, files.map((f) => 'package/' + f));
    // Installed into a project of its own, offline, and imported by name.
    const project = join(work, 'project');
    execFileSync('mkdir', ['-p', project]);
    writeFileSync(join(project, 'package.json'), '{"name":"p","version":"1.0.0","type":"module"}');
    execFileSync('npm', ['install', '--offline', '--no-audit', '--no-fund', join(work, packed[0].filename)], { cwd: project, stdio: 'pipe' });
    const out = execFileSync('node', ['--input-type=module', '-e',
      "import { encode, decode } from 'vorlane'; const f = encode({ width: 1, height: 1, data: new Uint8Array([1, 2, 3]) }); console.log(f.length, [...decode(f).data].join(','));"],
    { cwd: project }).toString().trim();
    assert.equal(out, `${vorlane.encode({ width: 1, height: 1, data: new Uint8Array([1, 2, 3]) }).length} 1,2,3,255`);
  });
});
