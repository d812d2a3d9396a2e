// What the browser tests run against: the real server binary on port 3000
// with a fresh database, a loopback stand-in for the chart library's CDN,
// and Debian's Chromium. Every process started here is stopped by its pid.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '..', '..');
export const screenshotDir = path.join(repoRoot, 'test-output', 'screenshots');
export const baseUrl = 'http://127.0.0.1:3000';

const kStartTimeoutMs = 20_000;
const kStopTimeoutMs = 10_000;
const kActionTimeoutMs = 15_000;
// The last line of the server banner: printed once the port is bound.
const kReadyLine = '🎾 Record Match:';

// The first of `names` that is an executable on PATH.
function findOnPath(...names) {
  for (const dir of (process.env.PATH ?? '').split(path.delimiter)) {
    for (const name of names) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch {
        // not here
      }
    }
  }
  throw new Error(`none of ${names.join(', ')} found on PATH`);
}

// Debian's Chromium, driven by playwright-core.
export function launchChromium() {
  return chromium.launch({ executablePath: findOnPath('chromium', 'chromium-browser') });
}

// A new page of `browser` (by default at the desktop size the step-by-step
// suites use) whose actions give up after the same time in every suite.
export async function newPage(browser, options = { viewport: { width: 1100, height: 900 } }) {
  const page = await browser.newPage(options);
  page.setDefaultTimeout(kActionTimeoutMs);
  return page;
}

// Serves the npm package's Chart.js build at the path pages load it from.
export async function startChartCdn() {
  const file = path.join(here, 'node_modules', 'chart.js', 'dist', 'chart.umd.js');
  const body = fs.readFileSync(file);
  const cdn = { hits: 0 };
  const server = http.createServer((req, res) => {
    if (req.method === 'GET' && req.url === '/npm/chart.js') {
      cdn.hits += 1;
      res.writeHead(200, { 'Content-Type': 'application/javascript', 'Content-Length': body.length });
      res.end(body);
    } else {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  cdn.url = `http://127.0.0.1:${server.address().port}`;
  cdn.close = () => new Promise((resolve) => {
    server.closeAllConnections();
    server.close(() => resolve());
  });
  return cdn;
}

// The server on a database in a new temporary folder; resolves once it listens.
export async function startServer(env) {
  const binary = path.resolve(process.env.RALLYBOARD_BIN ?? path.join(repoRoot, 'build', 'rallyboard'));
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'rallyboard-browser-'));
  const proc = spawn(binary, [], {
    cwd: tmp,
    env: { ...process.env, DATABASE_PATH: path.join(tmp, 'data', 'test.db'), ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const server = { proc, output: '', dbPath: path.join(tmp, 'data', 'test.db') };
  const exited = new Promise((resolve) => proc.once('exit', (code, signal) => resolve({ code, signal })));
  // Should the test process end without its hooks, the server still goes.
  const onExit = () => {
    if (proc.pid !== undefined && proc.exitCode === null && proc.signalCode === null) process.kill(proc.pid, 'SIGKILL');
  };
  process.on('exit', onExit);

  // With `keepData`, the folder stays for another server to start on
  // (its DATABASE_PATH) and `removeData()` takes it away later.
  server.stop = async ({ keepData = false } = {}) => {
    process.off('exit', onExit);
    if (proc.pid !== undefined && proc.exitCode === null && proc.signalCode === null) {
      process.kill(proc.pid, 'SIGTERM');
      const timer = setTimeout(() => process.kill(proc.pid, 'SIGKILL'), kStopTimeoutMs);
      await exited;
      clearTimeout(timer);
    }
    if (!keepData) fs.rmSync(tmp, { recursive: true, force: true });
  };
  server.removeData = () => fs.rmSync(tmp, { recursive: true, force: true });

  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`server did not start in time:\n${server.output}`)),
      kStartTimeoutMs);
    const collect = (chunk) => {
      server.output += chunk.toString('utf8');
      if (server.output.includes(kReadyLine)) {
        clearTimeout(timer);
        resolve();
      }
    };
    proc.stdout.on('data', collect);
    proc.stderr.on('data', collect);
    proc.once('error', (err) => { clearTimeout(timer); reject(err); });
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      reject(new Error(`server exited (${code ?? signal}):\n${server.output}`));
    });
  }).catch(async (err) => {
    await server.stop();
    throw err;
  });
  return server;
}

