"""The page (web/site/) in Debian's Chromium, headless, driven through
chromedriver by python3-selenium, served by a static server of this test's own
on 127.0.0.1 and opened from file:// as well. The `iif` tool (IIF_TOOL, by
default build/cli/iif) makes the files the page's downloads must equal.

VORLANE_SCREENSHOT=path saves a screenshot of the page there.

    python3 -m pytest -q web/test/test_page.py
"""

import base64
import functools
import http.server
import io
import json
import os
import pathlib
import re
import shutil
import struct
import subprocess
import tempfile
import threading
import time

import pytest
from PIL import Image
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.actions.wheel_input import ScrollOrigin
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

HERE = pathlib.Path(__file__).resolve().parent
SITE = (HERE / '../site').resolve()
ROOT = (HERE / '../..').resolve()
TOOL = os.environ.get('IIF_TOOL') or str(ROOT / 'build/cli/iif')
CHROMIUM = os.environ.get('CHROMIUM', '/usr/bin/chromium')
CHROMEDRIVER = os.environ.get('CHROMEDRIVER', '/usr/bin/chromedriver')
WIDTH, HEIGHT = 1100, 900


# ---- the test picture: each 16 x 16 block of another content, so that every kind of block appears

def random(state):
    def next_byte():
        nonlocal state
        state = (state * 1103515245 + 12345) & 0xFFFFFFFF
        return (state >> 8) & 255
    return next_byte


# For bit 7 down to bit 0 of each of the three slices, the colour bit it holds.
SLICE_BITS = [
    [(0, 7), (0, 6), (0, 5), (1, 7), (1, 6), (2, 2), (2, 1), (2, 0)],
    [(0, 4), (0, 3), (1, 5), (1, 4), (1, 3), (1, 2), (2, 4), (2, 3)],
    [(0, 2), (0, 1), (0, 0), (1, 1), (1, 0), (2, 7), (2, 6), (2, 5)],
]
# 64 colours whose slices take 4 values each: slices beat a palette.
SLICE_VALUES = [[3, 77, 140, 250], [0, 19, 100, 201], [8, 66, 129, 255]]
FEW = [(0, 0, 0), (1, 2, 3), (250, 9, 1), (5, 5, 5), (99, 0, 7), (0, 0, 255), (8, 8, 8), (60, 61, 62), (1, 1, 1)]


def few_slices(r):
    colour = [0, 0, 0]
    for k, values in enumerate(SLICE_VALUES):
        v = values[r() % 4]
        for i, (channel, bit) in enumerate(SLICE_BITS[k]):
            if (v >> (7 - i)) & 1:
                colour[channel] |= 1 << bit
    return colour


