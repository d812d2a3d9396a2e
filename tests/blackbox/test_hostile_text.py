"""Names and e-mail addresses made to break out of their place, on every
page, both JSON routes and the page scripts: they must always come out as
literal text, never as markup, never as a broken or hijacked script.

Every hostile text carries the marker "pwn"; the marker may appear in the
text of a page and in the value of a form field, nowhere else. Each page's
inline scripts are run in Node with a stub DOM and a stub Chart, where
calling `pwn` or `alert`, or a syntax error, fails the test."""

import html.parser
import json
import re
import shutil
import sqlite3
import subprocess
import unittest

from harness import ServerTest
from reliability import PAGES

NAMES = [
    "<script>pwn(1)</script>",
    "</script><script>pwn(2)</script><!--",
    "\"><img src=x onerror=pwn(3)>",
    "'><b onmouseover='pwn(4)'>x</b>",
    "Tom & Jerry &amp; &lt;pwn5&gt; &#60;",
    "CR\rLF\nCRLF\r\n pwn6",
    "line\u2028para\u2029 pwn7",
    "back\\slash \\u003c/script> \\\" pwn8",
    "{{name}} {{options}} pwn9 }}{{",
    "Long " + "é" * 2000 + "x" * 20000 + " pwn10",
    "`${pwn(11)}` --> ]]> */ pwn11",
]
EMAILS = [
    "pwn1@example.org\"><script>pwn(12)</script>",
    "pwn2@example.org\r\nBcc: pwn13@example.org",
    "'onfocus='pwn(14)'@example.org",
]
# Attributes whose value is text for the reader: a name may stand in them.
TEXT_ATTRIBUTES = {"value", "title", "alt", "aria-label"}
# Stored by another program, not through the form (which refuses it).
INVALID_UTF8_NAME = b"bad \xff\xfe bytes pwn15"
INVALID_UTF8_SHOWN = "bad \ufffd\ufffd bytes pwn15"

SCRIPT_RUNNER = r"""
const vm = require('vm');
const pages = JSON.parse(require('fs').readFileSync(0, 'utf8'));
const out = [];
for (const page of pages) {
  const calls = [], charts = [], errors = [];
  const element = () => ({getContext: () => ({}), addEventListener() {},
                          classList: {toggle() {}, add() {}, remove() {}}, style: {}});
  const sandbox = {
    pwn: (...a) => calls.push(['pwn', ...a]), alert: (...a) => calls.push(['alert', ...a]),
    Chart: function (ctx, config) { charts.push(JSON.parse(JSON.stringify(config))); },
    document: {getElementById: element, querySelector: element, querySelectorAll: () => [],
               addEventListener() {}},
    window: {}, console: {log() {}},
  };
  vm.createContext(sandbox);
  for (const src of page.scripts) {
    try { vm.runInContext(src, sandbox, {timeout: 2000}); } catch (e) { errors.push(String(e)); }
  }
  out.push({path: page.path, calls, charts, errors});
}
process.stdout.write(JSON.stringify(out));
"""


