"""The charts with no outside service, through the real binary: the chart
library from the server's own copy (compressed when asked, revalidated by
its tag) and the daily e-mail's chart images drawn by the server's /chart
from the addresses the e-mail carries."""

import email
import email.policy
import gzip
import html
import os
import re
import struct
import sys
import tempfile
import unittest
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

from harness import Server, add_match, wait_until  # noqa: E402
from smtp_relay import SmtpRelay  # noqa: E402

SERVICE = "http://127.0.0.1:3000"
DAY = "2024-03-10"
IMMUTABLE = "public, max-age=31536000, immutable"


def png_size(body):
    """(width, height) from a PNG's header chunk."""
    assert body[:8] == b"\x89PNG\r\n\x1a\n", body[:16]
    return struct.unpack(">II", body[16:24])


class ChartsFromTheServer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="rallyboard-charts-")
        cls.library = os.path.join(cls.tmp, "chart.min.js")
        cls.library_bytes = b"/* stand-in library */\n" + b"".join(
            b"var c%d = %d;\n" % (i, i * 3) for i in range(5000))
        with open(cls.library, "wb") as f:
            f.write(cls.library_bytes)
        cls.relay = SmtpRelay().start()
        try:
            env = dict(cls.relay.server_env(), CHART_LIBRARY_CDN="", CHART_IMAGE_SERVICE=SERVICE,
                       CHART_LIBRARY_FILE=cls.library)
            cls.server = Server(env=env).wait_ready()
        except Exception:
            cls.relay.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.relay.stop()

    def test_the_library_comes_from_the_server_compressed_when_asked(self):
        plain = self.server.get("/npm/chart.js")
        self.assertEqual(plain.status, 200)
        self.assertEqual(plain.body, self.library_bytes)
        self.assertEqual(plain.headers["cache-control"], IMMUTABLE)
        zipped = self.server.request("GET", "/npm/chart.js", headers={"Accept-Encoding": "gzip"})
        self.assertEqual(zipped.headers["content-encoding"], "gzip")
        self.assertEqual(gzip.decompress(zipped.body), self.library_bytes)
        self.assertLess(len(zipped.body), len(self.library_bytes) // 3)
        again = self.server.request("GET", "/npm/chart.js", headers={
            "Accept-Encoding": "gzip", "If-None-Match": zipped.headers["etag"]})
        self.assertEqual((again.status, again.body), (304, b""))
        self.assertEqual(again.headers["etag"], zipped.headers["etag"])
        self.assertEqual(again.headers["vary"], "Accept-Encoding")
        head = self.server.request("HEAD", "/npm/chart.js")
        self.assertEqual((head.status, head.body), (200, b""))
        self.assertEqual(int(head.headers["content-length"]), len(self.library_bytes))
        # Every chart page points at it.
        self.assertIn('<script src="/npm/chart.js"></script>', self.server.get("/daily").text)

    def test_the_emails_images_are_drawn_by_the_server(self):
        ann = self.server.add_player("Ann Lee", "ann@example.com")
        tom = self.server.add_player("Tom&Jerry+1", "tom@example.com")
        cy = self.server.add_player('Cy "#7"', "cy@example.com")
        dee = self.server.add_player("Dee 100%", "")
        add_match(self.server.db_path, "doubles", 11, 7, f"{DAY} 14:00:00",
                  [(ann, 1, 37.8, 1537.8), (tom, 1, 37.8, 1537.8),
                   (cy, 2, -37.8, 1462.2), (dee, 2, -37.8, 1462.2)])
        add_match(self.server.db_path, "singles", 11, 5, f"{DAY} 15:00:00",
                  [(ann, 1, 12.0, 1549.8), (cy, 2, -12.0, 1450.2)])
        add_match(self.server.db_path, "singles", 9, 11, f"{DAY} 15:30:00",
                  [(tom, 1, -9.0, 1528.8), (cy, 2, 9.0, 1459.2)])
        reply = self.server.request("POST", f"/daily/send?date={DAY}")
        self.assertEqual(reply.status, 303, reply.body)
        self.assertTrue(wait_until(lambda: len(self.relay.messages()) == 3, 10.0, 0.02))
        msg = email.message_from_bytes(self.relay.messages()[0]["data"],
                                       policy=email.policy.default)
        body = msg.get_payload(decode=True).decode()
        sources = [html.unescape(s) for s in re.findall(r'<img src="([^"]+)"', body)]
        self.assertEqual(len(sources), 2, body)
        tags = set()
        for source in sources:
            self.assertTrue(source.startswith(SERVICE + "/chart?c="), source)
            path = source[len(SERVICE):]
            image = self.server.get(path)
            self.assertEqual(image.status, 200, image.body[:200])
            self.assertEqual(image.headers["content-type"], "image/png")
            self.assertEqual(png_size(image.body), (500, 250))
            self.assertEqual(image.headers["cache-control"], IMMUTABLE)
            tag = image.headers["etag"]
            tags.add(tag)
            kept = self.server.request("GET", path, headers={"If-None-Match": tag})
            self.assertEqual((kept.status, kept.body), (304, b""))
            self.assertEqual(self.server.get(path).body, image.body)
        self.assertEqual(len(tags), 2)

    def test_an_address_it_cannot_draw_is_a_short_400(self):
        too_wide = urllib.parse.quote('{"type":"line","data":{"datasets":[]}}')
        for path, reason in [
                (f"/chart?c={too_wide}&w=2001&h=250", b"w and h must be whole numbers"),
                ("/chart?c={broken&w=500&h=250", b"description is not valid JSON"),
                (f"/chart?c={too_wide}&bkg=nocolour", b"unknown colour in bkg")]:
            reply = self.server.get(path)
            self.assertEqual(reply.status, 400, path)
            self.assertEqual(reply.headers["content-type"], "text/plain; charset=utf-8")
            self.assertIn(reason, reply.body)


class WithoutTheLibrary(unittest.TestCase):
    def test_a_missing_copy_is_said_at_start_and_not_found(self):
        server = Server(env={"CHART_LIBRARY_CDN": "",
                             "CHART_LIBRARY_FILE": "/nonexistent/chart.min.js"}).wait_ready()
        try:
            self.assertTrue(wait_until(lambda: any(
                line.startswith("Chart library not found (/nonexistent/chart.min.js: ")
                for line in server.stderr_lines), 5.0), server.stderr_lines)
            self.assertEqual(server.get("/npm/chart.js").status, 404)
            self.assertEqual(server.get("/daily").status, 200)
        finally:
            server.stop()


def mapped_libraries(pid):
    """The file names of the shared objects mapped into process `pid`."""
    with open(f"/proc/{pid}/maps") as maps:
        return {os.path.basename(line.split()[-1]) for line in maps if ".so" in line}


class DrawingLibraryOnDemand(unittest.TestCase):
    def test_cairo_is_loaded_at_the_first_image_not_at_start(self):
        # Its libraries kept some 1.7 MiB resident in a server that drew nothing.
        server = Server().wait_ready()
        try:
            self.assertEqual(server.get("/daily").status, 200)
            loaded = mapped_libraries(server.pid)
            self.assertFalse({lib for lib in loaded if lib.startswith(("libcairo", "libpixman"))},
                             loaded)
            chart = urllib.parse.quote('{"type":"line","data":{"labels":["a"],'
                                       '"datasets":[{"label":"x","data":[1]}]}}')
            image = server.get(f"/chart?c={chart}&w=60&h=40")
            self.assertEqual(image.status, 200, image.body[:200])
            self.assertEqual(png_size(image.body), (60, 40))
            self.assertTrue(any(lib.startswith("libcairo.so") for lib in mapped_libraries(server.pid)))
        finally:
            server.stop()


if __name__ == "__main__":
    unittest.main()
