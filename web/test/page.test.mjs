// The page (web/site/) in Debian's Chromium, headless, driven by
// puppeteer-core, served by a static server of this test's own on 127.0.0.1
// and opened from file:// as well. The `iif` tool (IIF_TOOL, by default
// build/cli/iif) makes the files the page's downloads must equal.
//
// VORLANE_SCREENSHOT=path saves a screenshot of the page there.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import puppeteer from 'puppeteer-core';
import { bitmap, mixed, rgbaOf } from './pictures.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
const site = join(here, '../site');
const tool = process.env.IIF_TOOL || join(here, '../../build/cli/iif');
const chromium = process.env.CHROMIUM || '/usr/bin/chromium';
if (!existsSync(tool)) throw new Error(`${tool} not found: build it first (or set IIF_TOOL)`);
const work = mkdtempSync(join(tmpdir(), 'vorlane-page-'));
const downloads = join(work, 'downloads');
mkdirSync(downloads);

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png' };
let server, origin, browser;
const requests = [];  // every URL a page asked for
const served = [];    // every path the server was asked for

// A page that records its requests and saves downloads into `downloads`.
async function openPage(url) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1100, height: 900 });
  page.on('request', (request) => requests.push(request.url()));
  const session = await page.createCDPSession();
  await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(url);
  await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('Ready'), { timeout: 10000 });
  page.errors = errors;
  return page;
}
function save(name, bytes) {
  const path = join(work, name);
  writeFileSync(path, bytes);
  return path;
}
function native(args) {
  execFileSync(tool, args, { stdio: 'pipe' });
}
async function openFile(page, path) {
  const before = await page.$eval('#status', (e) => e.textContent);
  const input = await page.$('#file');
  await input.uploadFile(path);
  await page.waitForFunction((b) => {
    const status = document.getElementById('status').textContent;
    return (status !== b && !status.startsWith('Converting')) || !document.getElementById('error').hidden;
  }, { timeout: 60000 }, before);
}
// Clicks a download button and gives the file's bytes once it is complete.
async function downloaded(page, button, name) {
  for (const f of readdirSync(downloads)) rmSync(join(downloads, f));
  await page.click(button);
  const path = join(downloads, name);
  for (let i = 0; i < 200 && !existsSync(path); i++) await new Promise((r) => setTimeout(r, 50));
  assert.ok(existsSync(path), `${name} was not downloaded: ${readdirSync(downloads)}`);
  return readFileSync(path);
}
const canvasPixels = (page) => page.$eval('#canvas', (canvas) =>
  Array.from(canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data));

const pic = mixed(300, 200);
const bmpPath = save('photo.bmp', bitmap(pic));
native(['compress', bmpPath, '-o', join(work, 'expected.iif')]);
const expectedIif = readFileSync(join(work, 'expected.iif'));
const iifPath = save('photo.iif', expectedIif);
native(['decompress', iifPath, '-o', join(work, 'expected.bmp')]);

