// Makes web/site/vorlane-site.js, the page's codec: the core of the npm
// package's vorlane.js with both modules inside as base64, as a classic
// script, so that the page works from file:// too, where a browser loads no
// ES module and fetches nothing.
import { readFileSync, writeFileSync } from 'node:fs';

const here = new URL('.', import.meta.url);
const source = readFileSync(new URL('package/vorlane.js', here), 'utf8');
const begin = source.indexOf('// ---- core begin');
const end = source.indexOf('// ---- core end');
if (begin < 0 || end < 0) throw new Error('package/vorlane.js: the core markers are missing');
const core = source.slice(begin, end);
const wasm = (name) => readFileSync(new URL('package/' + name, here)).toString('base64');

writeFileSync(new URL('site/vorlane-site.js', here), `// Made by web/build-site.mjs from web/package/vorlane.js: do not edit.
'use strict';
(function () {
${core}
  const modules = { 'vorlane.wasm': '${wasm('vorlane.wasm')}',
    'vorlane-simd.wasm': '${wasm('vorlane-simd.wasm')}' };
  const simd = engineHasSimd();
  const binary = atob(modules[moduleName(simd)]);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  globalThis.Vorlane = createCodec(new WebAssembly.Module(bytes), simd);
})();
`);
