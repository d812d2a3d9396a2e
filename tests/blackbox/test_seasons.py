"""Seasons, retired players and the provisional marks, against the real
binary: the default pages stay byte for byte as they were, seasons refuse
what cannot be stored, and a retired player leaves every list of who can
play, rank or be mailed while keeping their history."""

import hashlib
import re
import unittest

import generated_club
from harness import ServerTest, add_match

# The pages of the generated club as the server served them before seasons,
# retirement and the provisional marks existed (status, SHA-256 of the body).
BEFORE = {
    "/leaderboard": (200, "597dfa00a8b6cf7a5024371fe45806273cebb9a3f702268592d250ac7a07167d"),
    "/api/leaderboard": (200, "192feb37750d065b881c89f94be62f78b1048b4442af0084374c07fe780a0fee"),
    "/players": (200, "01fac42adb435e2e59194f15240852dbf514187cfd40a09c1dc99cb5870d24a7"),
    "/api/players": (200, "3a1b4508445e4e3af1f1be7a3cd230119ab217959cbc9a045e3c0a9d9b1c6c95"),
    "/players/1": (200, "695bb3a643631532016dd26b6eacfa56a5535c3b99ff5fbf00c918d9c83f97cc"),
    "/players/6": (200, "5cf90c16fbf5cfce4e06984fb6a6b2ad72b04732dafea8fead8da834d1c505b3"),
    "/players/23": (200, "c7e24b51865578f19158c4bcfc34d75c0022dbdae00265e35946612fdacf71e5"),
    "/players/24": (200, "5e5519fcbb8f60499d016b5f5c9b8b4efa1c4c12e3b57804d74718f095dd2ab1"),
    "/matches/new": (200, "5d0fd7fcb0fb6322b6543116ed591f3ddad69f166f1103a28a9b61ece2bf9be1"),
    "/matches": (200, "2f0b5d192dfa8c678da5ec61de693d7ff7d6aa38c824c9f3a71f256e02efb5ec"),
    "/matches/1/edit": (200, "05ed9b241c1b76e4ddda9354bef957a887d14cd6798b1c98c0c47b4b723def70"),
    "/matches/701/edit": (200, "79ce21cfbb5fe88b1550d24d8686fb06844eef58e36e309d8d32919b8694d3a4"),
    "/balance": (200, "f998edc04425b7407ec4d189413ed8dfe16470ac4de0447162fd562da502ad81"),
    "/balance?p1=1&p2=2&p3=3&p4=4":
        (200, "3e73a10a018f40b0df1845f16d01adcb4549cd4f2714c0fc7cff60f62b440c10"),
    "/sessions/1999/preview":
        (200, "bc28c995888a5ed413ae95d2e7773d51e51f252fe28e3a2882430ca94980435f"),
    "/daily?date=2024-03-01":
        (200, "d60bb412f3a38dcb0691dfdd7621efab6356958d2dbf1753000e79760e99bc30"),
    "/daily/public?date=2024-03-01":
        (200, "0a0548b3bdf73f1296dd5424c29f16595d9d758429214ff55919a6e8f32340ce"),
}


class DefaultPagesStayAsTheyWere(ServerTest):
    """Both settings at their defaults (empty counts as unset), no season, no
    one retired."""

    server_env = {"PROVISIONAL_MATCHES": "", "LEADERBOARD_MIN_MATCHES": "",
                  "CHART_LIBRARY_CDN": "https://cdn.jsdelivr.net"}

    def test_every_page_byte_for_byte(self):
        ids = generated_club.build(self.server.db_path)
        pages = generated_club.default_pages(ids)
        self.assertEqual(sorted(pages), sorted(BEFORE))
        for path in pages:
            r = self.server.get(path)
            self.assertEqual((r.status, hashlib.sha256(r.body).hexdigest()), BEFORE[path], path)
        # A season that does not hold today adds only the leaderboard's link
        # to the list of seasons.
        self.assertEqual(self.server.post_form("/seasons", {
            "name": "Old", "first_day": "2020-01-01", "last_day": "2020-12-31"}).status, 303)
        board = self.server.get("/leaderboard").text
        self.assertIn('<a href="/seasons">📅 All seasons</a>', board)
        self.assertNotIn("Current season", board)
        without_link = re.sub(r'\s*<p class="season-link".*?</p>', "", board, flags=re.S)
        self.assertEqual(hashlib.sha256(without_link.encode()).hexdigest(),
                         BEFORE["/leaderboard"][1])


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