// Hooks in a describe block: Node 18 runs no top-level ones.
describe('the page', () => {
  before(async () => {
    assert.ok(existsSync(join(site, 'vorlane-site.js')), 'web/site/vorlane-site.js is missing: run web/build.sh');
    server = createServer((request, response) => {
      served.push(request.url);
      const path = normalize(join(site, decodeURIComponent(new URL(request.url, 'http://x').pathname)));
      const file = path.endsWith('/') ? join(path, 'index.html') : path;
      if (!file.startsWith(site) || !existsSync(file)) {
        response.writeHead(404).end();
        return;
      }
      response.writeHead(200, { 'Content-Type': types[extname(file)] || 'application/octet-stream' });
      response.end(readFileSync(file));
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    origin = `http://127.0.0.1:${server.address().port}`;
    browser = await puppeteer.launch({
      executablePath: chromium,
      headless: true,
      // As root (CI) Chromium runs only without its sandbox.
      args: [...(process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : []), '--disable-gpu',
        '--no-first-run', '--disable-background-networking', '--disable-component-update'],
    });
  });
  after(async () => {
    if (browser) await browser.close();
    if (server) server.close();
    rmSync(work, { recursive: true, force: true });
  });

  test('a bitmap opened through the file input downloads as the IIF file iif compress makes', async () => {
    const page = await openPage(origin + '/index.html');
    await openFile(page, bmpPath);
    assert.equal(await page.$eval('#error', (e) => e.hidden), true, await page.$eval('#error', (e) => e.textContent));
    const facts = await page.$eval('#facts', (e) => e.innerText);
    assert.match(facts, /300 × 200 pixels/);
    assert.match(facts, new RegExp(expectedIif.length.toLocaleString('en') + ' bytes'));
    assert.match(facts, /\d+\.\d ms/);
    assert.deepEqual(await downloaded(page, '#download-iif', 'photo.iif'), expectedIif);
    assert.deepEqual(await canvasPixels(page), Array.from(rgbaOf(pic)), 'the picture shown is the bitmap\'s');

    // The block-mode map, by keyboard: the toggle takes Space.
    await page.focus('#map-toggle');
    await page.keyboard.press('Space');
    assert.equal(await page.$eval('#canvas', (c) => c.dataset.showing), 'map');
    assert.equal(await page.$eval('#legend', (e) => e.hidden), false);
    const map = await canvasPixels(page);
    const mapName = join(work, 'map');
    native(['info', iifPath, '--map', mapName + '.png']);
    native(['compress', mapName + '.png', '-o', mapName + '.iif']);
    const vorlane = await import('../package/vorlane.js');
    assert.deepEqual(map, Array.from(vorlane.decode(readFileSync(mapName + '.iif')).data), 'the map iif info --map draws');
    const legend = await page.$$eval('#legend li', (items) => items.map((li) => [li.textContent,
      getComputedStyle(li.querySelector('.swatch')).backgroundColor]));
    assert.deepEqual(legend, vorlane.mapColours.map((c) => [c.kind, `rgb(${c.rgb.join(', ')})`]));
    await page.keyboard.press('Space');
    assert.equal(await page.$eval('#canvas', (c) => c.dataset.showing), 'image');
    assert.deepEqual(page.errors, []);
    // At 200% zoom (half the width in CSS pixels) nothing needs a sideways scroll.
    await page.setViewport({ width: 550, height: 900, deviceScaleFactor: 2 });
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), 'too wide at 200%');
    await page.setViewport({ width: 1100, height: 900 });
    // The README's picture: the sample photo with its map.
    const sample = join(here, '../../samples/sunset.bmp');
    if (process.env.VORLANE_SCREENSHOT && existsSync(sample)) {
      await openFile(page, sample);
      await page.click('#map-toggle');
      await page.screenshot({ path: process.env.VORLANE_SCREENSHOT });
    }
    await page.close();
  });

  test('an IIF file shows the bitmap\'s pixels and downloads as the bitmap iif decompress makes', async () => {
    const page = await openPage(origin + '/');
    await openFile(page, iifPath);
    assert.equal(await page.$eval('#error', (e) => e.hidden), true, await page.$eval('#error', (e) => e.textContent));
    assert.deepEqual(await canvasPixels(page), Array.from(rgbaOf(pic)));
    assert.deepEqual(await downloaded(page, '#download-bmp', 'photo.bmp'), readFileSync(join(work, 'expected.bmp')));
    // Dropped on the page rather than chosen: the same file shows the same pixels.
    await page.evaluate(() => {
      document.getElementById('canvas').getContext('2d').clearRect(0, 0, 300, 200);
      document.getElementById('status').textContent = '';
    });
    await page.evaluate(async (base64, name) => {
      const transfer = new DataTransfer();
      transfer.items.add(new File([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], name));
      document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    }, expectedIif.toString('base64'), 'photo.iif');
    await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('photo.iif converted'));
    assert.deepEqual(await canvasPixels(page), Array.from(rgbaOf(pic)));
    // The PNG made by the browser holds the same pixels: the tool compresses it to the same IIF file.
    const png = await downloaded(page, '#download-png', 'photo.png');
    const pngPath = save('back.png', png);
    native(['compress', pngPath, '-o', join(work, 'back.iif')]);
    assert.deepEqual(readFileSync(join(work, 'back.iif')), expectedIif);
    // And that PNG opened in the page gives that IIF file too, through the browser's decoder.
    await openFile(page, pngPath);
    assert.deepEqual(await downloaded(page, '#download-iif', 'back.iif'), expectedIif);
    await page.close();
  });

  // An image the browser itself encodes: `type` 'image/png' or 'image/jpeg', pixels of every 16 x 16 block another colour, with `alpha`.
  async function browserImage(page, type, alpha) {
    const url = await page.evaluate((type, alpha) => {
      const canvas = document.createElement('canvas');
      canvas.width = 90;
      canvas.height = 40;
      const context = canvas.getContext('2d');
      for (let y = 0; y < 40; y += 8)
        for (let x = 0; x < 90; x += 8) {
          context.fillStyle = `rgba(${x * 2}, ${y * 5}, ${(x * y) % 256}, ${alpha})`;
          context.fillRect(x, y, 8, 8);
        }
      return canvas.toDataURL(type, 0.9);
    }, type, alpha);
    return Buffer.from(url.slice(url.indexOf(',') + 1), 'base64');
  }

  test('a JPEG file converts through the browser\'s decoder: the IIF file holds the pixels shown', async () => {
    const page = await openPage(origin + '/');
    const jpeg = save('drawn.jpg', await browserImage(page, 'image/jpeg', 1));
    await openFile(page, jpeg);
    assert.equal(await page.$eval('#error', (e) => e.hidden), true, await page.$eval('#error', (e) => e.textContent));
    assert.match(await page.$eval('#fact-name', (e) => e.textContent), /drawn\.jpg \(JPEG\)/);
    const iif = await downloaded(page, '#download-iif', 'drawn.iif');
    const vorlane = await import('../package/vorlane.js');
    const decoded = vorlane.decode(iif);
    assert.deepEqual([decoded.width, decoded.height], [90, 40]);
    assert.deepEqual(Array.from(decoded.data), await canvasPixels(page));
    await page.close();
  });

  test('a damaged file or one of another kind shows why it cannot be converted', async () => {
    const page = await openPage(origin + '/');
    const seeThrough = await browserImage(page, 'image/png', 0.5);
    const cases = [
      ['cut.iif', expectedIif.subarray(0, 100), /cut\.iif: cannot convert: .*truncated IIF file: its header promises \d+ payload bytes, the file holds 84/],
      ['cut.bmp', readFileSync(bmpPath).subarray(0, 1000), /cut\.bmp: cannot convert: .*(truncated|ends)/],
      ['notes.txt', Buffer.from('not a picture at all'), /notes\.txt: cannot convert: it is neither a BMP, PNG or JPEG file nor an IIF file/],
      ['glass.png', seeThrough, /glass\.png: cannot convert: it has transparency, which IIF cannot keep/],
      ['broken.png', Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 13, 10, 26, 10]), Buffer.alloc(40)]), /broken\.png: cannot convert: it is not a PNG file this browser can read/],
    ];
    for (const [name, bytes, words] of cases) {
      await openFile(page, save(name, bytes));
      assert.equal(await page.$eval('#error', (e) => e.hidden), false, name);
      assert.match(await page.$eval('#error', (e) => e.textContent), words);
      assert.equal(await page.$eval('#error', (e) => e.getAttribute('role')), 'alert');
    }
    // A good file afterwards clears the message.
    await openFile(page, iifPath);
    assert.equal(await page.$eval('#error', (e) => e.hidden), true);
    await page.close();
  });

  test('the page works from file:// too, and the file input is reached with the keyboard', async () => {
    const page = await openPage(pathToFileURL(join(site, 'index.html')).href);
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'file');
    await openFile(page, bmpPath);
    assert.equal(await page.$eval('#error', (e) => e.hidden), true, await page.$eval('#error', (e) => e.textContent));
    assert.deepEqual(await downloaded(page, '#download-iif', 'photo.iif'), expectedIif);
    await page.close();
  });

  test('no request went anywhere but the test server and the site folder', () => {
    const siteUrl = pathToFileURL(site).href;
    assert.ok(requests.length > 0);
    const elsewhere = requests.filter((url) => !url.startsWith(origin + '/') && !url.startsWith(siteUrl + '/') &&
      !url.startsWith('blob:') && !url.startsWith('data:'));
    assert.deepEqual(elsewhere, []);
    // Only the page's own files were asked of the server.
    assert.deepEqual([...new Set(served)].sort(), ['/', '/app.js', '/index.html', '/style.css', '/vorlane-site.js']);
  });
});