def mixed(width, height):
    """R, G, B rows from the top, as web/test/pictures.mjs's mixed()."""
    r = random(7)
    rgb = bytearray()
    for y in range(height):
        for x in range(width):
            kind = (x // 16 + 3 * (y // 16)) % 5
            if kind == 0:
                rgb += bytes([r(), r(), r()])
            elif kind == 1:
                rgb += bytes([(x & 1) * 200, 30, 40])
            elif kind == 2:
                rgb += bytes([128 + x % 16, 64 + y % 4, 32 + (x * y) % 8])
            elif kind == 3:
                rgb += bytes(few_slices(r))
            else:
                rgb += bytes(FEW[r() % 9])
    return width, height, bytes(rgb)


def bitmap(picture):
    """A 24-bit bottom-up bitmap file of the picture."""
    width, height, rgb = picture
    stride = (width * 3 + 3) // 4 * 4
    rows = bytearray()
    for y in reversed(range(height)):
        row = bytearray()
        for x in range(width):
            p = 3 * (y * width + x)
            row += bytes([rgb[p + 2], rgb[p + 1], rgb[p]])
        rows += row + bytes(stride - len(row))
    header = b'BM' + struct.pack('<IHHI', 54 + len(rows), 0, 0, 54)
    info = struct.pack('<IiiHHIIiiII', 40, width, height, 1, 24, 0, len(rows), 0, 0, 0, 0)
    return header + info + bytes(rows)


def rgba_of(picture):
    _, _, rgb = picture
    return b''.join(rgb[i:i + 3] + b'\xff' for i in range(0, len(rgb), 3))


def rgba_of_file(path):
    with Image.open(path) as image:
        return image.convert('RGBA').tobytes()


# ---- the test's surroundings: files, the server, the browser

class Work:
    """The test's temporary folder, the files the `iif` tool makes in it and the requests seen."""

    def __init__(self, root):
        self.root = root
        self.downloads = root / 'downloads'
        self.downloads.mkdir()
        self.requests = []  # every URL a page asked for
        self.served = []    # every path the server was asked for
        self.errors = []    # the pages' errors, as the browser's log has them

    def save(self, name, data):
        path = self.root / name
        path.write_bytes(data)
        return path

    def native(self, *args):
        subprocess.run([TOOL, *map(str, args)], check=True, capture_output=True)


@pytest.fixture(scope='module')
def work():
    assert os.access(TOOL, os.X_OK), f'{TOOL} not found: build it first (or set IIF_TOOL)'
    assert (SITE / 'vorlane-site.js').exists(), 'web/site/vorlane-site.js is missing: run web/build.sh'
    root = pathlib.Path(tempfile.mkdtemp(prefix='vorlane-page-'))
    try:
        w = Work(root)
        w.pic = mixed(300, 200)
        w.bmp = w.save('photo.bmp', bitmap(w.pic))
        w.native('compress', w.bmp, '-o', root / 'expected.iif')
        w.expected_iif = (root / 'expected.iif').read_bytes()
        w.iif = w.save('photo.iif', w.expected_iif)
        w.native('decompress', w.iif, '-o', root / 'expected.bmp')
        yield w
    finally:
        shutil.rmtree(root, ignore_errors=True)


@pytest.fixture(scope='module')
def origin(work):
    class Handler(http.server.SimpleHTTPRequestHandler):
        extensions_map = {'.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css',
                          '.png': 'image/png', '': 'application/octet-stream'}

        def send_head(self):
            work.served.append(self.path)
            return super().send_head()

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), functools.partial(Handler, directory=str(SITE)))
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        yield f'http://127.0.0.1:{server.server_address[1]}'
    finally:
        server.shutdown()
        server.server_close()
        thread.join()


@pytest.fixture(scope='module')
def driver(work):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    # As root (CI) Chromium runs only without its sandbox.
    if os.getuid() == 0:
        options.add_argument('--no-sandbox')
    for arg in ['--headless=new', '--disable-gpu', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-dev-shm-usage', f'--user-data-dir={work.root / "profile"}',
                f'--window-size={WIDTH},{HEIGHT}']:
        options.add_argument(arg)
    options.set_capability('goog:loggingPrefs', {'performance': 'ALL', 'browser': 'ALL'})
    browser = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    try:
        # The logs so far are of the browser's own new-tab page (chrome://), before any page of the test.
        browser.get('about:blank')
        browser.get_log('performance')
        browser.get_log('browser')
        yield browser
    finally:
        browser.quit()


def record(driver, work):
    """Moves the browser's logs so far into work: the URLs requested and the pages' errors."""
    for entry in driver.get_log('performance'):
        message = json.loads(entry['message'])['message']
        if message['method'] == 'Network.requestWillBeSent':
            work.requests.append(message['params']['request']['url'])
    work.errors += [e['message'] for e in driver.get_log('browser') if e['level'] == 'SEVERE']


def viewport(driver, width, height, scale=1):
    driver.execute_cdp_cmd('Emulation.setDeviceMetricsOverride',
                           {'width': width, 'height': height, 'deviceScaleFactor': scale, 'mobile': False})


