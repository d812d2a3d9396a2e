"""Who may change data, against the real binary: cross-site form posts are
refused always; with ORGANISER_PASSWORD set every write needs a login while
reading stays open; failed logins are slowed and never logged with the
password; every answer carries the browser security headers."""

import json
import time
import unittest
import urllib.parse

from harness import ServerTest

OWN_ORIGIN = "http://127.0.0.1:3000"
PASSWORD = "Tr0ub4dor&3 x+y"
FORM = {"Content-Type": "application/x-www-form-urlencoded"}
SECURITY_HEADERS = {
    "x-content-type-options": "nosniff",
    "referrer-policy": "same-origin",
    "x-frame-options": "DENY",
}

# Every write route and send route with a body that its handler takes on the
# data the tests set up (players 1 to 4, match 1 in session 1), in an order
# in which each can run.
WRITE_ROUTES = [
    ("/players/new", {"name": "Eve"}),
    ("/players/1/edit", {"name": "Ann B", "email": "", "singles_rating": "1500",
                         "doubles_rating": "1500"}),
    ("/matches/new", {"match_type": "singles", "team1_player1": "1", "team2_player1": "2",
                      "team1_score": "11", "team2_score": "5"}),
    ("/matches/2/edit", {"match_type": "singles", "team1_player1": "1", "team2_player1": "2",
                         "team1_score": "11", "team2_score": "7"}),
    ("/matches/2/remove", {}),
    ("/matches/1/delete", {}),
    ("/sessions/1/send", {}),
    ("/daily/send", {}),
]
READ_ROUTES = ["/", "/leaderboard", "/players", "/players/new", "/players/1", "/players/1/edit",
               "/matches", "/matches/new", "/balance", "/sessions", "/sessions/1/preview",
               "/daily", "/daily?date=2024-02-29", "/api/players", "/api/leaderboard"]


class TrustServerTest(ServerTest):
    def post(self, path, fields=None, headers=None):
        return self.server.request("POST", path, body=urllib.parse.urlencode(fields or {}),
                                   headers={**FORM, **(headers or {})})

    def counts(self):
        players = json.loads(self.server.get("/api/players").body)
        history = self.server.get("/matches").text
        return players, history

    def add_players(self, headers=None):
        for name in ("Ann", "Ben", "Cat", "Dee"):
            self.assertEqual(self.post("/players/new", {"name": name}, headers).status, 303)
        res = self.post("/matches/new", WRITE_ROUTES[2][1], headers)
        self.assertEqual(res.status, 303)


class WithoutPassword(TrustServerTest):
    def test_cross_site_posts_are_refused_and_change_nothing(self):
        self.add_players()
        before = self.counts()
        foreign = [{"Origin": "http://127.0.0.1:3999"}, {"Origin": "null"},
                   {"Origin": "http://evil.example"}, {"Sec-Fetch-Site": "cross-site"},
                   {"Origin": OWN_ORIGIN, "Sec-Fetch-Site": "cross-site"}]
        for path, fields in WRITE_ROUTES:
            for headers in foreign:
                res = self.post(path, fields, headers)
                self.assertEqual((res.status, res.text), (403, "Cross-site request refused"),
                                 (path, headers))
                self.assertTrue(res.headers["content-type"].startswith("text/plain"))
        self.assertEqual(self.counts(), before)

    def test_same_origin_forms_and_clients_without_headers_work(self):
        same = {"Origin": OWN_ORIGIN, "Sec-Fetch-Site": "same-origin", "Referer": OWN_ORIGIN + "/"}
        res = self.post("/players/new", {"name": "Same"}, same)
        self.assertEqual((res.status, res.headers.get("location")), (303, "/players"))
        res = self.post("/players/new", {"name": "Plain"})
        self.assertEqual(res.status, 303)
        names = [p["name"] for p in json.loads(self.server.get("/api/players").body)]
        self.assertIn("Same", names)
        self.assertIn("Plain", names)

    def test_no_login_anywhere(self):
        self.assertEqual(self.server.get("/login").status, 404)
        self.assertEqual(self.post("/logout").status, 404)
        home = self.server.get("/")
        self.assertNotIn("Log in", home.text)
        self.assertNotIn("vary", home.headers)

    def test_security_headers_on_every_answer(self):
        answers = {
            "page": self.server.get("/"),
            "json": self.server.get("/api/players"),
            "head": self.server.request("HEAD", "/leaderboard"),
            "404": self.server.get("/no/such/page"),
            "405": self.post("/players"),
            "400": self.server.get("/players/abc/edit"),
            "403": self.post("/players/new", {"name": "X"}, {"Origin": "null"}),
            "415": self.server.request("POST", "/players/new", body="{}",
                                       headers={"Content-Type": "application/json"}),
        }
        for what, res in answers.items():
            for name, value in SECURITY_HEADERS.items():
                self.assertEqual(res.headers.get(name), value, (what, name))

    def test_only_the_public_daily_page_may_be_framed(self):
        public = self.server.get("/daily/public")
        self.assertEqual(public.status, 200)
        self.assertNotIn("x-frame-options", public.headers)
        self.assertEqual(public.headers["x-content-type-options"], "nosniff")
        self.assertEqual(public.headers["referrer-policy"], "same-origin")
        self.assertEqual(self.server.get("/daily").headers["x-frame-options"], "DENY")


