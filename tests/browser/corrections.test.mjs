// Correcting results in a real browser: an old match's score is edited from
// the history, then a match is removed, and each time the leaderboard and
// the ratings after the later matches (the profile chart's points) move.
// The steps share one server and build on one another, so they run in order.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import {
  baseUrl, launchChromium, newPage, pageSteps, screenshot, sleep, startChartCdn, startServer,
} from './support.mjs';

const kStepTimeoutMs = 60_000;
// (margin / 11 x 0.5 + 1) x 32 for the margins used below.
const step = (margin) => (margin / 11 * 0.5 + 1) * 32;

describe('correcting results in chromium', { concurrency: 1 }, () => {
  let cdn;
  let server;
  let browser;
  let page;

  before(async () => {
    cdn = await startChartCdn();
    server = await startServer({ CHART_LIBRARY_CDN: cdn.url });
    browser = await launchChromium();
    page = await newPage(browser);
  }, { timeout: kStepTimeoutMs });

  after(async () => {
    await browser?.close();
    await server?.stop();
    await cdn?.close();
  });

  const { open, submit, optionFor, dataRows } = pageSteps(() => page);

  // The singles leaderboard's rating of `name`, as shown.
  const singlesRating = async (name) => {
    await open('/leaderboard');
    const row = page.locator('.leaderboard').first().locator('div[style*="display: flex"]', { hasText: name });
    return Number(await row.locator('> strong').textContent());
  };
  // The points of a player's rating chart: the rating after each match, oldest first.
  const chartPoints = async (name) => {
    await open('/players');
    await Promise.all([page.waitForURL(/\/players\/\d+$/), page.click(`table a:text-is("${name}")`)]);
    await page.waitForFunction(() => window.Chart?.getChart('ratingChart'));
    return page.evaluate(() => window.Chart.getChart('ratingChart').data.datasets[0].data);
  };

  test('records three singles matches among three players', { timeout: kStepTimeoutMs }, async () => {
    for (const name of ['Ann', 'Ben', 'Cat']) {
      await open('/players/new');
      await page.fill('input[name="name"]', name);
      await submit('Create Player', `${baseUrl}/players`);
    }
    const results = [['Ann', 'Ben', 11, 5], ['Ann', 'Cat', 11, 0], ['Ben', 'Ann', 11, 9]];
    for (const [i, [one, two, s1, s2]] of results.entries()) {
      // A second apart, so that the history lists them newest first.
      if (i > 0) await sleep(1100);
      await open('/matches/new');
      await page.selectOption('select[name="team1_player1"]', await optionFor('team1_player1', one));
      await page.selectOption('select[name="team2_player1"]', await optionFor('team2_player1', two));
      await page.fill('input[name="team1_score"]', String(s1));
      await page.fill('input[name="team2_score"]', String(s2));
      await submit('Record Match', `${baseUrl}/matches`);
    }
    assert.equal(await dataRows().count(), 3);
    assert.equal(await singlesRating('Ann'), Math.round(1500 + step(6) + step(11) - step(2)));
    assert.deepEqual(await chartPoints('Ann'),
      [1500 + step(6), 1500 + step(6) + step(11), 1500 + step(6) + step(11) - step(2)].map(Math.round));
  });

  test('edits the score of the oldest match from the history', { timeout: kStepTimeoutMs }, async () => {
    await open('/matches');
    const oldest = dataRows().last();
    assert.match(await oldest.innerText(), /11 - 5/);
    await Promise.all([page.waitForURL(/\/matches\/\d+\/edit$/), oldest.getByRole('link', { name: 'Edit' }).click()]);
    assert.equal(await page.locator('h1').textContent(), '✏️ Edit Match');
    // Pre-filled with the match as it was recorded.
    assert.equal(await page.isChecked('#singles'), true);
    assert.equal(await page.inputValue('select[name="team1_player1"]'), await optionFor('team1_player1', 'Ann'));
    assert.equal(await page.inputValue('select[name="team2_player1"]'), await optionFor('team2_player1', 'Ben'));
    assert.equal(await page.inputValue('input[name="team1_score"]'), '11');
    assert.equal(await page.inputValue('input[name="team2_score"]'), '5');
    for (const s of ['select[name="team1_player2"]', 'select[name="team2_player2"]']) {
      assert.equal(await page.isVisible(s), false, `${s} hidden for singles`);
    }

    // A tie is refused on the form, with what was typed kept.
    await page.fill('input[name="team2_score"]', '11');
    const refused = page.waitForResponse((r) => r.request().method() === 'POST');
    await page.getByRole('button', { name: 'Save Changes' }).click();
    assert.equal((await refused).status(), 422);
    await page.waitForSelector('.form-error');
    assert.equal(await page.locator('.form-error').textContent(), 'The scores are equal: a match needs a winner.');
    assert.equal(await page.inputValue('input[name="team2_score"]'), '11');
    await screenshot(page, 'match-edit-refused');

    await page.fill('input[name="team2_score"]', '9');
    await screenshot(page, 'match-edit');
    await submit('Save Changes', `${baseUrl}/matches`);
    assert.equal(await dataRows().count(), 3);
    assert.match(await dataRows().last().innerText(), /W Ann \(\+34\)\s+11 - 9\s+L Ben \(-34\)/);

    // The later matches now build on the corrected result.
    const ann = 1500 + step(2) + step(11) - step(2);
    assert.equal(await singlesRating('Ann'), Math.round(ann));
    assert.deepEqual(await chartPoints('Ann'),
      [1500 + step(2), 1500 + step(2) + step(11), ann].map(Math.round));
    assert.equal(await singlesRating('Ben'), Math.round(1500 - step(2) + step(2)));
  });

  test('removes the middle match after confirmation', { timeout: kStepTimeoutMs }, async () => {
    await open('/matches');
    const middle = dataRows().nth(1);
    assert.match(await middle.innerText(), /11 - 0/);
    await Promise.all([page.waitForURL(/\/matches\/\d+\/edit$/), middle.getByRole('link', { name: 'Edit' }).click()]);

    const messages = [];
    page.once('dialog', (d) => { messages.push(d.message()); d.dismiss(); });
    await page.getByRole('button', { name: 'Remove this match' }).click();
    await sleep(300);
    assert.match(page.url(), /\/edit$/);

    page.once('dialog', (d) => { messages.push(d.message()); d.accept(); });
    await submit('Remove this match', `${baseUrl}/matches`);
    assert.deepEqual(messages, Array(2).fill('Remove this match and replay the later ratings?'));
    assert.equal(await dataRows().count(), 2);
    await screenshot(page, 'matches-after-removal');

    // Ann's 11-0 win is gone from her rating and from the later match's point;
    // Cat, who lost it and played no other, is back where she started and off
    // the leaderboard.
    const ann = 1500 + step(2) - step(2);
    assert.equal(await singlesRating('Ann'), Math.round(ann));
    assert.equal(await page.locator('.leaderboard a', { hasText: 'Cat' }).count(), 0);
    assert.deepEqual(await chartPoints('Ann'), [1500 + step(2), ann].map(Math.round));
    const players = await page.evaluate(async () => (await fetch('/api/players')).json());
    assert.equal(players.find((p) => p.name === 'Cat').singles_rating, 1500);
  });
});
