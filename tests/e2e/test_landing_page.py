"""The landing page and the icon, through the real binary; the page as a browser draws it."""

import os
import shutil
import struct
import subprocess
import tempfile
import unittest
import zlib

from harness import Exporter

def read_png(path):
    """Decodes an 8-bit RGB or RGBA PNG (no interlace) into (width, height, rows of pixels)."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat = 8, b""
    while pos < len(data):
        (length,), kind = struct.unpack(">I", data[pos:pos + 4]), data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and colour in (2, 6) and interlace == 0, (depth, colour, interlace)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    bpp = 4 if colour == 6 else 3
    stride = width * bpp
    raw = zlib.decompress(idat)
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 0xFF
        rows.append([tuple(line[x * bpp:x * bpp + 3]) for x in range(width)])
        prev = line
    return width, height, rows


def near(pixel, colour, tolerance=10):
    return all(abs(p - c) <= tolerance for p, c in zip(pixel, colour))


class LandingPageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.exporter = Exporter().start()

    @classmethod
    def tearDownClass(cls):
        cls.exporter.__exit__(None, None, None)

    def test_root_serves_the_page_for_any_method(self):
        status, headers, body = self.exporter.request("/")
        self.assertEqual(status, 200)
        self.assertEqual(headers["content-type"], "text/html; charset=UTF-8")
        page = body.decode()
        self.assertTrue(page.startswith("\n<!DOCTYPE html>"), page[:40])
        for fragment in ("<title>skewgauge</title>", "<h1>skewgauge</h1>",
                         '<li><a href="/metrics">Metrics</a></li>',
                         '<p class="version">Version: 1.0.0</p>',
                         '<link rel="icon" type="image/x-icon" href="/favicon.ico">'):
            self.assertIn(fragment, page)
        status, headers, posted = self.exporter.request("/", method="POST", body=b"x=1")
        self.assertEqual((status, posted), (200, body))

    def test_other_paths_are_not_found(self):
        for path in ("/index.html", "/metrics/", "/favicon.ico/", "/nothing/here"):
            with self.subTest(path=path):
                status, headers, body = self.exporter.request(path)
                self.assertEqual(status, 404)
                self.assertEqual(body, b"404 page not found\n")
                self.assertEqual(headers["content-type"], "text/plain; charset=utf-8")

    def test_icon(self):
        for method in ("GET", "POST"):
            status, headers, body = self.exporter.request("/favicon.ico", method=method)
            self.assertEqual(status, 200)
            self.assertEqual(headers["content-type"], "image/x-icon")
            self.assertEqual(len(body), 4286)
            self.assertEqual(struct.unpack("<HHH", body[:6]), (0, 1, 1))
            # One 32x32 32-bit image of 4264 bytes at offset 22.
            self.assertEqual(struct.unpack("<BBBBHHII", body[6:22]), (32, 32, 0, 0, 1, 32, 4264, 22))

    @unittest.skipUnless(shutil.which("chromium"), "chromium is not installed")
    def test_browser_draws_the_styled_page(self):
        work = tempfile.mkdtemp(prefix="sg-chromium-")
        try:
            keep = os.environ.get("SG_SCREENSHOT_DIR")
            shot = os.path.join(keep or work, "landing-page.png")
            profile = os.path.join(work, "profile")
            os.makedirs(profile)
            env = dict(os.environ, HOME=work)
            subprocess.run(
                ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                 "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile,
                 "--screenshot=" + shot, "--window-size=800,600",
                 f"http://127.0.0.1:{self.exporter.port}/"],
                env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL, timeout=120, check=True)
            width, height, rows = read_png(shot)
            self.assertEqual((width, height), (800, 600))
            pixels = [p for row in rows for p in row]
            # The background gradient runs between its two colours, from one corner to the
            # opposite one; white text sits on it in the upper part.
            self.assertTrue(any(near(p, (0x6E, 0x7D, 0xFF)) for p in pixels), "no #6e7dff")
            self.assertTrue(any(near(p, (0x00, 0xB5, 0xE2)) for p in pixels), "no #00b5e2")
            top = [p for row in rows[:height // 3] for p in row]
            self.assertGreater(sum(near(p, (255, 255, 255), 3) for p in top), 500)
            # Unstyled, the page would be mostly white.
            self.assertLess(sum(near(p, (255, 255, 255), 3) for p in pixels), len(pixels) // 10)
        finally:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