class Document(html.parser.HTMLParser):
    """The parts of a page the checks look at."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.tags = []       # (tag, attrs)
        self.scripts = []    # inline script texts
        self.text = []       # text outside scripts and styles
        self.titles = []
        self.headings = []
        self._in = []

    def handle_starttag(self, tag, attrs):
        self.tags.append((tag, attrs))
        if tag in ("script", "style", "title", "h1"):
            self._in.append(tag)
            if tag == "script":
                self.scripts.append("")
            elif tag == "title":
                self.titles.append("")
            elif tag == "h1":
                self.headings.append("")

    def handle_endtag(self, tag):
        if self._in and self._in[-1] == tag:
            self._in.pop()

    def handle_data(self, data):
        where = self._in[-1] if self._in else None
        if where == "script":
            self.scripts[-1] += data
        elif where == "style":
            return
        else:
            self.text.append(data)
            if where == "title":
                self.titles[-1] += data
            elif where == "h1":
                self.headings[-1] += data


def strings(value):
    """Every string inside a JSON value."""
    if isinstance(value, str):
        yield value
    elif isinstance(value, list):
        for v in value:
            yield from strings(v)
    elif isinstance(value, dict):
        for v in value.values():
            yield from strings(v)


class HostileText(ServerTest):
    server_env = {"CHART_LIBRARY_CDN": "http://127.0.0.1:9"}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.people = {}  # id -> (name as shown, e-mail as stored or None)
        for i, name in enumerate(NAMES):
            email = EMAILS[i % len(EMAILS)] if i < len(EMAILS) else ""
            reply = cls.server.post_form("/players/new", {"name": name, "email": email})
            assert reply.status == 303, (name, reply.status, reply.body[:200])
        with sqlite3.connect(cls.server.db_path, timeout=30) as db:
            db.execute("INSERT INTO players (name) VALUES (CAST(? AS TEXT))",
                       (INVALID_UTF8_NAME,))
            for pid, name, email in db.execute("SELECT id, CAST(name AS BLOB), email FROM players"):
                cls.people[pid] = (name.decode("utf-8", "replace"), email)
        # Matches among them, so that the names reach the history, the
        # leaderboards, head-to-head and partner tables and the charts.
        ids = sorted(cls.people)
        for i in range(len(ids)):
            four = [ids[(i + k) % len(ids)] for k in range(4)]
            doubles = {"match_type": "doubles", "team1_player1": four[0],
                       "team1_player2": four[1], "team2_player1": four[2],
                       "team2_player2": four[3], "team1_score": 11, "team2_score": i % 10}
            singles = {"match_type": "singles", "team1_player1": four[0], "team1_player2": "",
                       "team2_player1": four[2], "team2_player2": "",
                       "team1_score": i % 10, "team2_score": 11}
            for form in (doubles, singles):
                reply = cls.server.post_form("/matches/new", form)
                assert reply.status == 303, reply.body
        cls.names = [shown for shown, _ in cls.people.values()]

    def pages(self):
        """(path, kind) of every page, with every player's own pages."""
        ids = sorted(self.people)
        out = []
        for template, kind, _ in PAGES:
            if "{player}" in template:
                out += [(template.format(player=pid), kind) for pid in ids]
            else:
                out.append((template.format(session=1, p1=ids[0], p2=ids[1], p3=ids[2],
                                            p4=ids[3]), kind))
        return out

    def check_markup(self, path, doc):
        """The marker may stand in text and, as whole stored texts, in the
        attributes that carry text; anywhere else a name broke out."""
        stored = sorted([e for _, e in self.people.values() if e] + self.names, key=len,
                        reverse=True)
        for tag, attrs in doc.tags:
            self.assertNotIn("pwn", tag, path)
            for name, value in attrs:
                self.assertNotIn("pwn", name, f"{path}: <{tag} {name}=...>")
                if value and "pwn" in value:
                    self.assertIn(name, TEXT_ATTRIBUTES, f"{path}: <{tag} {name}={value[:80]!r}>")
                    for text in stored:
                        value = value.replace(text, "")
                    self.assertNotIn("pwn", value, f"{path}: <{tag} {name}=...> holds a broken "
                                                   f"name: {value[:80]!r}")

    def test_forms_with_invalid_utf8_are_refused_and_store_nothing(self):
        before = self.server.get("/api/players").body
        for body in (b"name=bad%FF%FEname&email=", b"name=raw\xff\xfe&email=",
                     b"name=ok&email=x%C3%28%40y.z", b"name=%ED%A0%80surrogate"):
            with self.subTest(body=body):
                reply = self.server.request("POST", "/players/new", body=body, headers={
                    "Content-Type": "application/x-www-form-urlencoded"})
                self.assertEqual(reply.status, 422, reply.body)
                self.assertEqual(reply.headers["content-type"], "text/plain; charset=utf-8")
        self.assertEqual(self.server.get("/api/players").body, before)

    def test_every_page_shows_the_names_as_literal_text(self):
        for path, kind in self.pages():
            with self.subTest(path=path):
                reply = self.server.get(path)
                self.assertEqual(reply.status, 200, reply.body[:200])
                if kind == "json":
                    data = json.loads(reply.body.decode("utf-8"))  # strict UTF-8, valid JSON
                    if path == "/api/players":
                        self.assertTrue(sorted(p["name"] for p in data) == sorted(self.names),
                                        "the JSON names are not the stored ones")
                    else:
                        shown = [e["name"] for board in data.values() for e in board]
                        self.assertTrue(shown)
                        for name in shown:
                            self.assertTrue(name in self.names, name[:80])
                    continue
                self.assertEqual(reply.headers["content-type"], "text/html; charset=utf-8")
                doc = Document()
                doc.feed(reply.body.decode("utf-8", "replace"))
                doc.close()
                self.check_markup(path, doc)
                text = "".join(doc.text)
                if path in ("/players", "/matches/new") or path.startswith("/balance"):
                    for name in self.names:
                        self.assertTrue(name in text, f"{name[:40]!r} not shown literally")
                pid = re.fullmatch(r"/players/(\d+)(/edit)?", path)
                if pid:
                    name, email = self.people[int(pid.group(1))]
                    if pid.group(2):
                        values = {dict(a).get("name"): dict(a).get("value")
                                  for t, a in doc.tags if t == "input"}
                        self.assertEqual(values["name"], name)
                        self.assertEqual(values["email"], email or "")
                    else:
                        self.assertEqual(doc.titles, [f"{name} - Rallyboard"])
                        self.assertEqual(doc.headings, [f"👤 {name}"])

    def test_scripts_stay_scripts_and_the_charts_parse(self):
        node = shutil.which("node")
        if not node:
            self.skipTest("node is not installed: the page scripts cannot be run")
        pages = []
        for path, kind in self.pages():
            if kind != "html":
                continue
            reply = self.server.get(path)
            doc = Document()
            doc.feed(reply.body.decode("utf-8", "replace"))
            pages.append({"path": path, "scripts": doc.scripts})
            if re.fullmatch(r"/players/\d+", path):
                # The chart's data and labels are JSON as written.
                script = "".join(doc.scripts)
                labels = json.loads(re.search(r"labels: (.*),\n", script).group(1))
                data = json.loads(re.search(r"\bdata: (\[.*\]),\n", script).group(1))
                self.assertEqual(len(labels), len(data), path)
                self.assertTrue(all(isinstance(v, int) for v in data), path)
        run = subprocess.run([node, "-e", SCRIPT_RUNNER], input=json.dumps(pages).encode(),
                             capture_output=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr.decode())
        charts = named = 0
        stored = sorted(self.names, key=len, reverse=True)
        for page in json.loads(run.stdout):
            self.assertEqual((page["errors"], page["calls"]), ([], []), page["path"])
            charts += len(page["charts"])
            # A name in a chart's data arrives whole, as the very text stored.
            for text in strings(page["charts"]):
                if "pwn" in text:
                    named += 1
                    for name in stored:
                        text = text.replace(name, "")
                    self.assertNotIn("pwn", text, f"{page['path']}: a broken name in a chart")
        print(f"\n{charts} charts drawn, {named} of their texts hold names")
        self.assertGreaterEqual(charts, len(self.people), "every profile draws its chart")


if __name__ == "__main__":
    unittest.main()