class Page:
    """The page at url, its downloads saved into work.downloads."""

    def __init__(self, driver, work, url):
        self.driver, self.work = driver, work
        record(driver, work)
        work.errors.clear()
        viewport(driver, WIDTH, HEIGHT)
        driver.execute_cdp_cmd('Browser.setDownloadBehavior', {'behavior': 'allow', 'downloadPath': str(work.downloads)})
        driver.get(url)
        self.wait("return document.getElementById('status').textContent.startsWith('Ready')", 10)

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def wait(self, script, timeout=10, *args):
        WebDriverWait(self.driver, timeout, poll_frequency=0.05).until(lambda d: d.execute_script(script, *args))

    def text(self, selector):
        return self.js('return document.querySelector(arguments[0]).textContent', selector)

    def hidden(self, selector):
        return self.js('return document.querySelector(arguments[0]).hidden', selector)

    def error_hidden(self):
        hidden = self.hidden('#error')
        return hidden, self.text('#error')

    def open_file(self, path):
        before = self.text('#status')
        self.driver.find_element(By.ID, 'file').send_keys(str(path))
        self.wait("""const status = document.getElementById('status').textContent;
                     return (status !== arguments[0] && !status.startsWith('Converting')) ||
                            !document.getElementById('error').hidden;""", 60, before)

    def downloaded(self, button, name):
        """Clicks a download button and gives the file's bytes once it is complete."""
        for f in self.work.downloads.iterdir():
            f.unlink()
        self.driver.find_element(By.CSS_SELECTOR, button).click()
        path = self.work.downloads / name
        # Chromium first reserves the name with an empty file, writes beside it
        # (NAME.crdownload) and then renames: the download is complete when
        # the name alone is there, not empty (no file here is), and stays so.
        last_size = -1
        for _ in range(400):
            names = [f.name for f in self.work.downloads.iterdir()]
            size = path.stat().st_size if path.exists() else -1
            if names == [name] and size > 0 and size == last_size:
                break
            last_size = size
            time.sleep(0.05)
        assert path.exists(), f'{name} was not downloaded: {[f.name for f in self.work.downloads.iterdir()]}'
        return path.read_bytes()

    def canvas_pixels(self):
        data = self.js("""const canvas = document.getElementById('canvas');
            const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
            let text = '';
            for (let i = 0; i < data.length; i += 0x8000) text += String.fromCharCode(...data.subarray(i, i + 0x8000));
            return btoa(text);""")
        return base64.b64decode(data)

    def press(self, key):
        ActionChains(self.driver).send_keys(key).perform()

    def close(self):
        record(self.driver, self.work)
        self.driver.get('about:blank')


def assert_no_error(page):
    assert page.hidden('#error'), page.text('#error')


def shown(page, selector):
    """Whether the element is rendered: laid out with a size, whatever its attributes say."""
    return page.js("""const element = document.querySelector(arguments[0]);
        return getComputedStyle(element).display !== 'none' && element.getClientRects().length > 0;""", selector)


def assert_hidden_is_not_rendered(page):
    """Every element with the hidden attribute is rendered as display: none (a stylesheet may override it)."""
    rendered = page.js("""return Array.from(document.querySelectorAll('[hidden]'))
        .filter((e) => getComputedStyle(e).display !== 'none').map((e) => e.id || e.tagName);""")
    assert rendered == [], f'hidden but rendered: {rendered}'


# The WCAG 2.x contrast of every piece of text shown against what is behind it:
# the text's colour (with its alpha and its ancestors' opacity) over the
# backgrounds of its ancestors, over the page's canvas colour.
LOW_CONTRAST = """
const rgba = (text) => {
  const probe = document.createElement('span');
  probe.style.color = text;
  document.body.append(probe);
  const v = getComputedStyle(probe).color.match(/[\\d.]+/g).map(Number);
  probe.remove();
  return [v[0], v[1], v[2], v.length > 3 ? v[3] : 1];
};
const over = (top, bottom) => top.map((v, i) => (i < 3 ? v * top[3] + bottom[i] * (1 - top[3]) : 1));
const luminance = (c) => c.slice(0, 3).map((v) => (v /= 255) <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4)
  .reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i], 0);
const canvas = rgba('Canvas');
const low = [];
for (const element of document.body.querySelectorAll('*')) {
  const text = Array.from(element.childNodes).some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim());
  if (!text || !element.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true })) continue;
  const chain = [];
  for (let e = element; e; e = e.parentElement) chain.unshift(e);
  let behind = canvas;
  let opacity = 1;
  for (const e of chain) {
    const style = getComputedStyle(e);
    behind = over(rgba(style.backgroundColor), behind);
    opacity *= Number(style.opacity);
  }
  const colour = rgba(getComputedStyle(element).color);
  const front = over([...colour.slice(0, 3), colour[3] * opacity], behind);
  const [a, b] = [luminance(front), luminance(behind)].sort((x, y) => y - x);
  const ratio = (a + 0.05) / (b + 0.05);
  if (ratio < 4.5)
    low.push(`${element.tagName}#${element.id} "${element.textContent.trim().slice(0, 30)}": ${ratio.toFixed(2)}:1, ` +
             `rgb(${front.slice(0, 3).map(Math.round)}) on rgb(${behind.slice(0, 3).map(Math.round)})`);
}
return low;
"""


