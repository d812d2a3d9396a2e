"""Seasons, retired players and the provisional marks, against the real
binary: the default pages stay byte for byte as they were, seasons refuse
what cannot be stored, and a retired player leaves every list of who can
play, rank or be mailed while keeping their history."""

import os
import re
import shutil
import tempfile
import unittest

import generated_club
from harness import Server, ServerTest, add_match

def pages_of(server, paths):
    out = {}
    for path in paths:
        r = server.get(path)
        out[path] = (r.status, r.body)
    return out


class DefaultPagesStayAsTheyWere(unittest.TestCase):
    """Both settings at their defaults (empty counts as unset), no season, no
    one retired: the pages are those of a server with the marks turned off,
    and name neither seasons nor retirement nor provisional ratings."""

    defaults = {"PROVISIONAL_MATCHES": "", "LEADERBOARD_MIN_MATCHES": "",
                "CHART_LIBRARY_CDN": "https://cdn.jsdelivr.net"}

    def test_every_page_byte_for_byte(self):
        tmp = tempfile.mkdtemp(prefix="rallyboard-seasons-")
        self.addCleanup(shutil.rmtree, tmp, True)
        db = os.path.join(tmp, "club.db")
        server = Server(db, env=self.defaults).wait_ready()
        try:
            ids = generated_club.build(db)
            paths = generated_club.default_pages(ids)
            by_default = pages_of(server, paths)
        finally:
            server.stop()
        for path, (status, body) in by_default.items():
            self.assertEqual(status, 200, path)
            for word in ("provisional", "season", "retired"):
                self.assertNotIn(word, body.decode().lower(), path)

        server = Server(db, env=dict(self.defaults, PROVISIONAL_MATCHES="0",
                                     LEADERBOARD_MIN_MATCHES="0")).wait_ready()
        try:
            self.assertEqual(pages_of(server, paths), by_default)
            # A season that does not hold today adds only the leaderboard's
            # link to the list of seasons.
            self.assertEqual(server.post_form("/seasons", {
                "name": "Old", "first_day": "2020-01-01", "last_day": "2020-12-31"}).status, 303)
            board = server.get("/leaderboard").text
            self.assertIn('<a href="/seasons">📅 All seasons</a>', board)
            self.assertNotIn("Current season", board)
            without_link = re.sub(r'\s*<p class="season-link".*?</p>', "", board, flags=re.S)
            self.assertEqual(without_link.encode(), by_default["/leaderboard"][1])
        finally:
            server.stop()


def seed(db_path, server):
    """Ann, Bob, Cy and Dee (all with e-mail) and matches in January and
    February 2024; returns the ids by name."""
    ids = dict(zip(("Ann", "Bob", "Cy", "Dee"),
                   server.add_players("Ann", "Bob", "Cy", "Dee", email="x@club.example")))
    a, b, c, d = (ids[n] for n in ("Ann", "Bob", "Cy", "Dee"))
    add_match(db_path, "singles", 11, 5, "2024-01-10 18:00:00", [(a, 1, 40.7, 1540.7),
                                                                 (b, 2, -40.7, 1459.3)])
    add_match(db_path, "doubles", 11, 0, "2024-01-20 18:00:00",
              [(a, 1, 48.0, 1548.0), (b, 1, 48.0, 1548.0),
               (c, 2, -48.0, 1452.0), (d, 2, -48.0, 1452.0)])
    add_match(db_path, "singles", 3, 11, "2024-02-05 18:00:00", [(a, 1, -44.4, 1496.3),
                                                                (c, 2, 44.4, 1544.4)])
    return ids