// The whole page as test-output/screenshots/{name}.png. The viewport grows to
// the page's height first and `ready` is awaited after that: a full-page
// capture would resize the page itself, and a chart redrawing for the new
// size could be caught blank.
export async function screenshot(page, name, ready = async () => {}) {
  fs.mkdirSync(screenshotDir, { recursive: true });
  const viewport = page.viewportSize();
  const height = await page.evaluate(() => document.documentElement.scrollHeight);
  if (height > viewport.height) await page.setViewportSize({ width: viewport.width, height });
  await ready();
  await page.screenshot({ path: path.join(screenshotDir, `${name}.png`) });
  await page.setViewportSize(viewport);
}

// The steps every page test takes, on the page `current()` gives.
export function pageSteps(current) {
  return {
    // Loads `path` and expects 200.
    open: async (path) => {
      const res = await current().goto(baseUrl + path);
      assert.equal(res.status(), 200, `GET ${path}`);
    },
    // Clicks the button named `buttonText` and waits for `urlPattern`.
    submit: async (buttonText, urlPattern) => {
      await Promise.all([current().waitForURL(urlPattern),
        current().getByRole('button', { name: buttonText }).click()]);
    },
    // The value of the option in `select` whose text starts with "{name} (".
    optionFor: (select, name) => current().locator(`select[name="${select}"] option`).evaluateAll(
      (options, prefix) => options.find((o) => o.textContent.startsWith(prefix))?.value, `${name} (`),
    dataRows: () => current().locator('table tr:has(td)'),
  };
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Posts a form the way a browser does; resolves to the response, whose 303 is
// not followed.
export async function postForm(path, fields) {
  const res = await fetch(baseUrl + path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams(fields).toString(),
    redirect: 'manual',
  });
  await res.arrayBuffer();
  return res;
}

// A club whose pages are as wide as they get: long names and e-mail
// addresses, singles and doubles, wins and losses on both sides. Player ids
// follow the order of `clubPlayers`, from 1.
export const clubPlayers = [
  { name: 'Ann', email: 'ann@example.com' },
  { name: 'Ben', email: '' },
  { name: 'Cat', email: '' },
  { name: "Dee O'Hara", email: '' },
  { name: 'Maximiliana Featherstonehaugh', email: 'maximiliana.featherstonehaugh@example.com' },
  { name: 'Bartholomew Okonkwo-Lindqvist', email: '' },
];
const clubMatches = [
  { match_type: 'singles', team1_player1: 1, team2_player1: 2, team1_score: 11, team2_score: 5 },
  { match_type: 'singles', team1_player1: 5, team2_player1: 6, team1_score: 11, team2_score: 9 },
  { match_type: 'doubles', team1_player1: 1, team1_player2: 5, team2_player1: 3, team2_player2: 4, team1_score: 11, team2_score: 7 },
  { match_type: 'doubles', team1_player1: 2, team1_player2: 6, team2_player1: 1, team2_player2: 3, team1_score: 8, team2_score: 11 },
  { match_type: 'doubles', team1_player1: 5, team1_player2: 3, team2_player1: 6, team2_player2: 4, team1_score: 11, team2_score: 13 },
];

export async function seedClub() {
  for (const p of clubPlayers) {
    const res = await postForm('/players/new', p);
    if (res.status !== 303) throw new Error(`adding ${p.name}: ${res.status}`);
  }
  for (const m of clubMatches) {
    const res = await postForm('/matches/new', m);
    if (res.status !== 303) throw new Error(`recording ${JSON.stringify(m)}: ${res.status}`);
  }
}