class WithPassword(TrustServerTest):
    server_env = {"ORGANISER_PASSWORD": PASSWORD}

    def log_in(self):
        res = self.post("/login", {"password": PASSWORD, "next": "/matches"})
        self.assertEqual((res.status, res.headers.get("location")), (303, "/matches"))
        cookie = res.headers["set-cookie"]
        for flag in ("HttpOnly", "SameSite=Strict", "Path=/", "Max-Age=43200"):
            self.assertIn(flag, cookie.split("; "))
        return {"Cookie": cookie.split(";")[0]}

    def test_every_write_route_needs_the_login_cookie(self):
        cookie = self.log_in()
        self.add_players(cookie)
        before = self.counts()
        strangers = [{}, {"Cookie": "rallyboard_session=" + "0" * 64},
                     {"Cookie": "rallyboard_session="}]
        for path, fields in WRITE_ROUTES:
            for headers in strangers:
                res = self.post(path, fields, {**headers, "Referer": OWN_ORIGIN + "/matches"})
                self.assertEqual(res.status, 303, (path, headers))
                self.assertEqual(res.headers["location"], "/login?next=/matches", path)
        self.assertEqual(self.counts(), before)

        # The handlers run: the send routes' own answer, as no player has an e-mail address.
        expected = [(303, "/players"), (303, "/players/1"), (303, "/matches"), (303, "/matches"),
                    (303, "/matches"), (303, "/matches"), (400, None), (400, None)]
        for (path, fields), answer in zip(WRITE_ROUTES, expected):
            res = self.post(path, fields, cookie)
            self.assertEqual((res.status, res.headers.get("location")), answer, path)
        players, history = self.counts()
        self.assertEqual(len(players), 5)
        self.assertIn("Ann B", [p["name"] for p in players])

        # After logging out the same cookie is worth nothing.
        res = self.post("/logout", {}, cookie)
        self.assertEqual((res.status, res.headers.get("location")), (303, "/"))
        res = self.post("/players/new", {"name": "Late"}, cookie)
        self.assertEqual(res.status, 303)
        self.assertTrue(res.headers["location"].startswith("/login?next="))

    def test_reading_stays_open_and_the_nav_offers_a_login(self):
        self.assertEqual(self.post("/players/new", {"name": "Ann"}).status, 303)  # to the login
        for path in READ_ROUTES + ["/login", "/login?next=/balance"]:
            res = self.server.get(path)
            self.assertEqual(res.status, 200, path)
            for name, value in SECURITY_HEADERS.items():
                self.assertEqual(res.headers.get(name), value, (path, name))
        public = self.server.get("/daily/public")
        self.assertEqual(public.status, 200)
        self.assertNotIn("x-frame-options", public.headers)
        self.assertNotIn("Log in", public.text)
        home = self.server.get("/").text
        self.assertIn('<a href="/login?next=/" class="btn">Log in</a>', home)
        self.assertNotIn("Log out", home)
        logged_in = self.server.request("GET", "/", headers=self.log_in()).text
        self.assertIn(">Log out</button>", logged_in)
        self.assertNotIn("Log in</a>", logged_in)

    def test_login_does_not_lead_to_another_site(self):
        for next_path in ("//evil.example/", "https://evil.example/", "/\\evil.example",
                          "/login?next=/players"):
            res = self.post("/login", {"password": PASSWORD, "next": next_path})
            self.assertEqual((res.status, res.headers.get("location")), (303, "/"), next_path)


class SlowedLogins(TrustServerTest):
    server_env = {"ORGANISER_PASSWORD": PASSWORD}

    def test_wrong_passwords_are_slowed_and_never_logged(self):
        guesses = [f"guess-{n}-Zq9" for n in range(5)]
        for guess in guesses:
            res = self.post("/login", {"password": guess})
            self.assertEqual(res.status, 401)
            self.assertIn("Wrong password.", res.text)
            self.assertNotIn(guess, res.text)
        # Now even the right password has to wait.
        res = self.post("/login", {"password": PASSWORD})
        self.assertEqual((res.status, res.text), (429, "Too many failed logins, try again in 1 s"))
        self.assertEqual(res.headers["retry-after"], "1")
        self.assertNotIn("set-cookie", res.headers)
        self.assertEqual(self.post("/players/new", {"name": "X"}).status, 303)  # not logged in

        time.sleep(1.2)
        res = self.post("/login", {"password": PASSWORD, "next": "/players"})
        self.assertEqual((res.status, res.headers.get("location")), (303, "/players"))

        time.sleep(0.2)  # let the output pumps catch up
        log = "\n".join(self.server.stdout_lines + self.server.stderr_lines)
        for secret in guesses + [PASSWORD, urllib.parse.quote_plus(PASSWORD), "Zq9"]:
            self.assertNotIn(secret, log)
        failures = [l for l in self.server.stderr_lines if l.startswith("Failed organiser login")]
        self.assertEqual(failures, ["Failed organiser login from 127.0.0.1"] * 5)


if __name__ == "__main__":
    unittest.main()
