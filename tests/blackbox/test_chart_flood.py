"""A flood of the largest chart images, each a new address, while pages are
read: drawing takes only a few of the workers that pages share, so pages
keep answering at once; images beyond that are refused for a moment (503
with Retry-After), and the e-mail's ordinary images still draw afterwards."""

import http.client
import json
import os
import sys
import threading
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import HOST, PORT, Server  # noqa: E402
from reliability import scaled  # noqa: E402

CLIENTS = 32
FLOOD_SECONDS = 3.0


def big_chart(n):
    """64 filled curves on 2,000 x 2,000 pixels: some 0.3 s to draw."""
    datasets = [{"data": [(p * 37 + m * 91 + n) % 1000 for m in range(18)], "tension": 1,
                 "fill": True} for p in range(64)]
    c = json.dumps({"type": "line", "data": {"datasets": datasets}}, separators=(",", ":"))
    return f"/chart?c={urllib.parse.quote(c)}&w=2000&h=2000&bkg=white"


class ChartFlood(unittest.TestCase):
    def test_pages_keep_answering_while_images_are_drawn(self):
        server = Server().wait_ready()
        try:
            statuses = []
            lock = threading.Lock()
            stop_at = time.monotonic() + FLOOD_SECONDS

            def flood(client):
                conn = http.client.HTTPConnection(HOST, PORT, timeout=scaled(60))
                n = client
                while time.monotonic() < stop_at:
                    conn.request("GET", big_chart(n))
                    res = conn.getresponse()
                    res.read()
                    with lock:
                        statuses.append(res.status)
                    n += CLIENTS
                    if res.status == 503:
                        time.sleep(0.05)
                conn.close()

            threads = [threading.Thread(target=flood, args=(i,)) for i in range(CLIENTS)]
            for t in threads:
                t.start()
            time.sleep(0.5)  # the flood under way
            slowest = 0.0
            conn = http.client.HTTPConnection(HOST, PORT, timeout=scaled(60))
            while time.monotonic() < stop_at:
                began = time.monotonic()
                conn.request("GET", "/leaderboard")
                res = conn.getresponse()
                res.read()
                self.assertEqual(res.status, 200)
                slowest = max(slowest, time.monotonic() - began)
                time.sleep(0.02)
            conn.close()
            for t in threads:
                t.join(scaled(60))

            self.assertLess(slowest, scaled(0.25), "a page waited behind the drawings")
            self.assertEqual(set(statuses) - {200, 503}, set(), statuses)
            self.assertIn(200, statuses)
            self.assertIn(503, statuses)
            small = json.dumps({"type": "line", "data": {"labels": ["19:05"], "datasets": [
                {"label": "Ann", "data": [1516], "borderColor": "rgb(0,53,148)"}]}})
            after = server.get(f"/chart?c={urllib.parse.quote(small)}&w=500&h=250&bkg=white")
            self.assertEqual(after.status, 200)
        finally:
            server.stop()


if __name__ == "__main__":
    unittest.main()
