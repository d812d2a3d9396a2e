"""The daily summary page, the public daily page and the send route, against
the real binary. Matches are recorded through the form (stored at the
current UTC time) or written straight into the database file."""

import datetime
import unittest

from harness import ServerTest, add_match

CDN = "http://127.0.0.1:9"


class Daily(ServerTest):
    # UTC, so that the local "today" of the pages is the UTC date the
    # recorder stores.
    server_env = {"CHART_LIBRARY_CDN": CDN, "TZ": "UTC"}

    def test_a_recorded_match_shows_on_todays_pages(self):
        ann = self.server.add_player("Ann Today", "ann@example.com")
        bob = self.server.add_player("</script>Bob & \"Co\"")
        r = self.server.post_form("/matches/new", {
            "match_type": "singles", "team1_player1": ann, "team1_player2": "",
            "team2_player1": bob, "team2_player2": "", "team1_score": 11, "team2_score": 4})
        self.assertEqual(r.status, 303)
        today = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d")

        page = self.server.get("/daily")
        self.assertEqual((page.status, page.headers["content-type"]),
                         (200, "text/html; charset=utf-8"))
        self.assertIn(f'id="datePicker" name="date" value="{today}"', page.text)
        self.assertIn("<strong>SINGLES</strong>", page.text)
        self.assertIn("&lt;/script&gt;Bob &amp; &quot;Co&quot;", page.text)
        # the library, the charts and the date picker
        self.assertEqual(page.text.count("</script>"), 3)
        self.assertIn(f'action="/daily/send?date={today}"', page.text)
        self.assertIn("Send daily summary to 1 player(s)?", page.text)
        self.assertIn(f'<script src="{CDN}/npm/chart.js"></script>', page.text)

        public = self.server.get("/daily/public")
        self.assertEqual(public.status, 200)
        self.assertIn(f"<span>{today}</span>", public.text)
        self.assertNotIn("ann@example.com", public.text)
        self.assertIn("<strong>SINGLES</strong>", public.text)

        # No mail settings: the send route answers 500 with a short text and
        # the server goes on.
        sent = self.server.request("POST", f"/daily/send?date={today}")
        self.assertEqual((sent.status, sent.headers["content-type"]),
                         (500, "text/plain; charset=utf-8"))
        self.assertTrue(0 < len(sent.text) < 200)
        self.assertEqual(self.server.get("/daily").status, 200)

    def test_public_page_steps_a_day_across_month_and_year_ends(self):
        for date, prev, nxt in (("2024-03-01", "2024-02-29", "2024-03-02"),
                                ("2024-12-31", "2024-12-30", "2025-01-01"),
                                ("2023-03-01", "2023-02-28", "2023-03-02")):
            r = self.server.get(f"/daily/public?date={date}")
            self.assertEqual(r.status, 200)
            self.assertIn(f'<a href="/daily/public?date={prev}">&larr; Prev</a>', r.text)
            self.assertIn(f'<a href="/daily/public?date={nxt}">Next &rarr;</a>', r.text)
            self.assertIn("No matches recorded for this date.", r.text)

    def test_dates_that_are_no_dates_never_fail(self):
        today = datetime.datetime.now(datetime.timezone.utc).date()
        around = (today - datetime.timedelta(days=1), today + datetime.timedelta(days=1))
        for raw, shown in (("%3Cb%3E%22x", "&lt;b&gt;&quot;x"), ("", ""), ("2023-02-29", "2023-02-29"),
                           ("9999-12-31", "9999-12-31"), ("0000-01-01", "0000-01-01"),
                           ("x" * 3000, "x" * 3000), ("%E2%80%A8", "\u2028")):
            for path in ("/daily/public", "/daily"):
                r = self.server.get(f"{path}?date={raw}")
                self.assertEqual(r.status, 200, (path, raw[:20]))
            r = self.server.get(f"/daily/public?date={raw}")
            self.assertIn(f"<span>{shown}</span>", r.text)
            if raw.startswith("%3C") or raw == "":
                self.assertIn(f"date={around[0]:%Y-%m-%d}\">&larr; Prev", r.text)
                self.assertIn(f"date={around[1]:%Y-%m-%d}\">Next &rarr;", r.text)
        self.assertIn('date=9999-12-31">Next', self.server.get("/daily/public?date=9999-12-31").text)

    def test_bad_queries_and_days_without_recipients(self):
        r = self.server.get("/daily?date=2024-01-01&date=2024-01-02")
        self.assertEqual(r.status, 400)
        self.assertEqual(self.server.get("/daily/public?date=%ZZ").status, 400)
        for date in ("2001-01-01", "nonsense", ""):
            r = self.server.request("POST", f"/daily/send?date={date}")
            self.assertEqual((r.status, r.text), (400, "No recipients with email addresses"))
        self.assertEqual(self.server.get("/daily/send").status, 405)

    def test_the_day_is_the_utc_date_shown_five_hours_back(self):
        cy = self.server.add_player("Cy Shift", "cy@example.com")
        dee = self.server.add_player("Dee Shift")
        add_match(self.server.db_path, "doubles", 9, 11, "2022-06-02 02:30:00",
                  [(cy, 1, -20.0, 1480.0), (dee, 2, 20.0, 1520.0)])
        page = self.server.get("/daily/public?date=2022-06-02").text
        self.assertIn("<tr><td>21:30</td><td><strong>DOUBLES</strong></td>", page)
        self.assertIn("if ([\"21:30\"].length > 0)", page)
        self.assertIn("No matches recorded", self.server.get("/daily/public?date=2022-06-01").text)


if __name__ == "__main__":
    unittest.main()
