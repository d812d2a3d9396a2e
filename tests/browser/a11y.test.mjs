// Every page held against axe-core at 390 and 1280 px, for the small seeded
// club and for a club of 24 players and 2,000 matches (in password mode, so
// that the login page and the "Log in" link are among them): no violation
// of impact serious or critical. The default palette's colour contrast is
// the Parts' and is left out there; under prefers-contrast: more it must
// pass everywhere, and with HIGH_CONTRAST=1 without asking. Then the daily
// date picker by keyboard alone.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { AxeBuilder } from '@axe-core/playwright';

import {
  baseUrl, launchChromium, newPage, repoRoot, seedClub, sleep, startChartCdn, startServer,
} from './support.mjs';

const kStepTimeoutMs = 60_000;
const kViewports = [{ width: 390, height: 844 }, { width: 1280, height: 800 }];
const kSerious = ['serious', 'critical'];
// Player 5, match 1 and session 3 exist in both clubs.
const kPages = [
  '/', '/leaderboard', '/players', '/players/new', '/players/5/edit', '/players/5',
  '/matches/new', '/matches', '/matches/1/edit', '/balance?p1=5&p2=6&p3=1&p4=4', '/sessions',
  '/sessions/3/preview', '/daily', '/daily/public', '/seasons', '/export', '/import',
];

const describeViolations = (violations) => violations.map((v) => `${v.id} (${v.impact}): ${v.help}\n${
  v.nodes.slice(0, 3).map((n) => `    ${n.target.join(' ')}: ${n.failureSummary?.split('\n').slice(1, 2).join('')}`).join('\n')}`)
  .join('\n');

// A page in a context of its own, which axe needs, at `viewport`.
async function axePage(browser, viewport) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  page.setDefaultTimeout(kStepTimeoutMs / 4);
  return page;
}

// Loads `target` and gives axe the page: every rule but `skip`, or `only`
// these. Colour contrast takes axe longest: each pass checks it once.
async function audit(page, target, { only, skip } = {}) {
  const res = await page.goto(baseUrl + target);
  assert.equal(res.status(), 200, `GET ${target}`);
  // Only the violations come back whole: the passes of a big page are
  // thousands of nodes to gather and send.
  const builder = new AxeBuilder({ page }).options({ resultTypes: ['violations'] });
  if (only) builder.withRules(only);
  if (skip) builder.disableRules(skip);
  return (await builder.analyze()).violations;
}

function auditsPages(name, club) {
  // The two widths at once, each in a browser context of its own.
  describe(name, { concurrency: 2 }, () => {
    let cdn;
    let server;
    let browser;

    before(async () => {
      cdn = await startChartCdn();
      server = await startServer({ CHART_LIBRARY_CDN: cdn.url, ...club.env });
      await club.seed(server);
      browser = await launchChromium();
    }, { timeout: kStepTimeoutMs });

    after(async () => {
      await browser?.close();
      await server?.stop();
      await cdn?.close();
    });

    for (const viewport of kViewports) {
      test(`every page at ${viewport.width} px: nothing serious, and contrast passes when asked for`, { timeout: 2 * kStepTimeoutMs }, async () => {
        const page = await axePage(browser, viewport);
        const failures = [];
        try {
          for (const target of [...kPages, ...(club.extraPages ?? [])]) {
            const serious = (await audit(page, target, { skip: ['color-contrast'] }))
              .filter((v) => kSerious.includes(v.impact));
            if (serious.length) failures.push(`${target}:\n${describeViolations(serious)}`);
            await page.emulateMedia({ contrast: 'more' });
            const contrast = await audit(page, target, { only: ['color-contrast'] });
            await page.emulateMedia({ contrast: null });
            if (contrast.length) failures.push(`${target} with more contrast:\n${describeViolations(contrast)}`);
          }
        } finally {
          await page.context().close();
        }
        assert.deepEqual(failures, []);
      });
    }
  });
}

auditsPages('a small club', { env: {}, seed: () => seedClub() });

