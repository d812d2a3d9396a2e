// An organiser's evening in a real browser: players, a singles and a doubles
// match, undoing the doubles match, a profile chart, the team balancer and
// the day's summary pages.
// The steps share one server and build on one another, so they run in order.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import {
  baseUrl, launchChromium, newPage, pageSteps, screenshot, sleep, startChartCdn, startServer,
  startSmtpRelay,
} from './support.mjs';

const kStepTimeoutMs = 60_000;
const players = [
  { name: 'Ann', email: 'ann@example.com' },
  { name: 'Ben', email: '' },
  { name: 'Cat', email: '' },
  { name: "Dee O'Hara", email: '' },
];

describe('rallyboard in chromium', { concurrency: 1 }, () => {
  let cdn;
  let relay;
  let server;
  let browser;
  let page;

  before(async () => {
    cdn = await startChartCdn();
    relay = await startSmtpRelay();
    server = await startServer({ CHART_LIBRARY_CDN: cdn.url, ...relay.env });
    browser = await launchChromium();
    page = await newPage(browser);
  }, { timeout: kStepTimeoutMs });

  after(async () => {
    await browser?.close();
    await server?.stop();
    await relay?.stop();
    await cdn?.close();
  });

  const { open, submit, optionFor, dataRows } = pageSteps(() => page);

  test('adds players through the form', { timeout: kStepTimeoutMs }, async () => {
    for (const [i, p] of players.entries()) {
      await open('/players/new');
      if (i === 0) await screenshot(page, 'players-new');
      await page.fill('input[name="name"]', p.name);
      if (p.email) await page.fill('input[name="email"]', p.email);
      await submit('Create Player', `${baseUrl}/players`);
    }
    await screenshot(page, 'players');
    assert.equal(await page.locator('h1').textContent(), `👥 All Players (${players.length})`);
    const names = await page.locator('table a[href^="/players/"]').allTextContents();
    // Byte order of the names.
    assert.deepEqual(names, ['Ann', 'Ben', 'Cat', "Dee O'Hara"]);
  });

  const recordMatch = async (type, teams, scores, shot) => {
    await open('/matches/new');
    if (type === 'doubles') await page.click('label[for="doubles"]');
    for (const [select, name] of Object.entries(teams)) {
      await page.selectOption(`select[name="${select}"]`, await optionFor(select, name));
    }
    await page.fill('input[name="team1_score"]', String(scores[0]));
    await page.fill('input[name="team2_score"]', String(scores[1]));
    if (shot) await screenshot(page, shot);
    await submit('Record Match', `${baseUrl}/matches`);
  };

  test('records a singles and a doubles match, second players shown for doubles only', { timeout: kStepTimeoutMs }, async () => {
    await recordMatch('singles', { team1_player1: 'Ann', team2_player1: 'Ben' }, [11, 5]);
    // The history orders by the timestamp's whole seconds: the doubles match
    // comes a second later so that it is unambiguously the newest.
    await sleep(1100);

    await open('/matches/new');
    const second = ['select[name="team1_player2"]', 'select[name="team2_player2"]'];
    assert.equal(await page.isChecked('#singles'), true);
    for (const s of second) assert.equal(await page.isVisible(s), false, `${s} hidden for singles`);
    await page.click('label[for="doubles"]');
    assert.equal(await page.isChecked('#doubles'), true);
    for (const s of second) assert.equal(await page.isVisible(s), true, `${s} shown for doubles`);
    await page.click('label[for="singles"]');
    for (const s of second) assert.equal(await page.isVisible(s), false, `${s} hidden again`);

    await recordMatch('doubles', {
      team1_player1: 'Ann', team1_player2: 'Ben', team2_player1: 'Cat', team2_player2: "Dee O'Hara",
    }, [11, 7], 'matches-new');
  });

  test('lists the doubles match first and undoes it after confirmation', { timeout: kStepTimeoutMs }, async () => {
    await open('/matches');
    await screenshot(page, 'matches');
    assert.equal(await dataRows().count(), 2);
    const first = await dataRows().first().innerText();
    assert.match(first, /👥 doubles/);
    assert.match(first, /11 - 7/);
    // A margin of 4 moves each side by (4 / 11 x 0.5 + 1) x 32 = 37.8.
    assert.match(first, /W Ann & Ben \(\+37\)/);
    assert.match(first, /L Cat & Dee O'Hara \(-37\)/);

    const messages = [];
    const deleteButton = dataRows().first().locator('form[action$="/delete"] button');

    // Declining leaves the match where it is.
    page.once('dialog', (d) => { messages.push(d.message()); d.dismiss(); });
    await deleteButton.click();
    await sleep(300);
    assert.equal(await dataRows().count(), 2);

    page.once('dialog', (d) => { messages.push(d.message()); d.accept(); });
    // The post redirects to the history, which is the page already shown.
    const reloaded = page.waitForResponse((r) => r.url() === `${baseUrl}/matches` && r.request().method() === 'GET');
    await deleteButton.click();
    assert.equal((await reloaded).status(), 200);
    await page.waitForLoadState('load');
    assert.deepEqual(messages, ['Delete this match and revert ratings?', 'Delete this match and revert ratings?']);
    assert.equal(await dataRows().count(), 1);
    assert.match(await dataRows().first().innerText(), /🎾 singles/);
  });

  test('draws the rating chart on a profile', { timeout: kStepTimeoutMs }, async () => {
    // A doubles match that stays, so that Ann's chart has two points and the
    // balancer below has ratings to even out.
    await recordMatch('doubles', {
      team1_player1: 'Ann', team1_player2: 'Cat', team2_player1: 'Ben', team2_player2: "Dee O'Hara",
    }, [11, 3]);

    await open('/players');
    const link = page.locator('table a:text-is("Ann")');
    const href = await link.getAttribute('href');
    const [res] = await Promise.all([page.waitForResponse((r) => r.url() === baseUrl + href), link.click()]);
    assert.equal(res.status(), 200, `GET ${href}`);
    await page.waitForURL(baseUrl + href);
    assert.equal(await page.locator('h1').textContent(), '👤 Ann');
    await page.waitForFunction(() => window.Chart && window.Chart.getChart('ratingChart'));
    const data = await page.evaluate(() => window.Chart.getChart('ratingChart').data.datasets[0].data);
    // After 11-5 in singles (+40.7) and 11-3 in doubles (+43.6).
    assert.deepEqual([...data].map(Number).sort(), [1541, 1544]);
    // Drawn, not only configured: the chart fits its box and the line's own
    // colour (#003594) is on the canvas.
    const lineDrawn = () => page.waitForFunction(() => {
      const chart = window.Chart.getChart('ratingChart');
      const canvas = chart.canvas;
      if (chart.width !== canvas.parentNode.clientWidth) return false;
      const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      let count = 0;
      for (let i = 0; i < pixels.length; i += 4) {
        if (pixels[i] === 0x00 && pixels[i + 1] === 0x35 && pixels[i + 2] === 0x94 && pixels[i + 3] === 255) count += 1;
      }
      return count > 100;
    });
    await lineDrawn();
    await sleep(1200);  // the chart's entry animation, for the picture
    await screenshot(page, 'profile', lineDrawn);
    assert.ok(cdn.hits >= 1, 'the chart library came from CHART_LIBRARY_CDN');
  });

  test('balances four chosen players', { timeout: kStepTimeoutMs }, async () => {
    await open('/balance');
    // Doubles ratings now: Ann and Cat 1543.6, Ben and Dee 1456.4.
    const chosen = ['Ann', 'Cat', 'Ben', "Dee O'Hara"];
    for (const [i, name] of chosen.entries()) {
      await page.selectOption(`select[name="p${i + 1}"]`, await optionFor(`p${i + 1}`, name));
    }
    await submit('🎯 Find Balanced Teams', /\/balance\?p1=\d+&p2=\d+&p3=\d+&p4=\d+$/);
    await screenshot(page, 'balance');
    const box = page.locator('div:has(> h3:text-is("⚖️ Most Balanced Teams"))');
    assert.equal(await box.count(), 1);
    const text = await box.innerText();
    // Pairing 2 (p1 & p3 against p2 & p4) is the even one.
    assert.match(text, /Ann & Ben\s+Combined: 3000\s+VS\s+Cat & Dee O'Hara\s+Combined: 3000/);
    assert.match(text, /Rating difference: 0 points/);
    // The pickers start over after a submit.
    for (let n = 1; n <= 4; n += 1) assert.equal(await page.inputValue(`select[name="p${n}"]`), '');

    // Pickers left at "Select..." send empty values: the page, without a result.
    await page.selectOption('select[name="p1"]', await optionFor('p1', 'Ann'));
    await submit('🎯 Find Balanced Teams', /\/balance\?p1=\d+&p2=&p3=&p4=$/);
    assert.equal(await page.locator('h3:text-is("⚖️ Most Balanced Teams")').count(), 0);
  });

  test('lists one session per recorded match', { timeout: kStepTimeoutMs }, async () => {
    await open('/sessions');
    await screenshot(page, 'sessions');
    const rows = await dataRows().allInnerTexts();
    // Undoing a match leaves its session.
    assert.equal(rows.length, 3);
    for (const row of rows) {
      assert.match(row, /In Progress/);
      assert.match(row, /Web UI Session/);
      assert.match(row, /Pending/);
    }
    const counts = rows.map((r) => r.split('\t')[3].trim()).sort();
    assert.deepEqual(counts, ['0', '1', '1']);
  });

  test('sends a session summary only after confirmation', { timeout: kStepTimeoutMs }, async () => {
    // The singles match's session: Ann, the one player with an address, played in it.
    await open('/sessions');
    const previews = await page.locator('a[href$="/preview"]').evaluateAll((links) => links.map((a) => a.getAttribute('href')));
    let target;
    for (const href of previews) {
      await open(href);
      if (await page.locator('form[action$="/send"]').count() === 1) {
        target = href;
        break;
      }
    }
    assert.ok(target, 'a session with a send button');
    await screenshot(page, 'session-preview');
    assert.match(await page.locator('h2:text-is("📬 Recipients") + div').innerText(), /Ann <ann@example\.com>/);

    const messages = [];
    const send = page.getByRole('button', { name: '📧 Send Session Summary' });
    page.once('dialog', (d) => { messages.push(d.message()); d.dismiss(); });
    await send.click();
    await sleep(300);
    assert.equal(page.url(), baseUrl + target);
    assert.equal(relay.messages().length, 0);

    page.once('dialog', (d) => { messages.push(d.message()); d.accept(); });
    await Promise.all([page.waitForURL(`${baseUrl}/sessions`), send.click()]);
    assert.deepEqual(messages, ['Send session summary to 1 recipient(s)?', 'Send session summary to 1 recipient(s)?']);
    assert.deepEqual(relay.messages().map((m) => m.rcpt_tos), [['ann@example.com']]);
    assert.match(await page.locator(`tr:has(a[href="${target}"])`).innerText(), /Sent/);
    await open(target);
    assert.equal(await page.locator('form[action$="/send"]').count(), 0);
    assert.match(await page.locator('body').innerText(), /✅ This session summary has already been sent\./);
  });

  test('serves the home page and the leaderboard', { timeout: kStepTimeoutMs }, async () => {
    await open('/');
    await screenshot(page, 'home');
    assert.match(await page.locator('.stats-grid').innerText(), /2\s+Matches\s+4\s+Players\s+3\s+Sessions/);
    await open('/leaderboard');
    await screenshot(page, 'leaderboard');
  });

  // The matches were stored at UTC times, and the daily pages select by UTC
  // date; UTC days are all 24 hours long.
  const utcDay = (offset = 0) => new Date(Date.now() + offset * 86_400_000).toISOString().slice(0, 10);
  // Drawn, not only configured: some pixels of the first dataset's colour.
  const chartDrawn = (id, rgb) => page.waitForFunction(([canvasId, [r, g, b]]) => {
    const chart = window.Chart?.getChart(canvasId);
    if (!chart) return false;
    const canvas = chart.canvas;
    const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let count = 0;
    for (let i = 0; i < pixels.length; i += 4) {
      if (pixels[i] === r && pixels[i + 1] === g && pixels[i + 2] === b && pixels[i + 3] === 255) count += 1;
    }
    return count > 50;
  }, [id, rgb]);
  const datasetLabels = (id) => page.evaluate(
    (canvasId) => window.Chart.getChart(canvasId).data.datasets.map((d) => d.label), id);

  test('draws the day\'s charts on the daily page and asks before sending', { timeout: kStepTimeoutMs }, async () => {
    const today = utcDay();
    await open(`/daily?date=${today}`);
    await chartDrawn('singlesChart', [0x00, 0x35, 0x94]);
    await chartDrawn('doublesChart', [0x00, 0x35, 0x94]);
    assert.deepEqual(await datasetLabels('singlesChart'), ['Ann', 'Ben']);
    assert.deepEqual(await datasetLabels('doublesChart'), ['Ann', 'Ben', 'Cat', "Dee O'Hara"]);
    assert.equal(await page.inputValue('#datePicker'), today);
    await sleep(1200);  // the charts' entry animation, for the picture
    await screenshot(page, 'daily');

    // Only Ann has an address; declining the confirmation sends nothing.
    const messages = [];
    page.once('dialog', (d) => { messages.push(d.message()); d.dismiss(); });
    let posted = false;
    const onRequest = (r) => { if (r.method() === 'POST') posted = true; };
    page.on('request', onRequest);
    await page.getByRole('button', { name: '📧 Send Daily Summary' }).click();
    await sleep(300);
    page.off('request', onRequest);
    assert.deepEqual(messages, ['Send daily summary to 1 player(s)?']);
    assert.equal(posted, false);
    assert.equal(page.url(), `${baseUrl}/daily?date=${today}`);

    // Accepting mails the day through the relay and lands on today's page.
    const before = relay.messages().length;
    page.once('dialog', (d) => d.accept());
    const [res] = await Promise.all([
      page.waitForResponse((r) => r.request().method() === 'POST'),
      page.getByRole('button', { name: '📧 Send Daily Summary' }).click(),
    ]);
    assert.equal(res.url(), `${baseUrl}/daily/send?date=${today}`);
    assert.equal(res.status(), 303);
    await page.waitForURL(`${baseUrl}/daily`);
    assert.deepEqual(relay.messages().slice(before).map((m) => m.rcpt_tos), [['ann@example.com']]);

    // The date picker loads the picked day.
    await open(`/daily?date=${today}`);
    await Promise.all([
      page.waitForURL(`${baseUrl}/daily?date=2024-02-29`),
      page.fill('#datePicker', '2024-02-29'),
    ]);
    assert.match(await page.locator('body').innerText(), /No matches recorded for this date\./);
  });

  test('draws the public daily page\'s charts and steps by a day', { timeout: kStepTimeoutMs }, async () => {
    await open(`/daily/public?date=${utcDay()}`);
    await chartDrawn('singlesChart', [0x00, 0x35, 0x94]);
    await chartDrawn('doublesChart', [0x00, 0x35, 0x94]);
    await sleep(1200);
    await screenshot(page, 'daily-public');

    await Promise.all([page.waitForURL(`${baseUrl}/daily/public?date=${utcDay(1)}`), page.click('text=Next →')]);
    assert.equal(await page.locator('.date-nav span').textContent(), utcDay(1));
    assert.match(await page.locator('body').innerText(), /No matches recorded for this date\./);
    // Without labels neither chart is made.
    assert.equal(await page.evaluate(() => window.Chart.getChart('singlesChart') ?? null), null);
    for (const offset of [0, -1]) {
      await Promise.all([page.waitForURL(`${baseUrl}/daily/public?date=${utcDay(offset)}`), page.click('text=← Prev')]);
      assert.equal(await page.locator('.date-nav span').textContent(), utcDay(offset));
    }
  });
});
