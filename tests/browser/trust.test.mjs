// Cross-site form posts in a real Chromium: a page on another loopback port
// that posts a form to the server on its own is refused and changes nothing,
// while the same form on the server's own page works. Then the organiser
// login as a browser lives it: a write sends the organiser to the login
// and back, the session cookie is out of scripts' reach.

import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, describe, test } from 'node:test';

import { baseUrl, launchChromium, newPage, postForm, screenshot, startServer } from './support.mjs';

const kStepTimeoutMs = 60_000;
const kOtherSitePort = 3999;
const kPassword = 'club night 7';

// What a hostile page holds: a form that posts itself to the server.
const kForm = `<form id="f" method="POST" action="${baseUrl}/players/new">
  <input name="name" value="Mallory">
</form>`;
const kAutoPostPage = `<!DOCTYPE html><html><body>${kForm}
<script>document.getElementById('f').submit();</script></body></html>`;

// The other site: a static server on another loopback port.
async function startOtherSite() {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(kAutoPostPage);
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(kOtherSitePort, '127.0.0.1', resolve);
  });
  return () => new Promise((resolve) => {
    server.closeAllConnections();
    server.close(() => resolve());
  });
}

async function playerNames() {
  const res = await fetch(`${baseUrl}/api/players`);
  return (await res.json()).map((p) => p.name);
}

const isPostTo = (path) => (r) => r.url() === baseUrl + path && r.request().method() === 'POST';

describe('cross-site form posts in chromium', { concurrency: 1 }, () => {
  let server;
  let closeOtherSite;
  let browser;
  let page;

  before(async () => {
    server = await startServer({});
    closeOtherSite = await startOtherSite();
    browser = await launchChromium();
    page = await newPage(browser, {});
  }, { timeout: kStepTimeoutMs });

  after(async () => {
    await browser?.close();
    await closeOtherSite?.();
    await server?.stop();
  });

  test('a form posted from another site is refused and changes nothing', { timeout: kStepTimeoutMs }, async () => {
    // 127.0.0.1 on another port is the same site but another origin;
    // localhost is another site altogether.
    for (const host of ['127.0.0.1', 'localhost']) {
      const [res] = await Promise.all([
        page.waitForResponse(isPostTo('/players/new')),
        page.goto(`http://${host}:${kOtherSitePort}/`),
      ]);
      assert.equal(res.status(), 403, host);
      assert.equal(await res.text(), 'Cross-site request refused');
      const sent = await res.request().allHeaders();
      assert.equal(sent.origin, `http://${host}:${kOtherSitePort}`);
      assert.equal(sent['sec-fetch-site'], host === 'localhost' ? 'cross-site' : 'same-site');
    }
    assert.deepEqual(await playerNames(), []);
  });

  test('the same form on the server\'s own page works', { timeout: kStepTimeoutMs }, async () => {
    await page.goto(`${baseUrl}/players`);
    const [res] = await Promise.all([
      page.waitForResponse(isPostTo('/players/new')),
      page.evaluate((form) => {
        document.body.insertAdjacentHTML('beforeend', form);
        document.getElementById('f').submit();
      }, kForm),
    ]);
    assert.equal(res.status(), 303);
    await page.waitForURL(`${baseUrl}/players`);
    assert.deepEqual(await playerNames(), ['Mallory']);
  });
});

describe('organiser login in chromium', { concurrency: 1 }, () => {
  let server;
  let browser;
  let page;

  before(async () => {
    server = await startServer({ ORGANISER_PASSWORD: kPassword });
    browser = await launchChromium();
    page = await newPage(browser);
  }, { timeout: kStepTimeoutMs });

  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  const addPlayer = async (name) => {
    await page.goto(`${baseUrl}/players/new`);
    await page.fill('input[name="name"]', name);
    await page.getByRole('button', { name: 'Create Player' }).click();
  };

  test('a write leads to the login and back, and then works', { timeout: kStepTimeoutMs }, async () => {
    // Logged out, the form's button is the way to the login.
    await page.goto(`${baseUrl}/players/new`);
    assert.equal(await page.getByRole('button', { name: 'Create Player' }).count(), 0);
    await page.locator('form').getByRole('link', { name: 'Log in to record' }).click();
    await page.waitForURL(`${baseUrl}/login?next=/players/new`);
    assert.deepEqual(await playerNames(), []);
    await screenshot(page, 'login');

    await page.fill('input[name="password"]', 'wrong');
    await page.getByRole('button', { name: 'Log in', exact: true }).click();
    await page.getByText('Wrong password.').waitFor();

    await page.fill('input[name="password"]', kPassword);
    await Promise.all([
      page.waitForURL(`${baseUrl}/players/new`),
      page.getByRole('button', { name: 'Log in', exact: true }).click(),
    ]);
    assert.equal(await page.evaluate(() => document.cookie), '', 'the session cookie is HttpOnly');

    await addPlayer('Ann');
    await page.waitForURL(`${baseUrl}/players`);
    assert.deepEqual(await playerNames(), ['Ann']);
    await page.getByRole('button', { name: 'Log out' }).waitFor();
    await screenshot(page, 'players-logged-in');
  });

  test('after logging out writes need the login again', { timeout: kStepTimeoutMs }, async () => {
    await Promise.all([page.waitForURL(`${baseUrl}/`), page.getByRole('button', { name: 'Log out' }).click()]);
    await page.getByRole('link', { name: 'Log in', exact: true }).waitFor();
    await page.goto(`${baseUrl}/players/new`);
    assert.equal(await page.getByRole('button', { name: 'Create Player' }).count(), 0);
    // A post all the same (a page left open from before) meets the login.
    const res = await postForm('/players/new', { name: 'Ben', email: '' });
    assert.equal(res.status, 303);
    assert.match(res.headers.get('location'), /^\/login\?next=/);
    assert.deepEqual(await playerNames(), ['Ann']);
  });
});
