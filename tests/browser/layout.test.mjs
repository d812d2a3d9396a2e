// Every page on a phone (390 x 844) and on a desktop screen (1280 x 800): no
// page is wider than the screen, the buttons an organiser needs are in reach
// and big enough to tap, text is readable, and a doubles match can be
// recorded with the keyboard alone. Leaves {page}-{width}.png screenshots.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import {
  baseUrl, launchChromium, newPage, postForm, screenshot, seedClub, sleep, startChartCdn, startServer,
} from './support.mjs';

const kStepTimeoutMs = 60_000;
const kPhone = { width: 390, height: 844 };
const kDesktop = { width: 1280, height: 800 };
const kMinTarget = 44;   // px, both ways, for anything tapped on a phone
const kMinFont = 14;     // px, for any text on a phone
const kNavShare = 0.1;   // of the phone's screen height

// The navigation's Record Match link stays in view on a phone too.
const kOnEveryPage = ['.nav a[href="/matches/new"]'];
// One line per page: its address on the seeded club (player 5 has the
// longest name and e-mail address), the buttons that must be in reach there,
// where the buttons must sit near the top, within how many screens, and
// `nav: false` for the one page without the navigation bar.
const kPages = [
  { name: 'home', path: '/' },
  { name: 'leaderboard', path: '/leaderboard' },
  { name: 'players', path: '/players' },
  { name: 'players-new', path: '/players/new', keys: ['role=button[name="Create Player"]'] },
  { name: 'players-edit', path: '/players/5/edit', keys: ['role=button[name="Save Changes"]'] },
  { name: 'profile', path: '/players/5' },
  { name: 'matches-new', path: '/matches/new', keys: ['role=button[name="Record Match"]'], screens: 1.5 },
  { name: 'matches', path: '/matches', keys: ['form[action$="/delete"] button'] },
  { name: 'matches-edit', path: '/matches/1/edit', keys: ['role=button[name="Save Changes"]'], screens: 1.5 },
  { name: 'balance', path: '/balance?p1=5&p2=6&p3=1&p4=4', keys: ['role=button[name="🎯 Find Balanced Teams"]'] },
  { name: 'sessions', path: '/sessions', keys: ['a.btn:text-is("📧 Preview")'] },
  { name: 'session-preview', path: '/sessions/3/preview', keys: ['role=button[name="📧 Send Session Summary"]'] },
  { name: 'daily', path: '/daily', keys: ['role=button[name="📧 Send Daily Summary"]'] },
  { name: 'daily-public', path: '/daily/public', nav: false },
  { name: 'seasons', path: '/seasons', keys: ['role=button[name="Create Season"]'] },
  { name: 'season', path: '/seasons/1', keys: ['role=button[name="End Season"]', 'role=button[name="Rename Season"]'] },
];

// Shown elements whose own text is smaller than `min` px, described.
function smallText(min) {
  const found = [];
  for (const el of document.body.querySelectorAll('*')) {
    const ownText = [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim());
    const control = ['INPUT', 'SELECT', 'BUTTON', 'TEXTAREA'].includes(el.tagName);
    if (!(ownText || control) || el.closest('option')) continue;
    const box = el.getBoundingClientRect();
    // Not rendered, or hidden to the eye only (the match-type radios).
    if (box.width <= 1 || box.height <= 1) continue;
    const style = getComputedStyle(el);
    if (style.visibility !== 'visible') continue;
    const size = parseFloat(style.fontSize);
    if (size < min) found.push(`<${el.tagName.toLowerCase()}> ${size}px "${el.textContent.trim().slice(0, 40)}"`);
  }
  return found;
}

// Tap targets smaller than `min` px either way, described. A control hidden
// to the eye is tapped through its label.
function smallTargets(min) {
  const found = [];
  for (const el of document.body.querySelectorAll('a[href], button, select, input, textarea')) {
    if (el.getClientRects().length === 0) continue;  // not rendered
    const box = el.getBoundingClientRect();
    const targets = box.width <= 1 && box.height <= 1 ? [...el.labels] : [el];
    for (const t of targets) {
      const r = t.getBoundingClientRect();
      if (r.width < min || r.height < min) {
        found.push(`<${t.tagName.toLowerCase()}> ${Math.round(r.width)}x${Math.round(r.height)} "${t.textContent.trim().slice(0, 40)}"`);
      }
    }
  }
  return found;
}

// Scrolls `el` into the middle of the screen vertically only, then tells
// whether it is the element a tap on its centre reaches, where it lies, and
// the screen's width.
function reach(el) {
  const first = el.getBoundingClientRect();
  window.scrollTo(window.scrollX, window.scrollY + first.top + first.height / 2 - window.innerHeight / 2);
  const r = el.getBoundingClientRect();
  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  return {
    left: r.left, right: r.right, width: r.width, height: r.height,
    bottom: r.bottom + window.scrollY,
    hit: hit !== null && el.contains(hit),
    scrollX: window.scrollX,
    innerWidth: window.innerWidth,
  };
}

// Every chart on the page made and its entry animation over.
async function chartsDrawn(page) {
  if ((await page.locator('canvas').count()) === 0) return;
  await page.waitForFunction(() => window.Chart
    && [...document.querySelectorAll('canvas')].every((canvas) => window.Chart.getChart(canvas) !== undefined));
  await sleep(1200);
}

