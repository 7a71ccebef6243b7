// The WebAssembly codec next to the native library on the same images: encode
// (R, G, B pixels) and decode (to R, G, B, A) on one thread, medians of
// REPETITIONS runs after a warm-up, in Node for both builds (SIMD and plain)
// and, with --chromium, in Debian's Chromium, with the page's own time for the
// largest image (open, compress, decode, as the page reports it).
//
//   node web/bench/bench.mjs [-r REPETITIONS] [--chromium] FOLDER_OR_BMP...
//
// NATIVE_BENCH names the native helper (web/bench/bench.sh builds it).
// Prints markdown; "x native" is the WebAssembly time over the native one.
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { load } from '../package/vorlane.js';

const here = fileURLToPath(new URL('.', import.meta.url));
const args = process.argv.slice(2);
let repetitions = 5;
let chromium = false;
const inputs = [];
for (let i = 0; i < args.length; i++) {
  if (args[i] === '-r') repetitions = Number(args[++i]);
  else if (args[i] === '--chromium') chromium = true;
  else inputs.push(args[i]);
}
if (!inputs.length || !(repetitions >= 1)) {
  console.error('usage: node web/bench/bench.mjs [-r REPETITIONS] [--chromium] FOLDER_OR_BMP...');
  process.exit(2);
}
const native = process.env.NATIVE_BENCH || join(here, '../../build-wasm/native_bench');

function bitmapsIn(path) {
  if (statSync(path).isDirectory())
    return readdirSync(path).sort().flatMap((name) => bitmapsIn(join(path, name)));
  return path.toLowerCase().endsWith('.bmp') ? [path] : [];
}
function median(times) {
  const sorted = [...times].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}
function timed(reps, work) {
  work();
  const times = [];
  for (let r = 0; r < reps; r++) {
    const start = performance.now();
    work();
    times.push(performance.now() - start);
  }
  return median(times);
}

const codecs = { simd: await load({ simd: true }), plain: await load({ simd: false }) };
const work = mkdtempSync(join(tmpdir(), 'vorlane-bench-'));
const rows = [];
try {
  for (const path of inputs.flatMap(bitmapsIn)) {
    const bmp = readFileSync(path);
    let iif;
    try {
      iif = codecs.simd.compressBitmap(bmp);
    } catch (error) {
      console.error(`${path}: skipped: ${error.message}`);
      continue;
    }
    const { width, height, data } = codecs.simd.decode(iif);
    const rgb = new Uint8Array(3 * width * height);
    for (let i = 0, j = 0; i < data.length; i += 4, j += 3) rgb.set(data.subarray(i, i + 3), j);
    const image = { width, height, data: rgb };
    const raw = join(work, 'pixels.rgb');
    writeFileSync(raw, rgb);
    const said = execFileSync(native, [raw, width, height, repetitions]).toString();
    const [, nativeEncode, nativeDecode] = said.match(/encode ([\d.]+) decode ([\d.]+)/).map(Number);
    const row = { name: relative(process.cwd(), path), megapixels: (width * height) / 1e6, nativeEncode, nativeDecode };
    for (const [variant, codec] of Object.entries(codecs)) {
      row[variant + 'Encode'] = timed(repetitions, () => codec.encode(image));
      row[variant + 'Decode'] = timed(repetitions, () => codec.decode(iif));
    }
    rows.push({ ...row, path });
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}

const f = (v) => v.toFixed(1);
const ratio = (a, b) => (a / b).toFixed(2);
console.log(`## WebAssembly in Node ${process.version} against the native library (one thread, ms, median of ${repetitions})\n`);
console.log('| image | MP | native enc | SIMD enc | x native | plain enc | x native | native dec | SIMD dec | x native | plain dec | x native |');
console.log('|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|');
for (const r of rows)
  console.log(`| ${r.name} | ${r.megapixels.toFixed(2)} | ${f(r.nativeEncode)} | ${f(r.simdEncode)} | ${ratio(r.simdEncode, r.nativeEncode)} | ` +
    `${f(r.plainEncode)} | ${ratio(r.plainEncode, r.nativeEncode)} | ${f(r.nativeDecode)} | ${f(r.simdDecode)} | ` +
    `${ratio(r.simdDecode, r.nativeDecode)} | ${f(r.plainDecode)} | ${ratio(r.plainDecode, r.nativeDecode)} |`);
const total = (key) => rows.reduce((sum, r) => sum + r[key], 0);
console.log(`\nAll images: encode SIMD x native ${ratio(total('simdEncode'), total('nativeEncode'))}, ` +
  `plain x native ${ratio(total('plainEncode'), total('nativeEncode'))}; decode SIMD x native ` +
  `${ratio(total('simdDecode'), total('nativeDecode'))}, plain x native ${ratio(total('plainDecode'), total('nativeDecode'))}.`);

if (chromium && rows.length) {
  // In Debian's Chromium through chromium-driver and python3-selenium (Debian's python3, whatever comes first on PATH).
  const job = JSON.stringify({ repetitions, rows: rows.map(({ name, path, megapixels, nativeEncode, nativeDecode }) =>
    ({ name, path, megapixels, nativeEncode, nativeDecode })) });
  const run = spawnSync('/usr/bin/python3', [join(here, 'chromium.py')], { input: job, stdio: ['pipe', 'inherit', 'inherit'] });
  if (run.status !== 0) process.exit(run.status ?? 1);
}
