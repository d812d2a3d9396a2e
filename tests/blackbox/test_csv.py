"""CSV export and import: the round trip through the command line is exact
to the bit, a second import changes nothing, text a spreadsheet would run
is neutralised and reads back as it was, one bad line stops the whole file
unless the skip flag is given, and bad input is refused line by line
without much memory."""

import os
import shutil
import sqlite3
import tempfile
import unittest

from csv_support import dump, make_club, read_csv, run, run_measured, write_csv
from harness import Server

HOSTILE = ["=HYPERLINK(\"http://evil.example\",\"x\")", "+cmd|' /C calc'!A0", "-2+3", "@SUM(A1)",
           "\tTabbed", "\rReturn", "'Quoted", "Comma, and \"quotes\"", "Zoë Ångström"]

MATCH_HEADER = ["time", "type", "team1_player1", "team1_player2", "team2_player1",
                "team2_player2", "team1_score", "team2_score"]


class Workspace(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="rallyboard-csv-")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.tmp, name)

    def empty_db(self, name):
        db = self.path(name)
        status, _, err = run(db, "export", self.path(name + "-first-export"))
        self.assertEqual(status, 0, err)
        return db


class RoundTripTest(Workspace):
    def test_export_then_import_into_an_empty_database_is_exact_and_a_second_import_changes_nothing(self):
        source = self.path("club.db")
        make_club(source)
        db = sqlite3.connect(source)
        for i, name in enumerate(HOSTILE, start=1):
            db.execute("UPDATE players SET name = ? WHERE id = ?", (name, i))
        db.commit()
        db.close()
        status, _, err = run(source, "export", self.path("out"))
        self.assertEqual(status, 0, err)

        players = read_csv(self.path("out/players.csv"))
        by_id = {row[0]: row for row in players[1:]}
        for i, name in enumerate(HOSTILE, start=1):
            cell = by_id[str(i)][1]
            if name[0] in "=+-@\t\r'":
                self.assertEqual(cell, "'" + name)
            else:
                self.assertEqual(cell, name)
        # Numbers are never prefixed, negative ones included.
        changes = [row[12] for row in read_csv(self.path("out/participants.csv"))[1:]]
        self.assertTrue(any(c.startswith("-") for c in changes))
        for c in changes:
            float(c)
        with open(self.path("out/matches.csv"), "rb") as f:
            raw = f.read()
        self.assertFalse(raw.startswith(b"\xef\xbb\xbf"))
        self.assertEqual(raw.count(b"\r\n"), raw.count(b"\n"))

        target = self.empty_db("copy.db")
        status, out, err = run(target, "import", "players", self.path("out/players.csv"))
        self.assertEqual(status, 0, out + err)
        status, out, err = run(target, "import", "matches", self.path("out/matches.csv"))
        self.assertEqual(status, 0, out + err)
        self.assertIn("Imported 2000 matches", out)
        self.assertEqual(dump(target), dump(source))

        # The ledger: each row's before is the player's previous after in its
        # format, and the stored rating the last after.
        db = sqlite3.connect(target)
        rows = db.execute("SELECT mp.player_id, m.match_type = 'doubles', mp.rating_before, "
                          "mp.rating_after FROM match_participants mp JOIN matches m ON "
                          "m.id = mp.match_id ORDER BY mp.match_id, mp.id").fetchall()
        last = {}
        for player, doubles, before, after in rows:
            if (player, doubles) in last:
                self.assertEqual(before, last[(player, doubles)])
            last[(player, doubles)] = after
        for (player, doubles), after in last.items():
            column = "doubles_rating" if doubles else "singles_rating"
            self.assertEqual(db.execute(f"SELECT {column} FROM players WHERE id = ?",
                                        (player,)).fetchone()[0], after)
        db.close()

        before = dump(target)
        status, out, err = run(target, "import", "players", self.path("out/players.csv"))
        self.assertEqual(status, 0, out + err)
        self.assertIn("Players to be created: 0", out)
        status, out, err = run(target, "import", "matches", self.path("out/matches.csv"))
        self.assertEqual(status, 0, out + err)
        self.assertIn("Matches to be added: 0", out)
        self.assertIn("Duplicates of stored matches, skipped: 2000", out)
        self.assertEqual(dump(target), before)

    def test_the_server_sends_the_same_files_and_needs_the_login_with_a_password(self):
        source = self.path("club.db")
        make_club(source, matches=300)
        status, _, err = run(source, "export", self.path("out"))
        self.assertEqual(status, 0, err)
        server = Server(db_path=source).wait_ready()
        try:
            page = server.get("/export")
            self.assertEqual(page.status, 200)
            for name in ("players", "matches", "participants", "leaderboard"):
                self.assertIn(f'href="/export/{name}.csv"', page.text)
                res = server.get(f"/export/{name}.csv")
                self.assertEqual(res.status, 200)
                self.assertEqual(res.headers["content-type"], "text/csv; charset=utf-8")
                self.assertEqual(res.headers["cache-control"], "no-store")
                with open(self.path(f"out/{name}.csv"), "rb") as f:
                    self.assertEqual(res.body, f.read(), name)
                head = server.request("HEAD", f"/export/{name}.csv")
                self.assertEqual((head.status, head.body), (200, b""))
                self.assertEqual(head.headers["content-length"], str(len(res.body)))
        finally:
            server.stop()
        server = Server(db_path=source, env={"ORGANISER_PASSWORD": "a long passphrase"})
        server.wait_ready()
        try:
            for path in ("/export", "/export/players.csv", "/import"):
                res = server.get(path)
                self.assertEqual(res.status, 303, path)
                self.assertEqual(res.headers["location"], "/login?next=" + path)
        finally:
            server.stop()