// The loopback SMTP relay of the other test suites (tests/support/smtp_relay.py),
// with STARTTLS and a certificate made for this run. `env` points the server
// at it; `messages()` reads what it accepted.
export async function startSmtpRelay() {
  const script = path.join(repoRoot, 'tests', 'support', 'smtp_relay.py');
  const proc = spawn('/usr/bin/python3', [script, '--managed'], { stdio: ['ignore', 'pipe', 'pipe'] });
  const onExit = () => {
    if (proc.pid !== undefined && proc.exitCode === null && proc.signalCode === null) process.kill(proc.pid, 'SIGTERM');
  };
  process.on('exit', onExit);
  let output = '';
  const info = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`relay did not start:\n${output}`)), kStartTimeoutMs);
    proc.stdout.on('data', (chunk) => {
      output += chunk.toString('utf8');
      const newline = output.indexOf('\n');
      if (newline >= 0) {
        clearTimeout(timer);
        resolve(JSON.parse(output.slice(0, newline)));
      }
    });
    proc.stderr.on('data', (chunk) => { output += chunk.toString('utf8'); });
    proc.once('exit', (code) => { clearTimeout(timer); reject(new Error(`relay exited (${code}):\n${output}`)); });
  });
  const exited = new Promise((resolve) => proc.once('exit', resolve));
  return {
    env: info.env,
    messages: () => {
      if (!fs.existsSync(info.records)) return [];
      return fs.readFileSync(info.records, 'utf8').split('\n').filter((l) => l.trim())
        .map((l) => JSON.parse(l)).filter((r) => r.event === 'message');
    },
    stop: async () => {
      process.off('exit', onExit);
      if (proc.exitCode === null && proc.signalCode === null) {
        process.kill(proc.pid, 'SIGTERM');
        await exited;
      }
    },
  };
}

// A real club's evening-sized history: 24 players (ids 1..24, the first
// three with e-mail addresses) and `matches` results among them, singles and
// doubles, from a fixed seed. Posted a few at a time, as several phones would.
export const bigClubPlayers = Array.from({ length: 24 }, (_, i) => ({
  name: ['Ann', 'Bob', 'Cy', 'Dee', 'Eve', 'Fay', 'Gus', 'Hal', 'Ivy', 'Jon', 'Kim', 'Lou',
    'Max', 'Ned', 'Oda', 'Pam', 'Quin', 'Rex', 'Sue', 'Tom', 'Uma', 'Vic', 'Wes', 'Xia'][i],
  email: i < 3 ? `player${i + 1}@example.com` : '',
}));

export async function seedBigClub(matches = 2000) {
  for (const p of bigClubPlayers) {
    const res = await postForm('/players/new', p);
    if (res.status !== 303) throw new Error(`adding ${p.name}: ${res.status}`);
  }
  // mulberry32, scaled from its high bits: a plain congruential generator
  // taken modulo a small n cycles through a few values in its low bits, and
  // its product overran a double's exact range, so the whole club seldom played.
  let seed = 20241;
  const next = (n) => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return Math.floor((((t ^ (t >>> 14)) >>> 0) / 4294967296) * n);
  };
  const results = [];
  for (let i = 0; i < matches; i += 1) {
    const ids = [];
    const doubles = next(3) === 0;
    while (ids.length < (doubles ? 4 : 2)) {
      const id = next(bigClubPlayers.length) + 1;
      if (!ids.includes(id)) ids.push(id);
    }
    const loser = next(10);
    const [s1, s2] = next(2) === 0 ? [11, loser] : [loser, 11];
    results.push(doubles
      ? { match_type: 'doubles', team1_player1: ids[0], team1_player2: ids[1], team2_player1: ids[2], team2_player2: ids[3], team1_score: s1, team2_score: s2 }
      : { match_type: 'singles', team1_player1: ids[0], team2_player1: ids[1], team1_score: s1, team2_score: s2 });
  }
  let at = 0;
  const poster = async () => {
    while (at < results.length) {
      const m = results[at];
      at += 1;
      const res = await postForm('/matches/new', m);
      if (res.status !== 303) throw new Error(`recording ${JSON.stringify(m)}: ${res.status}`);
    }
  };
  await Promise.all(Array.from({ length: 8 }, poster));
}

// The number of matches stored, from the home page's first card.
export async function matchCount() {
  const html = await (await fetch(`${baseUrl}/`)).text();
  const found = /<div class="stat-value">(\d+)<\/div>\s*<div class="stat-label">Matches</.exec(html);
  if (!found) throw new Error('no match count on the home page');
  return Number(found[1]);
}