def colour_scheme(driver, scheme):
    driver.execute_cdp_cmd('Emulation.setEmulatedMedia', {'features': [{'name': 'prefers-color-scheme', 'value': scheme}]})


# ---- the tests, in this order: the last looks at every request the others made

def test_bitmap_downloads_as_the_iif_file_iif_compress_makes(driver, work, origin):
    page = Page(driver, work, origin + '/index.html')
    assert_hidden_is_not_rendered(page)
    page.open_file(work.bmp)
    assert_no_error(page)
    assert_hidden_is_not_rendered(page)
    assert not shown(page, '#legend'), 'the legend shows while the map is off'
    facts = page.js("return document.getElementById('facts').innerText")
    assert '300 × 200 pixels' in facts
    # The IIF file's size, and beside it its share of the input file's.
    share = re.fullmatch(r'([\d,]+) bytes \((\d+\.\d\d) × the BMP file\)', page.text('#fact-iif'))
    assert share, page.text('#fact-iif')
    assert share[1] == f'{len(work.expected_iif):,}'
    assert abs(float(share[2]) - len(work.expected_iif) / work.bmp.stat().st_size) <= 0.005
    assert re.search(r'\d+\.\d ms', facts), facts
    assert page.downloaded('#download-iif', 'photo.iif') == work.expected_iif
    assert page.canvas_pixels() == rgba_of(work.pic), "the picture shown is the bitmap's"

    # The block-mode map, by keyboard: the toggle takes Space.
    page.js("document.getElementById('map-toggle').focus()")
    page.press(Keys.SPACE)
    assert page.js('return document.getElementById("canvas").dataset.showing') == 'map'
    assert shown(page, '#legend')
    work.native('info', work.iif, '--map', work.root / 'map.png')
    assert page.canvas_pixels() == rgba_of_file(work.root / 'map.png'), 'the map iif info --map draws'
    legend = page.js("""return Array.from(document.querySelectorAll('#legend li'), (li) =>
        [li.textContent, getComputedStyle(li.querySelector('.swatch')).backgroundColor]);""")
    colours = json.loads(subprocess.run(
        ['node', '--input-type=module', '-e',
         f"import {{ mapColours }} from {json.dumps((ROOT / 'web/package/vorlane.js').as_uri())};"
         'console.log(JSON.stringify(mapColours));'], check=True, capture_output=True, text=True).stdout)
    assert len(colours) > 1
    assert legend == [[c['kind'], 'rgb({}, {}, {})'.format(*c['rgb'])] for c in colours]
    page.press(Keys.SPACE)
    assert page.js('return document.getElementById("canvas").dataset.showing') == 'image'
    assert not shown(page, '#legend')
    assert_hidden_is_not_rendered(page)
    record(driver, work)
    assert work.errors == []

    # At 200% zoom (half the width in CSS pixels) nothing needs a sideways scroll.
    viewport(driver, WIDTH // 2, HEIGHT, 2)
    assert page.js('return document.documentElement.scrollWidth <= window.innerWidth'), 'too wide at 200%'
    viewport(driver, WIDTH, HEIGHT)
    # The README's picture: the sample photo with its map.
    sample = ROOT / 'samples/sunset.bmp'
    if os.environ.get('VORLANE_SCREENSHOT') and sample.exists():
        page.open_file(sample)
        driver.find_element(By.ID, 'map-toggle').click()
        driver.get_screenshot_as_file(os.environ['VORLANE_SCREENSHOT'])
    page.close()


def test_every_text_has_contrast_in_both_colour_schemes(driver, work, origin):
    page = Page(driver, work, origin + '/')
    try:
        for scheme in ['light', 'dark']:
            colour_scheme(driver, scheme)
            # A refusal, then a picture with its map, its legend and its downloads: every text the page shows.
            page.open_file(work.save('refused.iif', b'not an IIF file'))
            assert shown(page, '#error')
            low = page.js(LOW_CONTRAST)
            page.open_file(work.iif)
            assert_no_error(page)
            driver.find_element(By.ID, 'map-toggle').click()
            assert shown(page, '#legend')
            low += page.js(LOW_CONTRAST)
            assert low == [], f'{scheme}: text below 4.5:1: {low}'
    finally:
        colour_scheme(driver, '')
    page.close()


def test_iif_file_shows_the_pixels_and_downloads_as_iif_decompress_makes(driver, work, origin):
    page = Page(driver, work, origin + '/')
    page.open_file(work.iif)
    assert_no_error(page)
    assert page.canvas_pixels() == rgba_of(work.pic)
    assert page.downloaded('#download-bmp', 'photo.bmp') == (work.root / 'expected.bmp').read_bytes()
    # Dropped on the page rather than chosen: the same file shows the same pixels.
    page.js("""document.getElementById('canvas').getContext('2d').clearRect(0, 0, 300, 200);
               document.getElementById('status').textContent = '';""")
    page.js("""const transfer = new DataTransfer();
        transfer.items.add(new File([Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0))], arguments[1]));
        document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));""",
            base64.b64encode(work.expected_iif).decode(), 'photo.iif')
    page.wait("return document.getElementById('status').textContent.startsWith('photo.iif converted')")
    assert page.canvas_pixels() == rgba_of(work.pic)
    # The PNG made by the browser holds the same pixels: the tool compresses it to the same IIF file.
    png = work.save('back.png', page.downloaded('#download-png', 'photo.png'))
    work.native('compress', png, '-o', work.root / 'back.iif')
    assert (work.root / 'back.iif').read_bytes() == work.expected_iif
    # And that PNG opened in the page gives that IIF file too, through the browser's decoder.
    page.open_file(png)
    assert page.downloaded('#download-iif', 'back.iif') == work.expected_iif
    page.close()


def browser_image(page, kind, alpha):
    """An image the browser itself encodes (kind 'image/png' or 'image/jpeg'), each 8 x 8 square another colour, with alpha."""
    url = page.js("""const canvas = document.createElement('canvas');
        canvas.width = 90;
        canvas.height = 40;
        const context = canvas.getContext('2d');
        for (let y = 0; y < 40; y += 8)
          for (let x = 0; x < 90; x += 8) {
            context.fillStyle = `rgba(${x * 2}, ${y * 5}, ${(x * y) % 256}, ${arguments[1]})`;
            context.fillRect(x, y, 8, 8);
          }
        return canvas.toDataURL(arguments[0], 0.9);""", kind, alpha)
    return base64.b64decode(url[url.index(',') + 1:])


def test_jpeg_converts_through_the_browsers_decoder(driver, work, origin):
    page = Page(driver, work, origin + '/')
    jpeg = work.save('drawn.jpg', browser_image(page, 'image/jpeg', 1))
    page.open_file(jpeg)
    assert_no_error(page)
    assert re.search(r'drawn\.jpg \(JPEG\)', page.text('#fact-name'))
    iif = work.save('drawn.iif', page.downloaded('#download-iif', 'drawn.iif'))
    work.native('decompress', iif, '-o', work.root / 'drawn.bmp')
    with Image.open(work.root / 'drawn.bmp') as image:
        assert image.size == (90, 40)
    assert rgba_of_file(work.root / 'drawn.bmp') == page.canvas_pixels()
    page.close()


def iif_header(width, height, bits, payload):
    return struct.pack('<4i', width, height, bits, payload)


def test_damaged_or_other_files_show_why_they_cannot_be_converted_in_place_of_the_last_picture(driver, work, origin):
    page = Page(driver, work, origin + '/')
    # What the file was taken for, and why it failed.
    cases = [
        ('cut.iif', work.expected_iif[:100], r'cut\.iif: cannot convert it as an IIF file \(by its name\): '
         r'truncated IIF file: its header promises \d+ payload bytes, the file holds 84$'),
        ('huge.iif', iif_header(16384, 16384, 24, 1 << 20) + bytes([7]) * (1 << 20),
         r'huge\.iif: cannot convert it as an IIF file: image too large: 16384 x 16384 pixels take \d+ bytes'),
        ('empty.bmp', b'', r'empty\.bmp: cannot convert it as a BMP file \(by its name\): the file is empty$'),
        ('cut.bmp', work.bmp.read_bytes()[:1000], r'cut\.bmp: cannot convert it as a BMP file: .*(truncated|ends)'),
        ('notes.txt', b'not a picture at all', r'notes\.txt: cannot convert it as an IIF file '
         r'\(it does not begin as a BMP, PNG or JPEG file does\): .*IIF file'),
        ('glass.png', browser_image(page, 'image/png', 0.5),
         r'glass\.png: cannot convert it as a PNG file: it has transparency, which IIF cannot keep$'),
        ('broken.png', bytes([0x89, 0x50, 0x4E, 0x47, 13, 10, 26, 10]) + bytes(40),
         r'broken\.png: cannot convert it as a PNG file: this browser cannot decode it$'),
    ]
    for name, data, words in cases:
        page.open_file(work.bmp)
        assert shown(page, '#result') and page.js("return document.querySelectorAll('#downloads button').length") == 1
        page.open_file(work.save(name, data))
        assert shown(page, '#error'), name
        assert re.search(words, page.text('#error')), (name, page.text('#error'))
        assert page.js("return document.getElementById('error').getAttribute('role')") == 'alert'
        # The error replaces the picture before it, and its download.
        assert not shown(page, '#result'), name
        assert page.js("return document.querySelectorAll('#downloads button, #result canvas[width]:not([width=\"0\"])')"
                       ".length") == 0, name
    # A good file afterwards clears the message.
    page.open_file(work.iif)
    assert page.hidden('#error') is True
    page.close()


def test_a_large_picture_fits_the_window_and_zooms_by_keyboard_buttons_and_wheel(driver, work, origin):
    page = Page(driver, work, origin + '/')
    wide = work.root / 'wide.bmp'
    Image.radial_gradient('L').resize((3000, 2000)).convert('RGB').save(wide)
    page.open_file(wide)
    assert_no_error(page)
    size = '''const canvas = document.getElementById('canvas').getBoundingClientRect();
        const box = document.getElementById('picture');
        return [canvas.width, canvas.height, box.scrollWidth > box.clientWidth || box.scrollHeight > box.clientHeight,
                box.clientWidth, window.innerHeight, document.getElementById('zoom-level').textContent];'''

    # Fitted by default: the whole picture shows, within the box's width and the window's height, with no scrollbar.
    width, height, scrolls, room, window_height, level = page.js(size)
    assert width <= room and height <= window_height and not scrolls, (width, height, room, window_height)
    assert abs(width / height - 1.5) < 0.01 and width >= room - 1, (width, height, room)
    fitted = re.fullmatch(r'Fit: ([\d.]+) %', level)
    assert fitted and abs(float(fitted[1]) - width / 30) <= 0.1, level
    # The picture's box is reached with Tab and has a name.
    box = driver.find_element(By.ID, 'picture')
    assert box.aria_role == 'region' and box.accessible_name == 'Picture: wide.bmp'
    for _ in range(20):
        if page.js('return document.activeElement.id') == 'picture':
            break
        page.press(Keys.TAB)
    assert page.js('return document.activeElement.id') == 'picture'
    # Keys on the picture, each giving the zoom it should.
    for key, shown_width, label in [('1', 3000, '100 %'), ('+', 4500, '150 %'), ('-', 3000, '100 %'),
                                    ('-', 2250, '75 %'), ('0', width, level)]:
        page.press(key)
        now = page.js(size)
        assert (now[0], now[5]) == (shown_width, label), key
        assert now[2] == (shown_width > room), f'{key}: scrollbars {now[2]}'
    # Ctrl and the wheel over the picture, and the buttons.
    ActionChains(driver).key_down(Keys.CONTROL).scroll_from_origin(
        ScrollOrigin.from_element(box), 0, -100).key_up(Keys.CONTROL).perform()
    assert page.js(size)[0] > width, 'Ctrl and the wheel zoom in'
    driver.find_element(By.ID, 'zoom-actual').click()
    assert page.js(size)[0] == 3000
    driver.find_element(By.ID, 'zoom-fit').click()
    assert page.js(size)[0] == width
    record(driver, work)
    assert work.errors == []
    page.close()


def test_works_from_file_url_and_the_file_input_is_reached_with_the_keyboard(driver, work):
    page = Page(driver, work, (SITE / 'index.html').as_uri())
    page.press(Keys.TAB)
    assert page.js('return document.activeElement.id') == 'file'
    page.open_file(work.bmp)
    assert_no_error(page)
    assert page.downloaded('#download-iif', 'photo.iif') == work.expected_iif
    page.close()


def test_no_request_went_anywhere_but_the_test_server_and_the_site_folder(driver, work, origin):
    record(driver, work)
    site_url = SITE.as_uri()
    assert work.requests
    elsewhere = [url for url in work.requests if not url.startswith((origin + '/', site_url + '/', 'blob:', 'data:'))
                 and url != 'about:blank']
    assert elsewhere == []
    # Only the page's own files were asked of the server.
    assert sorted(set(work.served)) == ['/', '/app.js', '/index.html', '/style.css', '/vorlane-site.js']