def multipart(fields, filename, content):
    boundary = "----rallyboard-test-boundary"
    body = b""
    for name, value in fields.items():
        body += (f"--{boundary}\r\nContent-Disposition: form-data; name=\"{name}\"\r\n\r\n"
                 f"{value}\r\n").encode()
    body += (f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; "
             f"filename=\"{filename}\"\r\nContent-Type: text/csv\r\n\r\n").encode()
    body += content + f"\r\n--{boundary}--\r\n".encode()
    return body, {"Content-Type": f"multipart/form-data; boundary={boundary}"}


class ImportPageTest(Workspace):
    def test_the_upload_shows_the_dry_run_and_the_confirmation_applies_that_file_once(self):
        server = Server().wait_ready()
        try:
            server.add_players("Ann", "Bob")
            rows = [MATCH_HEADER,
                    ["2024-05-01 18:30", "singles", "Ann", "", "Bob", "", "11", "5"],
                    ["2024-05-01 18:40", "singles", "Ann", "", "Cy", "", "11", "7"],
                    ["2024-05-01 18:50", "singles", "Ann", "", "Bob", "", "x", "7"]]
            write_csv(self.path("m.csv"), rows)
            with open(self.path("m.csv"), "rb") as f:
                content = f.read()
            body, headers = multipart({"kind": "matches", "create_players": "1"}, "m.csv", content)
            res = server.request("POST", "/import", body=body, headers=headers)
            self.assertEqual(res.status, 200, res.text)
            self.assertIn("Matches to be added (2)", res.text)
            self.assertIn("<li>Cy</li>", res.text)
            self.assertIn('<td>4</td><td>team1_score &quot;x&quot; is not a whole number</td>',
                          res.text)
            self.assertIn("<td>Ann</td><td>1500.0 → 1578.5</td>", res.text)
            self.assertEqual(server.query("SELECT COUNT(*) FROM matches"), [(0,)])
            token = res.text.split('name="token" value="')[1].split('"')[0]
            confirm = {"token": token, "skip_refused": "1"}
            res = server.post_form("/import/confirm", confirm)
            self.assertEqual(res.status, 200, res.text)
            self.assertIn("Imported 2 matches and created 1 players.", res.text)
            self.assertEqual(server.query("SELECT COUNT(*) FROM matches"), [(2,)])
            self.assertEqual(server.post_form("/import/confirm", confirm).status, 410)
        finally:
            server.stop()

    def test_only_the_upload_route_takes_more_than_64_kib(self):
        server = Server().wait_ready()
        try:
            big = b"name\r\n" + b"".join(b"P%06d\r\n" % i for i in range(10000))
            self.assertGreater(len(big), 64 * 1024)
            body, headers = multipart({"kind": "players"}, "p.csv", big)
            res = server.request("POST", "/import", body=body, headers=headers)
            self.assertEqual(res.status, 200, res.text[:500])
            self.assertIn("Players to be created (10000)", res.text)
            too_big, headers = multipart({"kind": "players"}, "p.csv", b"x" * (8 * 1024 * 1024 + 1))
            self.assertEqual(server.request("POST", "/import", body=too_big, headers=headers).status, 413)
            res = server.request("POST", "/players/new", body=b"name=" + b"x" * (65 * 1024),
                                 headers={"Content-Type": "application/x-www-form-urlencoded"})
            self.assertEqual(res.status, 413)
        finally:
            server.stop()


