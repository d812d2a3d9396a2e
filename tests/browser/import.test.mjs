// Importing past results in a real browser: a CSV file chosen in the upload
// form shows the dry run (new players, matches to add, the refused line and
// the effect on ratings) and changes nothing; the confirmation applies it.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import {
  baseUrl, launchChromium, newPage, pageSteps, postForm, screenshot, startServer,
} from './support.mjs';

const kStepTimeoutMs = 60_000;

describe('importing matches in chromium', { concurrency: 1 }, () => {
  let server;
  let browser;
  let page;

  before(async () => {
    server = await startServer({});
    browser = await launchChromium();
    page = await newPage(browser);
    for (const name of ['Ann', 'Ben']) {
      const res = await postForm('/players/new', { name, email: '' });
      assert.equal(res.status, 303);
    }
  }, { timeout: kStepTimeoutMs });

  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  const { open, submit } = pageSteps(() => page);
  const csv = [
    'time,type,team1_player1,team1_player2,team2_player1,team2_player2,team1_score,team2_score',
    '2024-05-01 18:30,singles,Ann,,Ben,,11,5',
    '2024-05-01 18:40,doubles,Ann,Cy,Ben,Di,11,9',
    '2024-05-01 18:50,singles,Ann,,Ben,,eleven,9',
  ].join('\r\n') + '\r\n';

  test('the upload shows the dry run and changes nothing', { timeout: kStepTimeoutMs }, async () => {
    await open('/import');
    await page.getByRole('radio', { name: 'Matches' }).check();
    await page.getByRole('checkbox', { name: /Create players/ }).check();
    await page.setInputFiles('input[type="file"]', {
      name: 'history.csv', mimeType: 'text/csv', buffer: Buffer.from(csv),
    });
    await submit('Check the file', `${baseUrl}/import`);
    const report = page.locator('.import-report');
    await assert.doesNotReject(report.getByText('Matches to be added (2)').waitFor());
    assert.deepEqual(await page.locator('.created-players li').allTextContents(), ['Cy', 'Di']);
    assert.deepEqual(await page.locator('.refused-lines td').allTextContents(),
      ['4', 'team1_score "eleven" is not a whole number']);
    const ann = await page.locator('.rating-effects tr', { hasText: 'Ann' }).locator('td').allTextContents();
    assert.deepEqual(ann, ['Ann', '1500.0 → 1540.7', '1500.0 → 1534.9']);
    await screenshot(page, 'import-dry-run-1100');
    const matches = await (await fetch(`${baseUrl}/api/leaderboard`)).json();
    assert.ok(JSON.stringify(matches).indexOf('Cy') === -1, 'nothing is stored before the confirmation');
  });

  test('the confirmation imports the rest once', { timeout: kStepTimeoutMs }, async () => {
    await submit('Import, leaving out the refused lines', `${baseUrl}/import/confirm`);
    await assert.doesNotReject(
      page.getByText('Imported 2 matches and created 2 players.').waitFor());
    await open('/matches');
    assert.equal(await page.locator('table tr:has(td)').count(), 2);
  });
});
