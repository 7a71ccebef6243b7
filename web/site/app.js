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
  // A refused file leaves nothing of the one before: no picture, no download.
  function clearResult() {
    for (const url of state.urls) URL.revokeObjectURL(url);
    Object.assign(state, { name: '', iif: null, image: null, map: null, kind: '', urls: [] });
    $('result').hidden = true;
    $('downloads').replaceChildren();
    $('canvas').width = 0;
    $('canvas').height = 0;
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

  const KINDS = { bmp: 'a BMP file', png: 'a PNG file', jpeg: 'a JPEG file', iif: 'an IIF file' };
  const ENDINGS = { bmp: 'bmp', dib: 'bmp', png: 'png', jpg: 'jpeg', jpeg: 'jpeg', jpe: 'jpeg', iif: 'iif' };
  // What a file is taken for, and why where it is not plain: its first bytes
  // (BMP, PNG, JPEG), else an IIF header that fits the file (IIF has no
  // signature), else its name's ending, else IIF.
  function kindOf(bytes, name) {
    if (bytes[0] === 0x42 && bytes[1] === 0x4d) return { kind: 'bmp', why: '' };
    if ([0x89, 0x50, 0x4e, 0x47].every((v, i) => bytes[i] === v)) return { kind: 'png', why: '' };
    if (bytes[0] === 0xff && bytes[1] === 0xd8 && bytes[2] === 0xff) return { kind: 'jpeg', why: '' };
    try {
      codec.readHeader(bytes);
      return { kind: 'iif', why: '' };
    } catch {
      // Not an IIF header that fits: the name decides.
    }
    const kind = ENDINGS[(/\.([^.]+)$/.exec(name) || [])[1]?.toLowerCase()];
    if (kind) return { kind, why: 'by its name' };
    return { kind: 'iif', why: 'it does not begin as a BMP, PNG or JPEG file does' };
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
    let taken = null;
    try {
      const bytes = new Uint8Array(await file.arrayBuffer());
      taken = kindOf(bytes, file.name);
      const { kind } = taken;
      if (bytes.length === 0) throw new Error('the file is empty');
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
          throw new Error('this browser cannot decode it');
        }
        iif = codec.encode({ width: decoded.width, height: decoded.height, data: opaqueRgb(decoded) });
        image = decoded;
      } else {
        iif = bytes;
        image = codec.decode(iif);
      }
      const elapsed = performance.now() - start;
      show(file, bytes, kind, iif, image, elapsed);
    } catch (error) {
      clearResult();
      const as = taken ? ` as ${KINDS[taken.kind]}${taken.why ? ` (${taken.why})` : ''}` : '';
      showError(`${file.name}: cannot convert it${as}: ${error.message}`);
    }
  }

  function show(file, bytes, kind, iif, image, elapsed) {
    for (const url of state.urls) URL.revokeObjectURL(url);
    Object.assign(state, { name: file.name, iif, image, map: null, kind, urls: [] });
    const header = codec.readHeader(iif);
    $('fact-name').textContent = `${file.name} (${kind.toUpperCase()})`;
    $('fact-size').textContent = `${image.width} × ${image.height} pixels, ${header.bitsPerPixel} bits`;
    $('fact-input').textContent = bytesText(bytes.length);
    // Beside the file's own size: an IIF file made of a PNG file is often larger.
    $('fact-iif').textContent = `${bytesText(iif.length)} (${(iif.length / bytes.length).toFixed(2)} × the ` +
      `${kind.toUpperCase()} file)`;
    $('fact-iif').parentElement.hidden = kind === 'iif';
    $('fact-ratio').textContent = (bitmapSize(image.width, image.height) / iif.length).toFixed(2);
    $('fact-time').textContent = `${elapsed.toFixed(1)} ms (${kind === 'iif' ? 'decoding' : 'encoding and decoding'})`;
    $('map-toggle').checked = false;
    $('legend').hidden = true;
    draw();
    offerDownloads();
    $('result').hidden = false;
    view.fit = true;
    layout();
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
    $('picture').setAttribute('aria-label', `Picture: ${showMap ? 'block-mode map of ' : ''}${state.name}`);
    if (pixels.width > 0 && pixels.height > 0)
      canvas.getContext('2d').putImageData(new ImageData(pixels.data, pixels.width, pixels.height), 0, 0);
    $('legend').hidden = !showMap;
  }

  // ---- the view: the picture fitted to the window (never enlarged), or at a
  // zoom chosen with the buttons, the keys on the picture or Ctrl and the wheel.
  const ZOOMS = [1 / 32, 1 / 16, 1 / 8, 1 / 4, 1 / 3, 1 / 2, 2 / 3, 3 / 4, 1, 1.5, 2, 3, 4, 6, 8, 12, 16, 24, 32];
  const view = { fit: true, scale: 1, shown: 1 };
  const percent = (scale) => `${Math.round(scale * 1000) / 10} %`;
  function fitScale() {
    const canvas = $('canvas');
    const box = $('picture');
    const width = box.getBoundingClientRect().width;
    const height = parseFloat(getComputedStyle(box).maxHeight) || window.innerHeight;
    if (!canvas.width || !canvas.height || !width) return 1;
    return Math.min(1, width / canvas.width, height / canvas.height);
  }
  // Sizes the canvas for the view, keeping the picture's point under `anchor`
  // (a point in the window; the box's centre without one) where it was.
  function layout(anchor) {
    const canvas = $('canvas');
    const box = $('picture');
    const rect = box.getBoundingClientRect();
    const x = anchor ? anchor.x - rect.left : box.clientWidth / 2;
    const y = anchor ? anchor.y - rect.top : box.clientHeight / 2;
    const pictureX = (box.scrollLeft + x) / view.shown;
    const pictureY = (box.scrollTop + y) / view.shown;
    const scale = view.fit ? fitScale() : view.scale;
    canvas.style.width = `${Math.floor(canvas.width * scale)}px`;
    canvas.style.height = `${Math.floor(canvas.height * scale)}px`;
    canvas.classList.toggle('enlarged', scale > 1);
    view.shown = scale;
    box.scrollLeft = pictureX * scale - x;
    box.scrollTop = pictureY * scale - y;
    $('zoom-level').textContent = view.fit ? `Fit: ${percent(scale)}` : percent(scale);
    $('zoom-fit').setAttribute('aria-pressed', String(view.fit));
    $('zoom-actual').setAttribute('aria-pressed', String(scale === 1));
  }
  function zoom(direction, anchor) {
    const now = view.shown;
    const next = direction > 0 ? ZOOMS.find((z) => z > now * 1.001) : ZOOMS.findLast((z) => z < now / 1.001);
    if (next === undefined) return;
    Object.assign(view, { fit: false, scale: next });
    layout(anchor);
  }
  const fit = () => {
    view.fit = true;
    layout();
  };
  const actualSize = () => {
    Object.assign(view, { fit: false, scale: 1 });
    layout();
  };
  $('zoom-fit').addEventListener('click', fit);
  $('zoom-actual').addEventListener('click', actualSize);
  $('zoom-in').addEventListener('click', () => zoom(1));
  $('zoom-out').addEventListener('click', () => zoom(-1));
  $('picture').addEventListener('keydown', (event) => {
    if (event.ctrlKey || event.metaKey || event.altKey) return;
    const action = { '+': () => zoom(1), '=': () => zoom(1), '-': () => zoom(-1), '0': fit, '1': actualSize }[event.key];
    if (!action) return;
    event.preventDefault();
    action();
  });
  // Ctrl and the wheel (a touchpad's pinch too): a step per notch, small deltas added up.
  let wheel = 0;
  $('picture').addEventListener('wheel', (event) => {
    if (!event.ctrlKey) return;
    event.preventDefault();
    wheel += event.deltaMode === 0 ? event.deltaY : 50 * event.deltaY;
    if (Math.abs(wheel) < 50) return;
    zoom(wheel < 0 ? 1 : -1, { x: event.clientX, y: event.clientY });
    wheel = 0;
  }, { passive: false });
  // A fitted picture follows the window; only a change of width counts, so that its own size changes do not loop.
  let boxWidth = 0;
  new ResizeObserver(() => {
    const width = $('picture').getBoundingClientRect().width;
    if (width === boxWidth) return;
    boxWidth = width;
    if (view.fit && state.image) layout();
  }).observe($('picture'));
  window.addEventListener('resize', () => view.fit && state.image && layout());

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
