"""Players, match recording and deletion over HTTP against the real binary:
redirects, refused forms, and concurrent recordings that share players."""

import json
import threading
import unittest
import urllib.parse

from harness import ServerTest

FORM_TYPE_TEXT = "Form requests must have `Content-Type: application/x-www-form-urlencoded`"
STEP_11_5 = 40.72727272727273


class PlayersOverHttp(ServerTest):
    def players(self):
        reply = self.server.get("/api/players")
        self.assertEqual(reply.status, 200)
        self.assertEqual(reply.headers["content-type"], "application/json")
        return {p["name"]: p for p in json.loads(reply.text)}

    def add(self, name):
        reply = self.server.post_form("/players/new", {"name": name, "email": ""})
        self.assertEqual(reply.status, 303, reply.text)
        return self.players()[name]["id"]

    def test_create_redirects_to_the_list_and_refuses_a_taken_name(self):
        reply = self.server.post_form("/players/new", {"name": "Ann", "email": ""})
        self.assertEqual((reply.status, reply.headers["location"], reply.body), (303, "/players", b""))
        again = self.server.post_form("/players/new", {"name": "Ann"})
        self.assertEqual(again.status, 400)
        self.assertEqual(again.headers["content-type"], "text/plain; charset=utf-8")
        self.assertEqual(again.text, "Player 'Ann' already exists")
        self.assertEqual(self.server.post_form("/players/new", {"name": "ann"}).status, 303)
        names = list(self.players())
        self.assertLess(names.index("Ann"), names.index("ann"))

    def test_refused_player_forms_store_nothing(self):
        before = self.players()
        cases = [
            ("email=x%40y.z", "missing field `name`"),
            ("name=Dup1&name=Dup2", "duplicate field `name`"),
        ]
        for body, why in cases:
            with self.subTest(body):
                reply = self.server.post_form("/players/new", raw=body)
                self.assertEqual((reply.status, reply.text),
                                 (422, "Failed to deserialize form body: " + why))
        no_type = self.server.request("POST", "/players/new", body="name=NoType")
        self.assertEqual((no_type.status, no_type.text), (415, FORM_TYPE_TEXT))
        self.assertEqual(self.players(), before)

    def test_edit_redirects_to_the_profile_and_refuses_unparsable_ratings(self):
        pid = self.add("Edith")
        for bad in ("nan", "inf", "-inf", "1e999", "", "12abc"):
            with self.subTest(rating=bad):
                reply = self.server.post_form(f"/players/{pid}/edit", {
                    "name": "Edith", "email": "", "singles_rating": bad, "doubles_rating": "1500"})
                self.assertEqual(reply.status, 422)
                self.assertTrue(reply.text.startswith("Failed to deserialize form body: "), reply.text)
        self.assertEqual(self.players()["Edith"]["singles_rating"], 1500.0)

        missing = self.server.post_form(f"/players/{pid}/edit", {"name": "Edith", "singles_rating": "1"})
        self.assertEqual((missing.status, missing.text),
                         (422, "Failed to deserialize form body: missing field `doubles_rating`"))

        ok = self.server.post_form(f"/players/{pid}/edit", {
            "name": "Edith", "email": "", "singles_rating": "1522.5", "doubles_rating": "1600"})
        self.assertEqual((ok.status, ok.headers["location"]), (303, f"/players/{pid}"))
        self.assertEqual(self.players()["Edith"]["singles_rating"], 1522.5)
        form = self.server.get(f"/players/{pid}/edit")
        self.assertIn('name="singles_rating" id="singles_rating" step="0.1" value="1522.5"', form.text)
        self.assertIn(f'<a href="/players/{pid}">Edith</a></td><td>1522</td><td>1600</td>',
                      self.server.get("/players").text)

    def test_edit_form_ids(self):
        self.assertEqual(self.server.get("/players/x/edit").status, 400)
        missing = self.server.get("/players/999999/edit")
        self.assertEqual((missing.status, missing.text), (404, "Player not found"))


class MatchHelpers:
    def stored_counts(self):
        return self.server.query("SELECT (SELECT COUNT(*) FROM sessions), "
                                 "(SELECT COUNT(*) FROM matches), "
                                 "(SELECT COUNT(*) FROM match_participants)")[0]


