"""Correcting recorded matches over HTTP against the real binary: the edit
form, saving and removing with the later ratings replayed, refusals, hostile
input, and corrections racing recordings, checked on the database file."""

import random
import threading
import unittest

from harness import ServerTest

STEP_11_5 = 40.72727272727273
STEP_11_0 = 48.0


def margin_change(team, s1, s2):
    step = (abs(s1 - s2) / 11 * 0.5 + 1) * 32
    return step if (team == 1) == (s1 > s2) else -step


class Helpers:
    @staticmethod
    def fields(match_type, p1, p2, p3, p4, s1, s2):
        return {"match_type": match_type, "team1_player1": p1, "team1_player2": p2 or "",
                "team2_player1": p3, "team2_player2": p4 or "", "team1_score": s1,
                "team2_score": s2}

    def record(self, *args):
        reply = self.server.post_form("/matches/new", self.fields(*args))
        self.assertEqual(reply.status, 303, reply.text)
        return self.server.query("SELECT MAX(id) FROM matches")[0][0]

    def expect_chains(self):
        """Every player's rows of each format chain from 1500 in the order the
        ratings were built (match id, then row id) with the margin rule's
        change of the match as it now stands, and end at the rating."""
        rows = self.server.query(
            "SELECT mp.player_id, m.match_type, mp.team, m.team1_score, m.team2_score, "
            "mp.rating_before, mp.rating_after, mp.rating_change FROM match_participants mp "
            "JOIN matches m ON m.id = mp.match_id ORDER BY mp.match_id, mp.id")
        at = {}
        for pid, kind, team, s1, s2, before, after, change in rows:
            key = (pid, kind)
            self.assertEqual(change, margin_change(team, s1, s2))
            self.assertEqual(before, at.get(key, 1500.0), key)
            self.assertEqual(after, before + change, key)
            at[key] = after
        for pid, p in self.server.ratings().items():
            self.assertEqual(p["singles_rating"], at.get((pid, "singles"), 1500.0), pid)
            self.assertEqual(p["doubles_rating"], at.get((pid, "doubles"), 1500.0), pid)