describe('every page on a phone and a desktop screen', { concurrency: 1 }, () => {
  let cdn;
  let server;
  let browser;

  before(async () => {
    cdn = await startChartCdn();
    server = await startServer({ CHART_LIBRARY_CDN: cdn.url });
    await seedClub();
    // Season 1, open and holding today, so that its page has the club's matches.
    const firstDay = new Date(Date.now() - 30 * 86_400_000).toISOString().slice(0, 10);
    const season = await postForm('/seasons', { name: 'Winter League', first_day: firstDay, last_day: '' });
    assert.equal(season.status, 303, 'creating the season');
    browser = await launchChromium();
  }, { timeout: kStepTimeoutMs });

  after(async () => {
    await browser?.close();
    await server?.stop();
    await cdn?.close();
  });

  for (const viewport of [kPhone, kDesktop]) {
    const phone = viewport === kPhone;
    const size = `${viewport.width}x${viewport.height}`;

    for (const entry of kPages) {
      test(`${entry.name} at ${size}`, { timeout: kStepTimeoutMs }, async () => {
        const page = await newPage(browser, { viewport });
        try {
          const res = await page.goto(baseUrl + entry.path);
          assert.equal(res.status(), 200, `GET ${entry.path}`);
          await chartsDrawn(page);
          await screenshot(page, `${entry.name}-${viewport.width}`, () => chartsDrawn(page));

          const width = await page.evaluate(() => document.documentElement.scrollWidth);
          assert.ok(width <= viewport.width, `the page is ${width} px wide`);

          for (const selector of [...(entry.nav === false ? [] : kOnEveryPage), ...(entry.keys ?? [])]) {
            const buttons = await page.locator(selector).all();
            assert.ok(buttons.length > 0, `${selector} is on the page`);
            for (const button of buttons) {
              const at = await button.evaluate(reach);
              const what = `${selector} at ${Math.round(at.left)}..${Math.round(at.right)}`;
              assert.equal(at.scrollX, 0, `${what}: the page scrolled sideways`);
              assert.ok(at.left >= 0 && at.right <= at.innerWidth, `${what}: off the screen`);
              assert.ok(at.hit, `${what}: covered or cut off`);
              if (phone) {
                assert.ok(at.height >= kMinTarget && at.width >= kMinTarget,
                  `${what}: ${Math.round(at.width)}x${Math.round(at.height)} px`);
                if (entry.screens) {
                  assert.ok(at.bottom <= entry.screens * viewport.height,
                    `${what}: ends ${Math.round(at.bottom)} px down`);
                }
              }
            }
          }

          if (phone) {
            assert.deepEqual(await page.evaluate(smallText, kMinFont), [], 'text below 14 px');
            assert.deepEqual(await page.evaluate(smallTargets, kMinTarget), [], 'tap targets below 44 px');
            if (entry.nav !== false) {
              const nav = await page.locator('.nav').boundingBox();
              assert.ok(nav.height <= kNavShare * viewport.height, `the navigation is ${nav.height} px tall`);
            }
          }
        } finally {
          await page.close();
        }
      });
    }
  }

  // Tab from the top of the page to the match type, arrow to doubles, type
  // the start of each name into its picker, type the scores, press Enter.
  const byKeyboard = [
    { viewport: kPhone, names: ['Ann', 'Ben', 'Cat', 'Dee'], scores: ['11', '9'],
      row: [/W Ann & Ben \(/, /L Cat & Dee O'Hara \(/, /11 - 9/] },
    { viewport: kDesktop, names: ['Max', 'Bart', 'Ben', 'Cat'], scores: ['6', '11'],
      row: [/L Maximiliana Featherstonehaugh & Bartholomew Okonkwo-Lindqvist \(/, /W Ben & Cat \(/, /6 - 11/] },
  ];
  for (const { viewport, names, scores, row } of byKeyboard) {
    test(`records a doubles match by keyboard alone at ${viewport.width}x${viewport.height}`, { timeout: kStepTimeoutMs }, async () => {
      const page = await newPage(browser, { viewport });
      try {
        await page.goto(`${baseUrl}/matches/new`);
        const focused = () => page.evaluate(() => document.activeElement?.id ?? '');
        let presses = 0;
        while ((await focused()) !== 'singles') {
          assert.ok(presses < 20, 'Tab never reaches the match type');
          await page.keyboard.press('Tab');
          presses += 1;
        }
        const outline = (id) => page.locator(`label[for="${id}"]`).evaluate((l) => getComputedStyle(l).outlineStyle);
        assert.notEqual(await outline('singles'), 'none', 'the focused match type shows it');

        await page.keyboard.press('ArrowRight');
        assert.equal(await focused(), 'doubles');
        assert.equal(await page.isChecked('#doubles'), true);
        assert.notEqual(await outline('doubles'), 'none');
        assert.equal(await outline('singles'), 'none');

        const pickers = ['team1_player1', 'team1_player2', 'team2_player1', 'team2_player2'];
        for (const [i, id] of pickers.entries()) {
          await page.keyboard.press('Tab');
          assert.equal(await focused(), id);
          await page.keyboard.type(names[i]);
          const chosen = await page.locator(`#${id} option:checked`).textContent();
          assert.ok(chosen.startsWith(names[i]), `${id} holds ${chosen}`);
        }
        for (const [i, id] of ['team1_score', 'team2_score'].entries()) {
          await page.keyboard.press('Tab');
          assert.equal(await focused(), id);
          await page.keyboard.press('ControlOrMeta+A');
          await page.keyboard.type(scores[i]);
        }
        await Promise.all([page.waitForURL(`${baseUrl}/matches`), page.keyboard.press('Enter')]);

        // Matches of the same second have no fixed order: look the row up.
        const rows = await page.locator('table tr:has(td)').allInnerTexts();
        const shown = rows.filter((r) => /👥 doubles/.test(r) && row.every((part) => part.test(r)));
        assert.equal(shown.length, 1, `the match in the history:\n${rows.join('\n')}`);
      } finally {
        await page.close();
      }
    });
  }
});