class ImportRefusalTest(Workspace):
    def setUp(self):
        super().setUp()
        self.db = self.empty_db("club.db")
        players = [["name", "email"]] + [[f"P{i}", ""] for i in range(8)] + [["Ann", "ann@example.com"]]
        write_csv(self.path("players.csv"), players)
        status, out, err = run(self.db, "import", "players", self.path("players.csv"))
        self.assertEqual(status, 0, out + err)

    def matches_file(self, name, rows):
        write_csv(self.path(name), [MATCH_HEADER] + rows)
        return self.path(name)

    def count(self):
        db = sqlite3.connect(self.db)
        try:
            return db.execute("SELECT COUNT(*) FROM matches").fetchone()[0]
        finally:
            db.close()

    def test_one_bad_line_among_ten_thousand_imports_nothing_without_the_skip_flag(self):
        rows = []
        for i in range(10000):
            day, minute = divmod(i, 600)
            rows.append([f"2024-{1 + day // 28:02d}-{1 + day % 28:02d} {8 + minute // 60:02d}:"
                         f"{minute % 60:02d}", "singles", f"P{i % 4}", "", f"P{4 + i % 4}", "",
                         "11", str(i % 10)])
        rows[5000][6] = "eleven"
        path = self.matches_file("ten-thousand.csv", rows)
        status, out, _ = run(self.db, "import", "matches", path)
        self.assertEqual(status, 1)
        self.assertIn('line 5002: team1_score "eleven" is not a whole number', out)
        self.assertIn("Refused lines: 1", out)
        self.assertIn("Nothing was imported", out)
        self.assertEqual(self.count(), 0)
        status, out, _ = run(self.db, "import", "matches", path, "--dry-run", "--skip-refused")
        self.assertEqual((status, self.count()), (0, 0))
        self.assertIn("Matches to be added: 9999", out)
        status, out, _ = run(self.db, "import", "matches", path, "--skip-refused")
        self.assertEqual(status, 0, out)
        self.assertEqual(self.count(), 9999)

    def test_each_kind_of_bad_line_is_reported_with_its_line_number(self):
        good = ["2024-05-01 18:30", "singles", "Ann", "", "P1", "", "11", "5"]
        cases = [
            (["2024-05-01 18:31", "singles", "Ann", "", "P1", "", "11"], "7 fields where the header has 8"),
            (["2024-05-01 18:32", "triples", "Ann", "", "P1", "", "11", "5"], 'unknown match type "triples"'),
            (["2024-05-01 18:33", "singles", "Ann", "", "P1", "", "11.5", "5"], 'team1_score "11.5" is not a whole number'),
            (["2024-05-01 18:34", "singles", "", "", "P1", "", "11", "5"], "team1_player1 is empty"),
            (["2024-05-01 18:35", "doubles", "Ann", "P2", "Ann", "P3", "11", "5"], '"Ann" plays twice'),
            (["01/05/2024 18:36", "singles", "Ann", "", "P1", "", "11", "5"], 'time "01/05/2024 18:36" is not an ISO 8601'),
            (["2024-02-30 18:37", "singles", "Ann", "", "P1", "", "11", "5"], 'time "2024-02-30 18:37"'),
            (["2024-05-01 18:38", "singles", "Nobody", "", "P1", "", "11", "5"], 'no player named "Nobody"'),
            (["2024-05-01 18:39", "doubles", "Ann", "", "P1", "P2", "11", "5"], "a doubles match needs two players a side"),
            (["2024-05-01 18:40", "singles", "Ann", "", "P1", "", "11", "11"], "the scores are equal"),
        ]
        path = self.matches_file("bad.csv", [good] + [row for row, _ in cases])
        with open(path, "ab") as f:
            f.write(b"2024-05-01 18:41,singles,Ann\xff,,P1,,11,5\r\n")
        status, out, _ = run(self.db, "import", "matches", path)
        self.assertEqual(status, 1)
        for line, (_, reason) in enumerate(cases, start=3):
            self.assertIn(f"line {line}: {reason}", out)
        self.assertIn(f"line {len(cases) + 3}: not UTF-8", out)
        self.assertIn("Refused lines: 11", out)
        self.assertEqual(self.count(), 0)

        # Stored now: older matches are refused, the same one is a duplicate.
        status, out, _ = run(self.db, "import", "matches", self.matches_file("one.csv", [good]))
        self.assertEqual(status, 0, out)
        older = ["2024-04-30 09:00", "singles", "Ann", "", "P1", "", "11", "3"]
        status, out, _ = run(self.db, "import", "matches",
                             self.matches_file("again.csv", [older, good]))
        self.assertEqual(status, 1)
        self.assertIn("line 2: older than the newest stored match (2024-05-01 18:30:00)", out)
        self.assertIn("line 3: same as match 1", out)

    def test_times_with_an_offset_are_stored_in_utc_and_new_names_need_the_flag(self):
        path = self.matches_file("zones.csv", [
            ["2024-05-01T20:30+02:00", "doubles", "Ann", "P1", "New One", "New Two", "11", "9"],
            ["2024-05-01T18:45:10Z", "singles", "Ann", "", "P1", "", "3", "11"],
        ])
        status, out, _ = run(self.db, "import", "matches", path)
        self.assertEqual(status, 1)
        self.assertIn('line 2: no player named "New One" (create them with --create-players)', out)
        status, out, _ = run(self.db, "import", "matches", path, "--create-players")
        self.assertEqual(status, 0, out)
        self.assertIn("Players to be created: 2", out)
        db = sqlite3.connect(self.db)
        self.assertEqual(db.execute("SELECT timestamp FROM matches ORDER BY id").fetchall(),
                         [("2024-05-01 18:30:00",), ("2024-05-01 18:45:10",)])
        db.close()

    def test_a_binary_file_or_one_huge_line_is_refused_without_much_memory(self):
        huge = self.path("huge.csv")
        with open(huge, "wb") as f:
            f.write(b",".join(c.encode() for c in MATCH_HEADER) + b"\n")
            for _ in range(64):
                f.write(b"x" * (1 << 20))
        binary = self.path("binary.csv")
        with open(binary, "wb") as f:
            f.write(b",".join(c.encode() for c in MATCH_HEADER) + b"\n")
            f.write(bytes(range(256)) * 64)
        # Against the same command on a one-line file: the sanitizers' own
        # memory differs from build to build, a 64 MiB line does not.
        small = self.matches_file("small.csv", [
            ["2024-05-01 18:30", "singles", "Ann", "", "P1", "", "11", "5"]])
        _, _, _, baseline_kib = run_measured(self.db, "import", "matches", small, "--dry-run")
        status, _, err, peak_kib = run_measured(self.db, "import", "matches", huge)
        self.assertEqual(status, 1)
        self.assertIn("line 2 is longer than 65536 bytes: not a CSV file", err)
        self.assertLess(peak_kib, baseline_kib + 16 * 1024)
        status, _, err = run(self.db, "import", "matches", binary)
        self.assertEqual(status, 1)
        self.assertIn("holds a NUL byte: not a text file", err)
        self.assertEqual(self.count(), 0)


if __name__ == "__main__":
    unittest.main()