class CorrectionsOverHttp(Helpers, ServerTest):
    def test_edit_and_remove_replay_the_later_matches(self):
        ann, bob, cy = self.server.add_players("Ed Ann", "Ed Bob", "Ed Cy")
        first = self.record("singles", ann, None, bob, None, 11, 5)
        self.record("singles", ann, None, bob, None, 11, 0)
        kept = self.server.query("SELECT id, session_id, timestamp FROM matches WHERE id = ?",
                                 (first,))

        form = self.server.get(f"/matches/{first}/edit")
        self.assertEqual(form.status, 200)
        self.assertEqual(form.headers["content-type"], "text/html; charset=utf-8")
        self.assertIn(f'<form method="POST" action="/matches/{first}/edit">', form.text)
        self.assertIn(f'<option value="{ann}" selected>Ed Ann (S:1589 / D:1500)</option>', form.text)
        self.assertIn(f'action="/matches/{first}/remove"', form.text)
        self.assertIn(f'<a href="/matches/{first}/edit" class="btn btn-sm" '
                      f'aria-label="Edit match {first}: Ed Ann vs Ed Bob">Edit</a>',
                      self.server.get("/matches").text)

        # Bob had won the first match, and Cy played it.
        saved = self.server.post_form(f"/matches/{first}/edit",
                                      self.fields("singles", cy, None, bob, None, 5, 11))
        self.assertEqual((saved.status, saved.headers["location"], saved.body), (303, "/matches", b""))
        ratings = self.server.ratings()
        self.assertEqual(ratings[ann]["singles_rating"], 1500 + STEP_11_0)
        self.assertEqual(ratings[bob]["singles_rating"], 1500 + STEP_11_5 - STEP_11_0)
        self.assertEqual(ratings[cy]["singles_rating"], 1500 - STEP_11_5)
        self.assertEqual(self.server.query("SELECT id, session_id, timestamp FROM matches "
                                           "WHERE id = ?", (first,)), kept)
        self.expect_chains()

        removed = self.server.post_form(f"/matches/{first}/remove", {})
        self.assertEqual((removed.status, removed.headers["location"]), (303, "/matches"))
        ratings = self.server.ratings()
        self.assertEqual([ratings[p]["singles_rating"] for p in (ann, bob, cy)],
                         [1500 + STEP_11_0, 1500 - STEP_11_0, 1500.0])
        self.expect_chains()
        again = self.server.post_form(f"/matches/{first}/remove", {})
        self.assertEqual((again.status, again.text), (404, "Match not found"))

    def test_refusals_unknown_ids_and_hostile_input(self):
        ann, bob = self.server.add_players("Ref <Ann>", "Ref Bob")
        match = self.record("singles", ann, None, bob, None, 11, 5)
        before = self.server.query("SELECT * FROM match_participants")

        tie = self.server.post_form(f"/matches/{match}/edit",
                                    self.fields("singles", ann, None, bob, None, 9, 9))
        self.assertEqual(tie.status, 422)
        self.assertEqual(tie.headers["content-type"], "text/html; charset=utf-8")
        self.assertIn("The scores are equal: a match needs a winner.", tie.text)
        self.assertIn('name="team1_score" id="team1_score" min="0" max="15" required value="9"', tie.text)
        self.assertIn("Ref &lt;Ann&gt;", tie.text)

        hostile = self.fields("singles<script>", ann, None, bob, None, 11, 3)
        reply = self.server.post_form(f"/matches/{match}/edit", hostile)
        self.assertEqual(reply.status, 422)
        self.assertNotIn("singles<script>", reply.text)
        self.assertIn("Choose singles or doubles.", reply.text)

        wanted = self.fields("singles", ann, None, bob, None, 11, 3)
        for reply in [self.server.get("/matches/424242/edit"),
                      self.server.post_form("/matches/424242/edit", wanted),
                      self.server.post_form("/matches/424242/remove", {})]:
            self.assertEqual((reply.status, reply.text), (404, "Match not found"))
        for path in ["/matches/-1/edit", "/matches/99999999999999999999/edit", "/matches/1.5/edit"]:
            with self.subTest(path=path):
                self.assertIn(self.server.get(path).status, (400, 404))
        self.assertEqual(self.server.request("GET", f"/matches/{match}/remove").status, 405)
        huge = self.fields("singles", ann, None, bob, None, 2147483647, -2147483648)
        self.assertEqual(self.server.post_form(f"/matches/{match}/edit", huge).status, 422)
        self.assertEqual(self.server.query("SELECT * FROM match_participants"), before)


class CorrectionsRacingRecordings(Helpers, ServerTest):
    """On a server of its own: many clients record, edit and remove at once."""

    def test_concurrent_corrections_keep_every_chain(self):
        ids = self.server.add_players("Race A", "Race B", "Race C", "Race D", "Race E")
        for i in range(20):
            self.record("doubles" if i % 2 else "singles", ids[i % 5], ids[(i + 1) % 5],
                        ids[(i + 2) % 5], ids[(i + 3) % 5], 11, i % 10)
        match_ids = [row[0] for row in self.server.query("SELECT id FROM matches")]
        clients = 12
        barrier = threading.Barrier(clients, timeout=60)
        failures = []

        def client(seed):
            rng = random.Random(seed)
            barrier.wait()
            for _ in range(8):
                four = rng.sample(ids, 4)
                kind = rng.choice(["singles", "doubles"])
                s1, s2 = rng.sample(range(0, 15), 2)
                action = rng.random()
                target = rng.choice(match_ids)
                if action < 0.4:
                    reply = self.server.post_form("/matches/new", self.fields(kind, *four, s1, s2))
                    ok = reply.status == 303
                elif action < 0.85:
                    reply = self.server.post_form(f"/matches/{target}/edit",
                                                  self.fields(kind, *four, s1, s2))
                    ok = reply.status in (303, 404)
                else:
                    reply = self.server.post_form(f"/matches/{target}/remove", {})
                    ok = reply.status in (303, 404)
                if not ok:
                    failures.append((reply.status, reply.text))

        threads = [threading.Thread(target=client, args=(i,)) for i in range(clients)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
        self.assertEqual(failures, [])
        self.expect_chains()


if __name__ == "__main__":
    unittest.main()