class MatchesOverHttp(MatchHelpers, ServerTest):
    def test_record_then_delete_restores_the_ratings(self):
        ann, bob = self.server.add_players("Rec Ann", "Rec Bob")
        reply = self.server.post_form("/matches/new", {
            "match_type": "singles", "team1_player1": ann, "team1_player2": "",
            "team2_player1": bob, "team2_player2": "", "team1_score": 11, "team2_score": 5})
        self.assertEqual((reply.status, reply.headers["location"], reply.body), (303, "/matches", b""))
        after = self.server.ratings()
        self.assertEqual(after[ann]["singles_rating"], 1500 + STEP_11_5)
        self.assertEqual(after[bob]["singles_rating"], 1500 - STEP_11_5)

        history = self.server.get("/matches").text
        self.assertIn("<span class='badge badge-win'>W</span> Rec Ann <span class='rating-up'>(+40)</span>",
                      history)
        match_id = self.server.query("SELECT MAX(id) FROM matches")[0][0]
        self.assertIn(f'action="/matches/{match_id}/delete"', history)

        deleted = self.server.post_form(f"/matches/{match_id}/delete", {})
        self.assertEqual((deleted.status, deleted.headers["location"]), (303, "/matches"))
        restored = self.server.ratings()
        self.assertEqual(restored[ann]["singles_rating"], 1500.0)
        self.assertEqual(restored[bob]["singles_rating"], 1500.0)
        self.assertNotIn(f'action="/matches/{match_id}/delete"', self.server.get("/matches").text)
        self.assertEqual(self.server.get(f"/matches/{match_id}/delete").status, 405)

    def test_refused_match_forms_store_nothing(self):
        ann, bob = self.server.add_players("Bad Ann", "Bad Bob")
        before = self.stored_counts()
        good = {"match_type": "doubles", "team1_player1": ann, "team2_player1": bob,
                "team1_score": 11, "team2_score": 5}
        cases = [
            ("second player not a number", dict(good, team1_player2="abc"), 422),
            ("second player a lone sign", dict(good, team2_player2="-"), 422),
            ("score missing", {k: v for k, v in good.items() if k != "team2_score"}, 422),
            ("score not an integer", dict(good, team1_score="11.0"), 422),
            ("score beyond 32 bits", dict(good, team1_score="2147483648"), 422),
        ]
        for label, fields, status in cases:
            with self.subTest(label):
                reply = self.server.post_form("/matches/new", fields)
                self.assertEqual(reply.status, status, reply.text)
                self.assertTrue(reply.text.startswith("Failed to deserialize form body: "))
        no_type = self.server.request("POST", "/matches/new",
                                      body=urllib.parse.urlencode(good))
        self.assertEqual((no_type.status, no_type.text), (415, FORM_TYPE_TEXT))

        capital = self.server.post_form("/matches/new", dict(good, match_type="Doubles"))
        self.assertEqual(capital.status, 500)
        self.assertEqual(capital.text, "Failed to create match: CHECK constraint failed: "
                                       "match_type IN ('singles', 'doubles')")
        self.assertEqual(self.stored_counts(), before)  # no orphan session either
        ratings = self.server.ratings()
        self.assertEqual([ratings[p]["doubles_rating"] for p in (ann, bob)], [1500.0, 1500.0])


class ConcurrentRecordings(MatchHelpers, ServerTest):
    """On a server of its own, so that its 50 matches stay out of the other histories."""

    def test_concurrent_recordings_lose_no_rating_change(self):
        ids = self.server.add_players("Con A", "Con B", "Con C", "Con D")
        count = 50
        barrier = threading.Barrier(count, timeout=60)
        statuses = [None] * count

        def post(i):
            p = [ids[(i + k) % 4] for k in range(4)]
            if i % 3 == 0:
                fields = {"match_type": "doubles", "team1_player1": p[0], "team1_player2": p[1],
                          "team2_player1": p[2], "team2_player2": p[3],
                          "team1_score": 11, "team2_score": i % 12}
            else:
                fields = {"match_type": "singles", "team1_player1": p[0], "team2_player1": p[3],
                          "team1_score": i % 12, "team2_score": 11}
            barrier.wait()
            statuses[i] = self.server.post_form("/matches/new", fields).status

        threads = [threading.Thread(target=post, args=(i,)) for i in range(count)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
        self.assertEqual(statuses, [303] * count)

        # Each rating must be its start plus every change of its rows, applied
        # in the order in which the recordings committed (row id order).
        changes = self.server.query(
            "SELECT mp.player_id, m.match_type, mp.rating_change FROM match_participants mp "
            "JOIN matches m ON mp.match_id = m.id ORDER BY mp.id")
        expected = {pid: {"singles": 1500.0, "doubles": 1500.0} for pid in ids}
        rows = 0
        for pid, match_type, change in changes:
            if pid in expected:
                expected[pid][match_type] += change
                rows += 1
        self.assertEqual(rows, 17 * 4 + 33 * 2)
        ratings = self.server.ratings()
        for pid in ids:
            self.assertEqual(ratings[pid]["singles_rating"], expected[pid]["singles"], pid)
            self.assertEqual(ratings[pid]["doubles_rating"], expected[pid]["doubles"], pid)


if __name__ == "__main__":
    unittest.main()