class Seasons(ServerTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.ids = seed(cls.server.db_path, cls.server)
        r = cls.server.post_form("/seasons", {"name": "Winter", "first_day": "2024-01-01",
                                              "last_day": "2024-01-31"})
        assert r.status == 303, r.text
        cls.winter = cls.server.query("SELECT id FROM seasons WHERE name = 'Winter'")[0][0]

    def seasons(self):
        return self.server.query("SELECT name, first_day, last_day FROM seasons ORDER BY id")

    def test_refused_forms_are_shown_again_with_the_reason(self):
        cases = [
            ("", "2024-03-01", "", "Give the season a name."),
            ("Bad", "2024-02-30", "", "The first day must be a date written YYYY-MM-DD."),
            ("Bad", "24-03-01", "", "The first day must be a date written YYYY-MM-DD."),
            ("Bad", "2024-03-01", "soon", "The last day must be a date written YYYY-MM-DD"),
            ("Bad", "2024-03-10", "2024-03-01", "The last day comes before the first day."),
            # Sharing only the last day of Winter is an overlap too.
            ("Bad", "2024-01-31", "2024-02-10", "These days overlap another season"),
            ("Bad", "2023-12-01", "", "These days overlap another season"),
            ("Bad", "2023-06-01", "2024-06-01", "These days overlap another season"),
        ]
        before = self.seasons()
        for name, first, last, message in cases:
            with self.subTest(name=name, first=first, last=last):
                r = self.server.post_form("/seasons", {"name": name, "first_day": first,
                                                       "last_day": last})
                self.assertEqual(r.status, 422)
                self.assertIn(message, r.text)
                self.assertIn(f'value="{first}"', r.text)  # as typed
                self.assertIn("<h1>📅 Seasons</h1>", r.text)
        self.assertEqual(self.seasons(), before)

    def test_end_and_rename(self):
        r = self.server.post_form("/seasons", {"name": "Spring", "first_day": "2024-03-01"})
        self.assertEqual(r.status, 303)
        spring = self.server.query("SELECT id FROM seasons WHERE name = 'Spring'")[0][0]
        # An open season overlaps any later one until it is ended.
        self.assertEqual(self.server.post_form("/seasons", {
            "name": "Later", "first_day": "2025-01-01"}).status, 422)
        for last, message in (("2024-02-28", "The last day comes before the first day."),
                              ("2024-13-01", "The last day must be a date")):
            r = self.server.post_form(f"/seasons/{spring}/end", {"last_day": last})
            self.assertEqual(r.status, 422, last)
            self.assertIn(message, r.text)
        # Winter cannot be stretched into Spring.
        r = self.server.post_form(f"/seasons/{self.winter}/end", {"last_day": "2024-03-05"})
        self.assertEqual(r.status, 422)
        self.assertIn("These days overlap another season", r.text)
        self.assertEqual(self.server.post_form(f"/seasons/{spring}/end",
                                               {"last_day": "2024-05-31"}).status, 303)
        self.assertEqual(self.server.post_form(f"/seasons/{spring}/rename",
                                               {"name": "Spring <24>"}).status, 303)
        self.assertIn(("Spring <24>", "2024-03-01", "2024-05-31"), self.seasons())
        page = self.server.get(f"/seasons/{spring}")
        self.assertIn("<h1>📅 Spring &lt;24&gt;</h1>", page.text)
        self.assertIn("No matches in this season", page.text)
        self.assertEqual(self.server.post_form("/seasons/99999/rename", {"name": "x"}).status,
                         404)
        self.assertEqual(self.server.get("/seasons/99999").status, 404)

    def test_standings_and_list(self):
        page = self.server.get(f"/seasons/{self.winter}").text
        singles, doubles = page.split("<h2>👥 Doubles</h2>")
        ann, bob = self.ids["Ann"], self.ids["Bob"]
        # Only January: Ann's February loss is not in it.
        self.assertRegex(singles, r'🥇 1</td><td><a href="/players/%d">Ann</a></td><td>1</td>'
                         r'<td>1</td><td>0</td><td class="rating-up">\+40\.7</td><td>1541'
                         r' <span class="provisional">provisional</span>' % ann)
        self.assertIn('🥈 2</td><td><a href="/players/%d">Bob</a>' % bob, singles)
        self.assertIn('<td class="rating-down">-48.0</td><td>1452', doubles)
        self.assertEqual(doubles.count("🥇"), 1)
        listing = self.server.get("/seasons").text
        self.assertIn(f'<a href="/seasons/{self.winter}">Winter</a></td><td>2024-01-01 – '
                      f'2024-01-31</td><td>🥇 <a href="/players/{ann}">Ann</a>', listing)
        profile = self.server.get(f"/players/{ann}").text
        self.assertIn("<h2>📅 Seasons</h2>", profile)
        self.assertIn(f'<a href="/seasons/{self.winter}">Winter</a></td><td>singles</td>'
                      '<td>1</td><td>1-0</td>', profile)


class RetiredPlayers(ServerTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.ids = seed(cls.server.db_path, cls.server)
        cls.server.post_form("/seasons", {"name": "Winter", "first_day": "2024-01-01",
                                          "last_day": "2024-01-31"})

    def test_retired_player_leaves_every_list_and_keeps_their_history(self):
        cy = self.ids["Cy"]
        edit = self.server.get(f"/players/{cy}/edit").text
        self.assertIn(f'action="/players/{cy}/retire"', edit)
        self.assertNotIn("/delete", edit)  # Cy has played
        r = self.server.post_form(f"/players/{cy}/retire", {})
        self.assertEqual((r.status, r.headers["location"]), (303, f"/players/{cy}"))
        option = f'<option value="{cy}"'
        lists = {
            "/matches/new": option,
            "/balance": option,
            "/leaderboard": f'href="/players/{cy}"',
            "/api/leaderboard": '"Cy"',
            "/seasons/1": f'href="/players/{cy}"',
            "/sessions/2/preview": "<strong>Cy</strong>",
        }
        for path, mark in lists.items():
            self.assertNotIn(mark, self.server.get(path).text, path)
        # Still in the history, the correction form (chosen) and the profile.
        self.assertIn("</span> Cy <span", self.server.get("/matches").text)
        correction = self.server.get("/matches/3/edit").text
        self.assertIn(f'<option value="{cy}" selected>Cy', correction)
        profile = self.server.get(f"/players/{cy}").text
        self.assertIn("🏁 Retired", profile)
        self.assertIn("<h1>👤 Cy</h1>", profile)
        self.assertIn(f'action="/players/{cy}/return"', self.server.get(f"/players/{cy}/edit").text)
        self.assertEqual(self.server.post_form(f"/players/{cy}/return", {}).status, 303)
        for path, mark in lists.items():
            self.assertIn(mark, self.server.get(path).text, path)

    def test_only_a_player_without_matches_can_be_deleted(self):
        ann = self.ids["Ann"]
        new = self.server.add_player("Newcomer")
        self.assertIn(f'action="/players/{new}/delete"', self.server.get(f"/players/{new}/edit").text)
        r = self.server.post_form(f"/players/{ann}/delete", {})
        self.assertEqual(r.status, 422)
        self.assertIn("This player has played matches and cannot be deleted", r.text)
        self.assertEqual(self.server.query("SELECT COUNT(*) FROM players WHERE id = ?", (ann,)),
                         [(1,)])
        r = self.server.post_form(f"/players/{new}/delete", {})
        self.assertEqual((r.status, r.headers["location"]), (303, "/players"))
        self.assertEqual(self.server.query("SELECT COUNT(*) FROM players WHERE id = ?", (new,)),
                         [(0,)])
        for path in ("retire", "return", "delete"):
            self.assertEqual(self.server.post_form(f"/players/99999/{path}", {}).status, 404)


class OrganiserPassword(ServerTest):
    server_env = {"ORGANISER_PASSWORD": "a long passphrase"}

    def test_retiring_and_seasons_need_the_login(self):
        db = self.server.db_path
        import sqlite3
        conn = sqlite3.connect(db)
        pid = conn.execute("INSERT INTO players (name) VALUES ('Ann')").lastrowid
        conn.commit()
        conn.close()
        for path, fields in ((f"/players/{pid}/retire", {}), (f"/players/{pid}/delete", {}),
                             ("/seasons", {"name": "W", "first_day": "2024-01-01"})):
            r = self.server.post_form(path, fields)
            self.assertEqual(r.status, 303, path)
            self.assertTrue(r.headers["location"].startswith("/login"), path)
            r = self.server.request("POST", path, body="name=W&first_day=2024-01-01", headers={
                "Content-Type": "application/x-www-form-urlencoded", "Sec-Fetch-Site": "cross-site"})
            self.assertEqual(r.status, 403, path)
        self.assertEqual(self.server.query("SELECT COUNT(*) FROM retired_players"), [(0,)])
        self.assertEqual(self.server.query("SELECT COUNT(*) FROM players"), [(1,)])
        self.assertEqual(self.server.query("SELECT COUNT(*) FROM seasons"), [(0,)])


class Settings(ServerTest):
    server_env = {"PROVISIONAL_MATCHES": "2", "LEADERBOARD_MIN_MATCHES": "1"}

    def test_marks_and_left_out_line(self):
        ids = seed(self.server.db_path, self.server)
        board = self.server.get("/leaderboard").text
        singles, doubles = board.split("<h2>📊 Top Doubles</h2>")
        mark = ' <span class="provisional" style="font-size: 12px; color: #999; ' \
               'font-weight: normal;">provisional</span>'
        # Ann has two singles matches, Bob and Cy one each; Dee none.
        self.assertRegex(singles, r'>Ann</a></div>\s*<strong>\d+</strong>')
        self.assertRegex(singles, r'>Bob</a></div>\s*<strong>\d+%s</strong>' % re.escape(mark))
        self.assertNotIn(">Dee<", singles)
        self.assertIn("1 player with fewer than 1 singles matches left out", singles)
        self.assertNotIn("left out", doubles)
        self.assertNotIn('"Dee"', self.server.get("/api/leaderboard").text.split('"singles"')[1])
        profile = self.server.get(f"/players/{ids['Bob']}").text
        self.assertIn(f'<div class="stat-value">1500{mark}</div><div class="stat-label">Singles',
                      profile)


if __name__ == "__main__":
    unittest.main()