// bench/make_bench_db.py writes what recordings through the form write,
// about forty matches a day up to today; the server has made the schema.
auditsPages('24 players and 2,000 matches, with an organiser password', {
  env: { ORGANISER_PASSWORD: 'a long passphrase' },
  seed: (server) => execFileSync('/usr/bin/python3', [
    path.join(repoRoot, 'bench', 'make_bench_db.py'), server.dbPath,
    '--players', '24', '--matches', '2000', '--per-day', '40']),
  extraPages: ['/login'],
});

describe('the contrast setting and the date picker', { concurrency: 1 }, () => {
  let cdn;
  let server;
  let browser;

  before(async () => {
    cdn = await startChartCdn();
    server = await startServer({ CHART_LIBRARY_CDN: cdn.url, HIGH_CONTRAST: '1' });
    await seedClub();
    browser = await launchChromium();
  }, { timeout: kStepTimeoutMs });

  after(async () => {
    await browser?.close();
    await server?.stop();
    await cdn?.close();
  });

  test('HIGH_CONTRAST=1 passes colour contrast without the browser asking', { timeout: kStepTimeoutMs }, async () => {
    const page = await axePage(browser, kViewports[1]);
    try {
      for (const target of ['/matches/new', '/players/5', '/daily']) {
        assert.equal(describeViolations(await audit(page, target, { only: ['color-contrast'] })), '', target);
      }
    } finally {
      await page.context().close();
    }
  });

  // The UTC date the seeded matches were stored on.
  const today = () => new Date().toISOString().slice(0, 10);

  for (const viewport of kViewports) {
    test(`the daily date picker by keyboard alone at ${viewport.width} px`, { timeout: kStepTimeoutMs }, async () => {
      const page = await newPage(browser, { viewport, locale: 'en-US' });
      const loads = [];
      page.on('framenavigated', (frame) => { if (frame === page.mainFrame()) loads.push(frame.url()); });
      try {
        await page.goto(`${baseUrl}/daily?date=${today()}`);
        // Tab until the focused element is `what` (an id or a text).
        const tabTo = async (what, most) => {
          const focused = () => page.evaluate(() => [document.activeElement?.id, document.activeElement?.textContent]);
          for (let presses = 0; !(await focused()).includes(what); presses += 1) {
            assert.ok(presses < most, `Tab never reaches ${what}`);
            await page.keyboard.press('Tab');
          }
        };
        await tabTo('datePicker', 30);
        const start = loads.length;
        // Stepping a part and a half-typed month, then Enter on it, load nothing.
        await page.keyboard.press('ArrowUp');
        await page.keyboard.press('ArrowDown');
        await page.keyboard.type('0');
        await page.keyboard.press('Enter');
        await sleep(500);
        assert.deepEqual(loads.slice(start), [], 'a half-typed date loaded a page');

        // The whole date and Enter load that day.
        await Promise.all([page.waitForURL(`${baseUrl}/daily?date=2024-02-29`),
          page.keyboard.type('2292024').then(() => page.keyboard.press('Enter'))]);
        assert.match(await page.locator('body').innerText(), /No matches recorded for this date\./);

        // Nor does a year begun with one digit.
        await tabTo('datePicker', 30);
        const typed = loads.length;
        await page.keyboard.press('ArrowRight');
        await page.keyboard.press('ArrowRight');
        await page.keyboard.type('2');
        await page.keyboard.press('Enter');
        await sleep(500);
        assert.deepEqual(loads.slice(typed), [], 'a one-digit year loaded a page');

        // Show, reached by Tab and seen once it has the focus, loads a stepped day.
        await page.goto(`${baseUrl}/daily?date=2024-02-29`);
        await tabTo('datePicker', 30);
        await page.keyboard.press('ArrowUp');
        await sleep(300);
        assert.equal(page.url(), `${baseUrl}/daily?date=2024-02-29`, 'a step loaded a page');
        await tabTo('Show', 4);
        const shown = await page.evaluate(() => document.activeElement.getBoundingClientRect().width);
        assert.ok(shown > 20, `Show is ${shown} px wide when focused`);
        await Promise.all([page.waitForURL(`${baseUrl}/daily?date=2024-03-29`), page.keyboard.press('Enter')]);
        assert.ok(loads.every((url) => /date=\d{4}-\d{2}-\d{2}$/.test(url)), loads.join('\n'));
      } finally {
        await page.close();
      }
    });
  }
});
