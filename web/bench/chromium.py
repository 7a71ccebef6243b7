"""bench.mjs --chromium's part in Debian's Chromium (chromium-driver and
python3-selenium): the page from file://, each bitmap opened through its file
input for the page's own time, then the codec's calls in the page on the same
file. Reads {"repetitions": N, "rows": [{name, path, megapixels,
nativeEncode, nativeDecode}, ...]} on stdin, prints markdown."""

import json
import os
import pathlib
import re
import shutil
import sys
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

SITE = pathlib.Path(__file__).resolve().parent / '../site/index.html'

# The codec's encode and decode in the page, medians of `reps` runs after a warm-up.
TIMES = """
const [element, reps, done] = arguments;
element.files[0].arrayBuffer().then((buffer) => {
  const bmp = new Uint8Array(buffer);
  element.remove();
  const iif = Vorlane.compressBitmap(bmp);
  const { width, height, data } = Vorlane.decode(iif);
  const rgb = new Uint8Array(3 * width * height);
  for (let i = 0, j = 0; i < data.length; i += 4, j += 3) rgb.set(data.subarray(i, i + 3), j);
  const median = (work) => {
    work();
    const t = [];
    for (let k = 0; k < reps; k++) {
      const s = performance.now();
      work();
      t.push(performance.now() - s);
    }
    return t.sort((a, b) => a - b)[Math.floor(reps / 2)];
  };
  done([median(() => Vorlane.encode({ width, height, data: rgb })), median(() => Vorlane.decode(iif))]);
});
"""


def main():
    job = json.load(sys.stdin)
    reps, rows = job['repetitions'], job['rows']
    profile = tempfile.mkdtemp(prefix='vorlane-bench-chromium-')
    options = webdriver.ChromeOptions()
    options.binary_location = os.environ.get('CHROMIUM', '/usr/bin/chromium')
    if os.getuid() == 0:
        options.add_argument('--no-sandbox')
    for arg in ['--headless=new', '--disable-gpu', '--no-first-run', f'--user-data-dir={profile}']:
        options.add_argument(arg)
    driver = webdriver.Chrome(service=Service(os.environ.get('CHROMEDRIVER', '/usr/bin/chromedriver')), options=options)
    try:
        driver.set_script_timeout(600)
        driver.get(SITE.resolve().as_uri())
        js = driver.execute_script
        WebDriverWait(driver, 30).until(lambda d: js("return document.getElementById('status').textContent.startsWith('Ready')"))
        version = driver.capabilities.get('browserVersion', '?')
        build = 'SIMD' if js('return Vorlane.simd') else 'plain'
        print(f'\n## In Chromium {version} (the page from file://, {build} build)\n')
        print('| image | MP | page: open to shown | wasm enc | x native | wasm dec | x native |')
        print('|---|---:|---:|---:|---:|---:|---:|')
        for r in rows:
            # The page's own figure: bitmap to IIF and back to pixels, as it shows it.
            before = js("return document.getElementById('status').textContent")
            driver.find_element(By.ID, 'file').send_keys(str(pathlib.Path(r['path']).resolve()))
            WebDriverWait(driver, 120, poll_frequency=0.05).until(lambda d: js(
                """const s = document.getElementById('status').textContent;
                   return (s !== arguments[0] && !s.startsWith('Converting')) || !document.getElementById('error').hidden;""",
                before))
            page_ms = float(re.search(r'[\d.]+', js("return document.getElementById('fact-time').textContent")).group())
            # The codec's calls in the page on the same file, through an input of their own.
            element = js("""const element = document.createElement('input');
                            element.type = 'file';
                            document.body.append(element);
                            return element;""")
            element.send_keys(str(pathlib.Path(r['path']).resolve()))
            enc, dec = driver.execute_async_script(TIMES, element, reps)
            print(f"| {r['name']} | {r['megapixels']:.2f} | {page_ms:.1f} | {enc:.1f} | {enc / r['nativeEncode']:.2f} | "
                  f"{dec:.1f} | {dec / r['nativeDecode']:.2f} |")
        largest = max(rows, key=lambda r: r['megapixels'])
        print(f"\nLargest image: {largest['name']}, {largest['megapixels']:.1f} MP.")
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == '__main__':
    main()
