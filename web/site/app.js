// The page: opens a file, converts it with the codec (vorlane-site.js, the
// npm package's core with its WebAssembly inside), shows it and offers the
// other form for download. Everything happens in this page.
'use strict';

(function () {
  const $ = (id) => document.getElementById(id);
  const codec = globalThis.Vorlane;
  const state = { name: '', iif: null, image: null, map: null, kind: '', urls: [] };

  function showError(message) {
    $('error').textContent = message;
    $('error').hidden = false;
    $('status').textContent = '';
  }
  function clearError() {
    $('error').hidden = true;
    $('error').textContent = '';
  }
  if (!codec) {
    showError('The codec could not be loaded: this browser runs no WebAssembly, or vorlane-site.js is missing ' +
      '(build it with web/build.sh).');
    return;
  }
  $('version').textContent = codec.version();
  $('simd').textContent = codec.simd ? ' (SIMD build)' : ' (plain build)';
  $('status').textContent = 'Ready: open a file.';
  for (const [kind, { kind: name, rgb }] of codec.mapColours.entries()) {
    const item = document.createElement('li');
    const swatch = document.createElement('span');
    swatch.className = 'swatch';
    swatch.style.background = `rgb(${rgb.join(',')})`;
    item.append(swatch, name);
    item.dataset.kind = String(kind);
    $('legend').append(item);
  }

  const bytesText = (n) => n.toLocaleString('en') + ' bytes';
  const title = (name) => name.replace(/\.[^.]*$/, '') || 'image';
  // The 24-bit bitmap of that size, as `iif info` counts it.
  const bitmapSize = (w, h) => 54 + Math.ceil((3 * w) / 4) * 4 * h;

  function kindOf(bytes) {
    if (bytes[0] === 0x42 && bytes[1] === 0x4d) return 'bmp';
    if ([0x89, 0x50, 0x4e, 0x47].every((v, i) => bytes[i] === v)) return 'png';
    if (bytes[0] === 0xff && bytes[1] === 0xd8 && bytes[2] === 0xff) return 'jpeg';
    return 'iif';
  }

  // PNG and JPEG through the browser's own decoder, as they are stored: no
  // colour management, no premultiplied alpha.
  async function browserPixels(bytes, type) {
    const bitmap = await createImageBitmap(new Blob([bytes], { type }),
      { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
    const canvas = document.createElement('canvas');
    canvas.width = bitmap.width;
    canvas.height = bitmap.height;
    const context = canvas.getContext('2d', { willReadFrequently: true });
    context.drawImage(bitmap, 0, 0);
    bitmap.close();
    return context.getImageData(0, 0, canvas.width, canvas.height);
  }
  // R, G, B of opaque RGBA pixels: IIF keeps no transparency.
  function opaqueRgb(image) {
    const { data } = image;
    const rgb = new Uint8Array((data.length / 4) * 3);
    for (let i = 0, j = 0; i < data.length; i += 4, j += 3) {
      if (data[i + 3] !== 255) throw new Error('it has transparency, which IIF cannot keep');
      rgb[j] = data[i];
      rgb[j + 1] = data[i + 1];
      rgb[j + 2] = data[i + 2];
    }
    return rgb;
  }

  async function open(file) {
    clearError();
    $('status').textContent = `Converting ${file.name}…`;
    // Let the status line show before the work starts.
    await new Promise((resolve) => setTimeout(resolve, 0));
    try {
      const bytes = new Uint8Array(await file.arrayBuffer());
      const kind = kindOf(bytes);
      const start = performance.now();
      let iif, image;
      if (kind === 'bmp') {
        // The iif tool's own bitmap reader: the same IIF bytes as `iif compress`.
        iif = codec.compressBitmap(bytes);
        image = codec.decode(iif);
      } else if (kind === 'png' || kind === 'jpeg') {
        let decoded;
        try {
          decoded = await browserPixels(bytes, 'image/' + kind);
        } catch {
          throw new Error(`it is not a ${kind.toUpperCase()} file this browser can read`);
        }
        iif = codec.encode({ width: decoded.width, height: decoded.height, data: opaqueRgb(decoded) });
        image = decoded;
      } else {
        iif = bytes;
        try {
          image = codec.decode(iif);
        } catch (error) {
          throw new Error('it is neither a BMP, PNG or JPEG file nor an IIF file that can be read: ' + error.message);
        }
      }
      const elapsed = performance.now() - start;
      show(file, bytes, kind, iif, image, elapsed);
    } catch (error) {
      showError(`${file.name}: cannot convert: ${error.message}`);
    }
  }

  function show(file, bytes, kind, iif, image, elapsed) {
    for (const url of state.urls) URL.revokeObjectURL(url);
    Object.assign(state, { name: file.name, iif, image, map: null, kind, urls: [] });
    const header = codec.readHeader(iif);
    $('fact-name').textContent = `${file.name} (${kind.toUpperCase()})`;
    $('fact-size').textContent = `${image.width} × ${image.height} pixels, ${header.bitsPerPixel} bits`;
    $('fact-input').textContent = bytesText(bytes.length);
    $('fact-iif').textContent = bytesText(iif.length);
    $('fact-ratio').textContent = (bitmapSize(image.width, image.height) / iif.length).toFixed(2);
    $('fact-time').textContent = `${elapsed.toFixed(1)} ms (${kind === 'iif' ? 'decoding' : 'encoding and decoding'})`;
    $('map-toggle').checked = false;
    $('legend').hidden = true;
    draw();
    offerDownloads();
    $('result').hidden = false;
    $('status').textContent = `${file.name} converted in ${elapsed.toFixed(1)} ms.`;
  }

  function draw() {
    const showMap = $('map-toggle').checked;
    if (showMap && !state.map) state.map = codec.blockMap(state.iif);
    const pixels = showMap ? state.map : state.image;
    const canvas = $('canvas');
    canvas.width = pixels.width;
    canvas.height = pixels.height;
    canvas.dataset.showing = showMap ? 'map' : 'image';
    canvas.setAttribute('aria-label', showMap ? `Block-mode map of ${state.name}` : state.name);
    if (pixels.width > 0 && pixels.height > 0)
      canvas.getContext('2d').putImageData(new ImageData(pixels.data, pixels.width, pixels.height), 0, 0);
    $('legend').hidden = !showMap;
  }

  function download(name, blob) {
    const url = URL.createObjectURL(blob);
    state.urls.push(url);
    const link = document.createElement('a');
    link.href = url;
    link.download = name;
    document.body.append(link);
    link.click();
    link.remove();
  }
  function button(text, id, action) {
    const element = document.createElement('button');
    element.type = 'button';
    element.id = id;
    element.textContent = text;
    element.addEventListener('click', () => {
      try {
        action();
      } catch (error) {
        showError(`${state.name}: cannot convert: ${error.message}`);
      }
    });
    return element;
  }
  function offerDownloads() {
    const place = $('downloads');
    place.replaceChildren();
    const stem = title(state.name);
    if (state.kind !== 'iif') {
      place.append(button('Download IIF', 'download-iif',
        () => download(stem + '.iif', new Blob([state.iif], { type: 'application/octet-stream' }))));
    } else {
      place.append(button('Download BMP', 'download-bmp',
        () => download(stem + '.bmp', new Blob([codec.decompressToBitmap(state.iif)], { type: 'image/bmp' }))));
      place.append(button('Download PNG', 'download-png', () => {
        const canvas = document.createElement('canvas');
        canvas.width = state.image.width;
        canvas.height = state.image.height;
        canvas.getContext('2d').putImageData(new ImageData(state.image.data, canvas.width, canvas.height), 0, 0);
        canvas.toBlob((blob) => download(stem + '.png', blob), 'image/png');
      }));
    }
  }

  $('file').addEventListener('change', (event) => {
    const file = event.target.files[0];
    if (file) open(file);
    event.target.value = '';
  });
  $('map-toggle').addEventListener('change', () => {
    try {
      draw();
    } catch (error) {
      showError(`${state.name}: no block map: ${error.message}`);
    }
  });
  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    document.body.classList.add('dragging');
  });
  document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    document.body.classList.remove('dragging');
    const file = event.dataTransfer.files[0];
    if (file) open(file);
  });
})();
