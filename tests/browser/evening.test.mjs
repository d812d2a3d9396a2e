// An organiser's evening on a real club (24 players, 2,000 matches) on a
// phone (390 x 844, touch) and a desktop screen (1280 x 800): the
// navigation's Record Match answers a real tap and a click, a result is
// recorded once however often its form is sent, the daily pages fit with
// the whole club in their charts and grid, and in password mode a member
// who is not logged in meets "Log in to record" in place of the controls.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import {
  baseUrl, launchChromium, matchCount, postForm, screenshot, screenshotDir, seedBigClub, sleep,
  startChartCdn, startServer,
} from './support.mjs';

const kStepTimeoutMs = 60_000;
const kSeedTimeoutMs = 120_000;
const kLatencyMs = 300;
const kPhone = { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true };
const kDesktop = { viewport: { width: 1280, height: 800 } };
const kScreens = [['phone', kPhone], ['desktop', kDesktop]];
const kMinPlot = 120;  // px of a rating chart's plot area, whatever its legend
const kPassword = 'evening organiser pass';

describe('an organiser\'s evening on a club of 24 players and 2,000 matches', { concurrency: 1 }, () => {
  let cdn;
  let server;
  let browser;

  before(async () => {
    cdn = await startChartCdn();
    // A relay that is down: nothing listens on its port.
    server = await startServer({
      CHART_LIBRARY_CDN: cdn.url, SMTP_RELAY_HOST: '127.0.0.1', SMTP_PORT: '9',
      SMTP_SENDER_ADDRESS: 'club@example.com', SMTP_PASSWORD: 'relay-password',
    });
    await seedBigClub(2000);
    browser = await launchChromium();
  }, { timeout: kSeedTimeoutMs });

  // The server of the seeded club before the restart in password mode.
  let seeded;

  after(async () => {
    await browser?.close();
    await server?.stop();
    seeded?.removeData();
    await cdn?.close();
  });

  // A page of its own context, so that touch emulation is the device's.
  async function open(options, path, { timeout } = {}) {
    const context = await browser.newContext(options);
    const page = await context.newPage();
    page.setDefaultTimeout(15_000);
    const res = await page.goto(baseUrl + path, { timeout });
    assert.equal(res.status(), 200, `GET ${path}`);
    return { page, close: () => context.close() };
  }

  // Answers to the form's posts reach the page `kLatencyMs` late; the
  // server has the post at once, as on a slow phone network.
  async function slowAnswers(page) {
    await page.route((url) => url.pathname.startsWith('/matches/'), async (route) => {
      if (route.request().method() !== 'POST') return route.continue();
      const response = await route.fetch({ maxRedirects: 0 });
      await sleep(kLatencyMs);
      return route.fulfill({ response });
    });
  }

  async function fillSingles(page, one, two) {
    await page.selectOption('#team1_player1', String(one));
    await page.selectOption('#team2_player1', String(two));
  }

  for (const [screen, options] of kScreens) {
    const width = options.viewport.width;

    test(`the navigation's Record Match opens the form at ${width} px`, { timeout: kStepTimeoutMs }, async () => {
      for (const path of ['/', '/matches', '/players', '/leaderboard']) {
        const ways = options.hasTouch ? ['tap', 'click'] : ['click'];
        for (const way of ways) {
          const { page, close } = await open(options, path);
          try {
            const link = page.locator('.nav a[href="/matches/new"]');
            await Promise.all([page.waitForURL(`${baseUrl}/matches/new`, { timeout: 5_000 }),
              way === 'tap' ? link.tap() : link.click()]);
          } catch (err) {
            throw new Error(`${way} on Record Match at ${path}: ${err.message}`);
          } finally {
            await close();
          }
        }
      }
    });

    test(`a double ${options.hasTouch ? 'tap' : 'click'} on a slow network records once, and Back then submit records nothing more at ${width} px`, { timeout: kStepTimeoutMs }, async () => {
      const { page, close } = await open(options, '/matches/new');
      try {
        await slowAnswers(page);
        await fillSingles(page, 3, 4);
        const before = await matchCount();
        // What the button shows just after the submit, told before the page goes.
        const states = [];
        page.on('console', (m) => { if (m.text().startsWith('button disabled: ')) states.push(m.text()); });
        await page.evaluate(() => document.querySelector('form').addEventListener('submit', () => setTimeout(
          () => console.log(`button disabled: ${document.querySelector('form button').disabled}`))));
        const button = page.getByRole('button', { name: 'Record Match' });
        const press = (timeout) => (options.hasTouch ? button.tap({ force: true, noWaitAfter: true, timeout })
          : button.click({ force: true, noWaitAfter: true, timeout }));
        await Promise.all([page.waitForURL(`${baseUrl}/matches`), (async () => {
          await press();
          await press(2_000).catch(() => {});  // the page may be leaving already
        })()]);
        assert.equal(await matchCount(), before + 1);
        assert.deepEqual(states, ['button disabled: true']);
        const notice = page.locator('.notice');
        assert.equal(await notice.locator('strong').innerText(), 'Recorded: Cy beat Dee 11–0, +48.0');
        assert.equal(await notice.locator('a[href$="/edit"]').count(), 1);
        assert.equal(await notice.locator('form[action$="/delete"] button').innerText(), 'Undo');
        await screenshot(page, `evening-recorded-${width}`);

        await page.goBack();
        await page.waitForURL(`${baseUrl}/matches/new`);
        await fillSingles(page, 3, 4);
        const again = page.getByRole('button', { name: 'Record Match' });
        await Promise.all([page.waitForURL(`${baseUrl}/matches`),
          options.hasTouch ? again.tap() : again.click()]);
        assert.equal(await matchCount(), before + 1, 'Back and submit again recorded a second match');
        assert.match(await page.locator('.notice').innerText(), /^Already sent: this form was sent before/);

        // A new visit of the form is a new form: it records.
        await Promise.all([page.waitForURL(`${baseUrl}/matches/new`),
          page.locator('.nav a[href="/matches/new"]').click()]);
        await fillSingles(page, 5, 6);
        await Promise.all([page.waitForURL(`${baseUrl}/matches`),
          page.getByRole('button', { name: 'Record Match' }).click()]);
        assert.equal(await matchCount(), before + 2);
      } finally {
        await close();
      }
    });

    test(`a send with the relay down says who did not get it, once and not from the cache, at ${width} px`, { timeout: kStepTimeoutMs }, async () => {
      const { page, close } = await open(options, '/daily');
      try {
        await page.reload();  // the day's page is now a kept answer
        assert.equal(await page.locator('.notice').count(), 0);
        let asked;
        page.once('dialog', (d) => { asked = d.message(); d.accept(); });
        await Promise.all([page.waitForResponse((r) => r.url() === `${baseUrl}/daily` && r.request().method() === 'GET'),
          page.getByRole('button', { name: '📧 Send Daily Summary' }).click()]);
        const count = Number(/to (\d+) player/.exec(asked)[1]);
        assert.ok(count > 0);
        const notice = page.locator('.notice');
        assert.equal(await notice.locator('strong').innerText(), `Sent to 0 of ${count} recipient${count === 1 ? '' : 's'}.`);
        const failed = await notice.locator('li').allInnerTexts();
        assert.equal(failed.length, count);
        for (const line of failed) assert.match(line, /^Failed to send to player\d@example\.com: \S/);
        // The top of the page only: the day's 2,000 matches make it very tall.
        await page.screenshot({ path: `${screenshotDir}/evening-daily-sent-${width}.png` });
        const widest = await page.evaluate(() => document.documentElement.scrollWidth);
        assert.ok(widest <= width, `the page with the notice is ${widest} px wide`);

        await page.reload();
        assert.equal(await page.locator('.notice').count(), 0, 'the notice came back');
      } finally {
        await close();
      }
    });

    test(`the history pages back to the oldest match and filters by player at ${width} px`, { timeout: kStepTimeoutMs }, async () => {
      const { page, close } = await open(options, '/matches');
      try {
        const ids = () => page.locator('form[action$="/delete"]').evaluateAll(
          (forms) => forms.map((f) => Number(f.getAttribute('action').split('/')[2])));
        const first = await ids();
        assert.equal(first.length, 50);
        assert.equal(await page.getByRole('link', { name: 'Newer' }).count(), 0);
        await Promise.all([page.waitForURL(/\/matches\?before=\d+$/), page.getByRole('link', { name: 'Older' }).click()]);
        const second = await ids();
        assert.equal(second.length, 50);
        assert.ok(second.every((id) => !first.includes(id)), 'a match on both pages');
        await screenshot(page, `evening-history-older-${width}`);
        const widest = await page.evaluate(() => document.documentElement.scrollWidth);
        assert.ok(widest <= width, `the page is ${widest} px wide`);
        await Promise.all([page.waitForURL(`${baseUrl}/matches`), page.getByRole('link', { name: 'Newer' }).click()]);
        assert.deepEqual(await ids(), first);

        // Ann's matches only, and their paging keeps the filter.
        await page.selectOption('#history-player', { label: 'Ann' });
        await Promise.all([page.waitForURL(`${baseUrl}/matches?player=1`), page.getByRole('button', { name: 'Show' }).click()]);
        const rows = await page.locator('tbody tr').allInnerTexts();
        assert.equal(rows.length, 50);
        assert.ok(rows.every((r) => /\bAnn\b/.test(r)), 'a match without Ann');
        assert.match(await page.getByRole('link', { name: 'Older' }).getAttribute('href'), /^\/matches\?before=\d+&player=1$/);
        await Promise.all([page.waitForURL(`${baseUrl}/sessions`), page.getByRole('link', { name: '📧 Sessions' }).click()]);
      } finally {
        await close();
      }
    });

    test(`the form's script refuses a player twice and asks about a side of one and equal scores at ${width} px`, { timeout: kStepTimeoutMs }, async () => {
      const { page, close } = await open(options, '/matches/new');
      try {
        const before = await matchCount();
        const message = page.locator('#match-form-message');
        assert.equal(await message.getAttribute('aria-live'), 'polite');
        const submit = () => (options.hasTouch ? page.getByRole('button', { name: 'Record Match' }).tap()
          : page.getByRole('button', { name: 'Record Match' }).click());
        const dialogs = [];
        page.on('dialog', (d) => { dialogs.push(d.message()); d.dismiss(); });

        await fillSingles(page, 1, 1);
        assert.equal(await message.innerText(), 'A player can play only once in a match.');
        for (const id of ['#team1_player1', '#team2_player1']) {
          assert.equal(await page.getAttribute(id, 'aria-describedby'), 'match-form-message');
          assert.equal(await page.getAttribute(id, 'aria-invalid'), 'true');
        }
        await submit();
        await sleep(300);
        assert.equal(page.url(), `${baseUrl}/matches/new`);
        assert.deepEqual(dialogs, [], 'refused without asking');
        assert.equal(await page.evaluate(() => document.activeElement.id), 'team1_player1');

        await page.selectOption('#team2_player1', '2');
        assert.equal(await message.innerText(), '');
        assert.equal(await page.getAttribute('#team1_player1', 'aria-describedby'), null);
        await page.locator('label[for="doubles"]').click();
        await page.selectOption('#team1_player2', '3');
        await submit();
        await sleep(300);
        assert.deepEqual(dialogs, ['Team 2 of this doubles match has one player. Record it so?']);

        await page.selectOption('#team2_player2', '4');
        await page.fill('#team1_score', '7');
        await page.fill('#team2_score', '7');
        assert.equal(await message.innerText(), 'Equal scores count as a win for Team 2.');
        assert.equal(await page.getAttribute('#team2_score', 'aria-describedby'), 'match-form-message');
        await submit();
        await sleep(300);
        assert.equal(dialogs[1], 'The scores are equal: this counts as a win for Team 2. Record it so?');
        assert.equal(page.url(), `${baseUrl}/matches/new`);
        assert.equal(await matchCount(), before);
        await screenshot(page, `evening-form-checks-${width}`);
      } finally {
        await close();
      }
    });

    test(`the undo of an older match says what it discards and offers the removal at ${width} px`, { timeout: kStepTimeoutMs }, async () => {
      const { page, close } = await open(options, '/matches');
      try {
        const before = await matchCount();
        const undo = page.locator('form[action$="/delete"] button');
        const dialogs = [];
        const answers = [];
        page.on('dialog', (d) => { dialogs.push(d.message()); return answers.shift() ? d.accept() : d.dismiss(); });
        // The newest match is its players' newest: the plain question; declined, nothing happens.
        answers.push(false);
        await (options.hasTouch ? undo.first().tap() : undo.first().click());
        await sleep(300);
        assert.deepEqual(dialogs, ['Delete this match and revert ratings?']);

        // One further down that some of its players have played since (its
        // form says so in its title): how many later matches of whom, then
        // the removal. A match whose players all rested since asks plainly.
        const form = page.locator('form[action$="/delete"][title]').first();
        const older = form.locator('button');
        const id = (await form.getAttribute('action')).split('/')[2];
        dialogs.length = 0;
        answers.push(false, true);
        await Promise.all([page.waitForURL(`${baseUrl}/matches/${id}/edit`),
          options.hasTouch ? older.tap() : older.click()]);
        assert.match(dialogs[0], /^Delete this match and revert ratings\? This also discards the effect of \d+ later match(es)? of \S/);
        assert.match(dialogs[1], /^Remove this match instead/);
        assert.equal(await page.getByRole('button', { name: 'Remove this match' }).count(), 1);
        assert.equal(await matchCount(), before);
      } finally {
        await close();
      }
    });
  }

  // The matches' and the sessions' lists, page by page.
  const lists = [
    { start: '/matches', row: /action="\/matches\/(\d+)\/delete"/g, size: 50, card: 'Matches' },
    { start: '/sessions', row: /href="\/sessions\/(\d+)\/preview"/g, size: 20, card: 'Sessions' },
  ];
  for (const { start, row, size, card } of lists) {
    test(`Older on ${start} reaches every row once, down to the oldest, and Newer walks back`, { timeout: kStepTimeoutMs }, async () => {
      const pageAt = async (href) => {
        const html = await (await fetch(baseUrl + href)).text();
        const link = (label) => new RegExp(`<a href="([^"]+)" class="btn btn-sm">${label}</a>`).exec(html)?.[1]?.replaceAll('&amp;', '&');
        return { ids: [...html.matchAll(row)].map((m) => Number(m[1])), older: link('Older'), newer: link('Newer') };
      };
      const seen = [];
      const trail = [];
      for (let href = start; href;) {
        const got = await pageAt(href);
        assert.ok(got.ids.length <= size);
        trail.push({ href, ids: got.ids });
        seen.push(...got.ids);
        href = got.older;
      }
      assert.equal(trail[0].ids.length, size);
      assert.equal(new Set(seen).size, seen.length, 'a row on two pages');
      const home = await (await fetch(`${baseUrl}/`)).text();
      const stored = Number(new RegExp(`(\\d+)</div><div class="stat-label">${card}<`).exec(home)[1]);
      assert.equal(seen.length, stored);
      assert.ok(seen.includes(1), 'the first row stored is out of reach');
      for (let i = trail.length - 1; i > 0; i -= 1) {
        const back = await pageAt((await pageAt(trail[i].href)).newer);
        assert.deepEqual(back.ids, trail[i - 1].ids, `Newer from page ${i + 1}`);
      }
    });
  }

  test('no page is wider than the screen with a 200-character name', { timeout: kStepTimeoutMs }, async () => {
    const long = `Bartholomew${'x'.repeat(189)}`;
    assert.equal((await postForm('/players/new', { name: long, email: '' })).status, 303);
    const players = await (await fetch(`${baseUrl}/api/players`)).json();
    const id = players.find((p) => p.name === long).id;
    const match = { match_type: 'singles', team1_player1: id, team2_player1: 1, team1_score: 11, team2_score: 4 };
    assert.equal((await postForm('/matches/new', match)).status, 303);
    const paths = ['/', '/leaderboard', '/players', `/players/${id}`, `/players/${id}/edit`, '/matches',
      '/matches/new', '/sessions', `/balance?p1=${id}&p2=1&p3=2&p4=3`];
    for (const [, options] of kScreens) {
      for (const path of paths) {
        const { page, close } = await open(options, path);
        try {
          const widest = await page.evaluate(() => document.documentElement.scrollWidth);
          assert.ok(widest <= options.viewport.width, `${path} is ${widest} px wide at ${options.viewport.width}`);
        } finally {
          await close();
        }
      }
    }
  });

  test('a correction or removal posted twice with its token changes once; a post without one as before', { timeout: kStepTimeoutMs }, async () => {
    const before = await matchCount();
    const plain = { match_type: 'singles', team1_player1: 7, team2_player1: 8, team1_score: 11, team2_score: 2 };
    for (let i = 0; i < 2; i += 1) assert.equal((await postForm('/matches/new', plain)).status, 303);
    assert.equal(await matchCount(), before + 2, 'posts without a token each record');

    const { page, close } = await open(kDesktop, '/matches');
    try {
      const id = Number((await page.locator('form[action$="/delete"]').first().getAttribute('action')).split('/')[2]);
      const edit = { ...plain, team1_score: 4, form_token: 'evening-edit-1' };
      for (const score of [4, 9]) {
        const res = await postForm(`/matches/${id}/edit`, { ...edit, team1_score: score });
        assert.equal(res.status, 303);
        assert.equal(res.headers.get('location'), '/matches');
      }
      await page.goto(`${baseUrl}/matches/${id}/edit`);
      assert.equal(await page.inputValue('#team1_score'), '4', 'the second post with the same token changed the match');

      for (let i = 0; i < 2; i += 1) {
        const res = await postForm(`/matches/${id}/remove`, { form_token: 'evening-remove-1' });
        assert.equal(res.status, 303, `removal ${i + 1}`);
        assert.equal(res.headers.get('location'), '/matches');
      }
      assert.equal(await matchCount(), before + 1);
    } finally {
      await close();
    }
  });
  // Every player of the club in today's singles and doubles charts and in
  // the synergy grid, and one of them with a 200-character name (added by
  // the width test above, or here when run alone).
  let wholeClubToday = false;
  async function playWholeClubToday() {
    if (wholeClubToday) return;
    const long = `Bartholomew${'x'.repeat(189)}`;
    let players = await (await fetch(`${baseUrl}/api/players`)).json();
    if (!players.some((p) => p.name === long)) {
      assert.equal((await postForm('/players/new', { name: long, email: '' })).status, 303);
      players = await (await fetch(`${baseUrl}/api/players`)).json();
    }
    const longId = players.find((p) => p.name === long).id;
    const results = [];
    for (let i = 1; i <= 24; i += 2) {
      results.push({ match_type: 'singles', team1_player1: i, team2_player1: i + 1, team1_score: 11, team2_score: 6 });
    }
    for (let i = 1; i <= 24; i += 4) {
      results.push({ match_type: 'doubles', team1_player1: i, team1_player2: i + 1, team2_player1: i + 2, team2_player2: i + 3, team1_score: 11, team2_score: 8 });
    }
    results.push({ match_type: 'doubles', team1_player1: longId, team1_player2: 1, team2_player1: 2, team2_player2: 3, team1_score: 11, team2_score: 9 });
    for (const m of results) assert.equal((await postForm('/matches/new', m)).status, 303);
    wholeClubToday = true;
  }

  // The daily pages' layout: the page's width, each chart's plot and legend,
  // the synergy grid's box and cells, and where Score and Team 2 are.
  function dailyLayout() {
    const charts = [...document.querySelectorAll('canvas')].map((canvas) => {
      const chart = window.Chart.getChart(canvas);
      return {
        id: canvas.id,
        plot: chart.chartArea.bottom - chart.chartArea.top,
        legend: chart.legend.legendItems.length,
        players: chart.data.datasets.length,
      };
    });
    const box = document.querySelector('.synergy-box');
    const cells = [...document.querySelectorAll('[role="table"] [role="cell"]')];
    const table = document.querySelector('table');
    const edges = table.getBoundingClientRect();
    const heads = [...table.querySelectorAll('th')].filter((th) => ['Score', 'Team 2'].includes(th.textContent));
    return {
      width: document.documentElement.scrollWidth,
      charts,
      box: box && {
        scrolls: box.scrollWidth > box.clientWidth,
        focusable: box.tabIndex === 0,
        label: box.getAttribute('aria-label'),
        role: box.getAttribute('role'),
        inside: box.getBoundingClientRect().right <= window.innerWidth,
      },
      cells: cells.length,
      // The most lines the text of one cell takes.
      lines: Math.max(...cells.map((c) => {
        const range = document.createRange();
        range.selectNodeContents(c);
        return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
      })),
      hidden: heads.filter((th) => {
        const r = th.getBoundingClientRect();
        return r.left < edges.left - 1 || r.right > edges.right + 1;
      }).map((th) => th.textContent),
    };
  }

  for (const [, options] of kScreens) {
    const width = options.viewport.width;
    test(`the daily pages fit the screen with the whole club in their charts and grid at ${width} px`, { timeout: 3 * kStepTimeoutMs }, async () => {
      await playWholeClubToday();
      for (const [name, path] of [['daily', '/daily'], ['daily-public', '/daily/public']]) {
        // A day of 2,000 matches is a long page to load on a busy machine.
        const { page, close } = await open(options, path, { timeout: 45_000 });
        try {
          await page.waitForFunction(() => window.Chart
            && [...document.querySelectorAll('canvas')].every((c) => window.Chart.getChart(c)?.chartArea));
          await sleep(1200);  // the entry animation and a grown chart's redraw
          const got = await page.evaluate(dailyLayout);
          assert.ok(got.width <= width, `${path} is ${got.width} px wide`);
          for (const chart of got.charts) {
            assert.ok(chart.players >= 24, `${path} ${chart.id}: ${chart.players} players`);
            assert.equal(chart.legend, chart.players, `${path} ${chart.id}: a player left out of the legend`);
            assert.ok(chart.plot >= kMinPlot, `${path} ${chart.id}: the plot is ${Math.round(chart.plot)} px tall`);
          }
          assert.ok(got.cells >= 24 * 24, `${path}: ${got.cells} cells`);
          assert.equal(got.lines, 1, `${path}: a grid cell's text wraps`);
          assert.deepEqual(got.hidden, [], `${path}: cut off in the match table`);
          assert.deepEqual(got.box, {
            scrolls: true, focusable: true, label: 'Partner synergy grid (scrolls sideways)', role: 'region', inside: true,
          }, `${path}: the synergy grid's box`);

          const box = page.locator('.synergy-box');
          await box.evaluate((b) => { b.scrollLeft = b.scrollWidth; });
          assert.ok(await box.evaluate((b) => b.scrollLeft) > 0, `${path}: the grid's box does not scroll`);
          assert.equal(await page.evaluate(() => window.scrollX), 0, `${path}: the page scrolled sideways`);
          await box.evaluate((b) => { b.scrollLeft = 0; });

          // The top, the charts and the grid: the day's 2,000 matches make the whole page too tall.
          await page.screenshot({ path: `${screenshotDir}/evening-${name}-${width}.png` });
          await page.locator('#singlesChart').evaluate((c) => c.parentElement.scrollIntoView());
          await page.screenshot({ path: `${screenshotDir}/evening-${name}-charts-${width}.png` });
          await box.evaluate((b) => b.scrollIntoView());
          await page.screenshot({ path: `${screenshotDir}/evening-${name}-synergy-${width}.png` });
        } finally {
          await close();
        }
      }
      const html = await (await fetch(`${baseUrl}/sessions`)).text();
      const session = /href="\/sessions\/(\d+)\/preview"/.exec(html)[1];
      const { page, close } = await open(options, `/sessions/${session}/preview`);
      try {
        const widest = await page.evaluate(() => document.documentElement.scrollWidth);
        assert.ok(widest <= width, `the session's preview is ${widest} px wide`);
        await page.screenshot({ path: `${screenshotDir}/evening-session-preview-${width}.png` });
      } finally {
        await close();
      }
    });
  }

  // The rest runs on the same club with an organiser password set.
  test('the club\'s server starts again in password mode', { timeout: kStepTimeoutMs }, async () => {
    const dbPath = server.dbPath;
    await server.stop({ keepData: true });
    seeded = server;
    server = undefined;
    server = await startServer({ CHART_LIBRARY_CDN: cdn.url, DATABASE_PATH: dbPath, ORGANISER_PASSWORD: kPassword });
    assert.ok(await matchCount() > 2000);
  });

  // What an organiser presses, by page, and what a member sees logged out.
  const kControls = ['form[method="POST"] button[type="submit"]', 'a[href="/matches/new"]', 'a[href="/players/new"]',
    'a[href^="/matches/"][href$="/edit"]', 'a[href^="/players/"][href$="/edit"]'].join(', ');
  for (const [, options] of kScreens) {
    const width = options.viewport.width;
    test(`logged out, the pages offer "Log in to record" in place of every control, and the login leads back to the form at ${width} px`, { timeout: kStepTimeoutMs }, async () => {
      const html = await (await fetch(`${baseUrl}/sessions`)).text();
      const session = /href="\/sessions\/(\d+)\/preview"/.exec(html)[1];
      for (const path of ['/', '/matches', '/matches/new', '/matches/1/edit', '/players', '/players/1', '/players/1/edit', `/sessions/${session}/preview`]) {
        const { page, close } = await open(options, path);
        try {
          assert.equal(await page.locator(kControls).count(), 0, `${path} shows an organiser control`);
          const links = page.getByRole('link', { name: 'Log in to record' });
          assert.ok(await links.count() > 0, `${path}: no "Log in to record"`);
          const widest = await page.evaluate(() => document.documentElement.scrollWidth);
          assert.ok(widest <= width, `${path} is ${widest} px wide logged out`);
          if (path === '/matches') await page.screenshot({ path: `${screenshotDir}/evening-logged-out-history-${width}.png` });
        } finally {
          await close();
        }
      }

      const { page, close } = await open(options, '/matches/new');
      try {
        await screenshot(page, `evening-logged-out-form-${width}`);
        const link = page.locator('form').getByRole('link', { name: 'Log in to record' });
        await Promise.all([page.waitForURL(`${baseUrl}/login?next=/matches/new`),
          options.hasTouch ? link.tap() : link.click()]);
        await page.fill('#password', kPassword);
        await Promise.all([page.waitForURL(`${baseUrl}/matches/new`),
          page.getByRole('button', { name: 'Log in', exact: true }).click()]);
        assert.equal(await page.getByRole('button', { name: 'Record Match' }).count(), 1);
        assert.equal(await page.getByRole('link', { name: 'Log in to record' }).count(), 0);
        // The kept logged-out page is not this organiser's, nor the reverse.
        await page.goto(`${baseUrl}/matches`);
        assert.ok(await page.locator('form[action$="/delete"]').count() > 0, 'the history without its controls');
        const member = await open(options, '/matches');
        try {
          assert.equal(await member.page.locator('form[action$="/delete"]').count(), 0, 'a member got the organiser\'s page');
        } finally {
          await member.close();
        }
        await page.reload();
        assert.ok(await page.locator('form[action$="/delete"]').count() > 0, 'the organiser got the member\'s page');
      } finally {
        await close();
      }
    });
  }

  test('a login leads only to a path on this server, whatever its next says', { timeout: kStepTimeoutMs }, async () => {
    for (const next of ['//evil.example/x', 'https://evil.example/', '/\\evil.example', '/\t/evil.example', 'javascript:alert(1)']) {
      const { page, close } = await open(kDesktop, `/login?next=${encodeURIComponent(next)}`);
      try {
        await page.fill('#password', kPassword);
        await Promise.all([page.waitForURL((url) => url.pathname !== '/login'),
          page.getByRole('button', { name: 'Log in', exact: true }).click()]);
        assert.equal(page.url(), `${baseUrl}/`, `next=${JSON.stringify(next)}`);
      } finally {
        await close();
      }
    }
  });
});
