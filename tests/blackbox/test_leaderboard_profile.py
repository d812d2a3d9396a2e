"""The leaderboards, the leaderboard API and the profile page, against the
real binary. Matches are written straight into the database file, the way
the recorder stores them."""

import sqlite3
import unittest

from harness import ServerTest, add_match

CDN = "http://127.0.0.1:9"


def seed(db_path):
    """Players and matches; returns the ids by name."""
    db = sqlite3.connect(db_path)
    try:
        ids = {}
        for name, singles, doubles, rd in (("Ann", 1623.9, 1499.5, 87.9),
                                            ("<Bo & Co>", 1499.5, 1510.0, 200.2),
                                            ("Cy", 1500.0, 1500.0, 350.0),
                                            ("Bench", 2000.0, 2000.0, 350.0)):
            cur = db.execute("INSERT INTO players (name, singles_rating, doubles_rating, "
                             "singles_rd, doubles_rd) VALUES (?, ?, ?, ?, ?)",
                             (name, singles, doubles, rd, rd))
            ids[name] = cur.lastrowid
        db.commit()
    finally:
        db.close()
    add_match(db_path, "singles", 11, 5, "2024-05-01 18:30:12",
              [(ids["Ann"], 1, 12.7, 1512.7), (ids["<Bo & Co>"], 2, -12.7, 1487.3)])
    add_match(db_path, "doubles", 7, 7, "2024-05-01 19:00:00",
              [(ids["Ann"], 1, -3.9, 1496.1), (ids["Cy"], 1, -3.9, 1496.1),
               (ids["<Bo & Co>"], 2, 3.9, 1503.9)])
    return ids


class EmptyDatabase(ServerTest):
    def test_empty_lists(self):
        r = self.server.get("/api/leaderboard")
        self.assertEqual((r.status, r.headers["content-type"]), (200, "application/json"))
        self.assertEqual(r.text, '{"doubles":[],"singles":[]}')
        page = self.server.get("/leaderboard")
        self.assertEqual(page.status, 200)
        self.assertNotIn('href="/players/', page.text)


class LeaderboardAndProfile(ServerTest):
    server_env = {"CHART_LIBRARY_CDN": CDN}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.ids = seed(cls.server.db_path)

    def test_api_leaderboard_to_the_byte(self):
        r = self.server.get("/api/leaderboard")
        self.assertEqual((r.status, r.headers["content-type"]), (200, "application/json"))
        self.assertEqual(
            r.text,
            '{"doubles":[{"name":"<Bo & Co>","rank":1,"rating":1510,"rd":200},'
            '{"name":"Cy","rank":2,"rating":1500,"rd":350},'
            '{"name":"Ann","rank":3,"rating":1499,"rd":87}],'
            '"singles":[{"name":"Ann","rank":1,"rating":1623,"rd":87},'
            '{"name":"Cy","rank":2,"rating":1500,"rd":350},'
            '{"name":"<Bo & Co>","rank":3,"rating":1499,"rd":200}]}')

    def test_leaderboard_page(self):
        r = self.server.get("/leaderboard")
        self.assertEqual((r.status, r.headers["content-type"]), (200, "text/html; charset=utf-8"))
        singles, doubles = r.text.split("<h2>📊 Top Doubles</h2>")
        self.assertIn('🥇</span><strong>1.</strong> <a href="/players/%d">Ann</a></div>'
                      % self.ids["Ann"], singles)
        self.assertIn('🥉</span><strong>3.</strong> <a href="/players/%d">&lt;Bo &amp; Co&gt;</a>'
                      % self.ids["<Bo & Co>"], singles)
        self.assertIn("<strong>1624</strong>", singles)
        self.assertIn('🥇</span><strong>1.</strong> <a href="/players/%d">&lt;Bo &amp; Co&gt;</a>'
                      % self.ids["<Bo & Co>"], doubles)
        self.assertNotIn("Bench", r.text)

    def test_profile_page(self):
        r = self.server.get("/players/%d" % self.ids["<Bo & Co>"])
        self.assertEqual((r.status, r.headers["content-type"]), (200, "text/html; charset=utf-8"))
        page = r.text
        self.assertIn("<title>&lt;Bo &amp; Co&gt; - Rallyboard</title>", page)
        self.assertIn("<h1>👤 &lt;Bo &amp; Co&gt;</h1>", page)
        self.assertIn('<script src="%s/npm/chart.js"></script>' % CDN,
                      page[:page.index("</head>")])
        self.assertIn("data: [1487,1504],", page)
        self.assertIn('labels: ["",""],', page)
        # The drawn doubles match is rated as a team-2 win but counted as no win.
        self.assertIn('<div class="stat-value">0-2</div><div class="stat-label">W-L (0%)</div>',
                      page)
        self.assertIn('<div style="margin: 20px 0;"><span class="achievement">🎾 First Match</span>'
                      '</div>', page)
        self.assertIn('<span class="badge badge-loss">L</span></td><td class="rating-up">+3</td>'
                      '<td>2024-05-01 19:00</td>', page)
        self.assertIn('<td class="rating-down">-12</td><td>2024-05-01 18:30</td>', page)
        self.assertIn("No doubles matches yet", page)

        ann = self.server.get("/players/%d" % self.ids["Ann"]).text
        self.assertIn('<a href="/players/%d">&lt;Bo &amp; Co&gt;</a></td><td>1</td><td>0</td>'
                      '<td>100%%</td>' % self.ids["<Bo & Co>"], ann)
        # A partner of a drawn match only decided nothing together: not listed.
        self.assertNotIn(">Cy</a>", ann)
        self.assertIn("No doubles matches yet", ann)

    def test_profile_errors(self):
        r = self.server.get("/players/abc")
        self.assertEqual((r.status, r.headers["content-type"]), (400, "text/plain; charset=utf-8"))
        r = self.server.get("/players/999999")
        self.assertEqual((r.status, r.text), (404, "Player not found"))
        self.assertEqual(r.headers["content-type"], "text/plain; charset=utf-8")


if __name__ == "__main__":
    unittest.main()
