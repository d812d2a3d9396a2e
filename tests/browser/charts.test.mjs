// A club without internet: every chart page draws from the server's own
// copy of the chart library, and the daily e-mail's chart images come from
// the server's /chart, drawn where Chart.js draws the same description.
// Every request to an address other than loopback is aborted and counted.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import {
  baseUrl, launchChromium, newPage, postForm, seedClub, startServer, startSmtpRelay,
} from './support.mjs';

const kStepTimeoutMs = 60_000;

describe('charts with no outside service', { concurrency: 1 }, () => {
  let relay;
  let server;
  let browser;
  let page;
  const outside = [];

  before(async () => {
    relay = await startSmtpRelay();
    server = await startServer({ CHART_LIBRARY_CDN: '', CHART_IMAGE_SERVICE: baseUrl, ...relay.env });
    browser = await launchChromium();
    page = await newPage(browser);
    await page.route('**/*', (route) => {
      const { hostname } = new URL(route.request().url());
      if (hostname === '127.0.0.1' || hostname === 'localhost') return route.continue();
      outside.push(route.request().url());
      return route.abort();
    });
    await seedClub();
  }, { timeout: kStepTimeoutMs });

  after(async () => {
    await browser?.close();
    await server?.stop();
    await relay?.stop();
  });

  // Pixels of each canvas that are not transparent, once every chart is made.
  const inkOfCanvases = (ids) => page.waitForFunction((canvasIds) => {
    const ink = {};
    for (const id of canvasIds) {
      const chart = window.Chart?.getChart(id);
      if (!chart) return false;
      const { width, height } = chart.canvas;
      const pixels = chart.canvas.getContext('2d').getImageData(0, 0, width, height).data;
      let count = 0;
      for (let i = 3; i < pixels.length; i += 4) count += pixels[i] > 0 ? 1 : 0;
      if (count < 200) return false;
      ink[id] = count;
    }
    return ink;
  }, ids).then((handle) => handle.jsonValue());

  test('every chart page draws with the library from this server', { timeout: kStepTimeoutMs }, async () => {
    const pages = [
      ['/players/1', ['ratingChart']],
      ['/daily', ['singlesChart', 'doublesChart']],
      ['/daily/public', ['singlesChart', 'doublesChart']],
    ];
    for (const [path, canvases] of pages) {
      const library = page.waitForResponse(`${baseUrl}/npm/chart.js`);
      assert.equal((await page.goto(baseUrl + path)).status(), 200, path);
      // Served here, or taken from the browser's cache after the first page.
      const res = await library.catch(() => null);
      if (res) assert.equal(res.status(), 200, `the library for ${path}`);
      const ink = await inkOfCanvases(canvases);
      assert.deepEqual(Object.keys(ink), canvases, path);
      assert.equal(await page.evaluate(() => window.Chart.version), '3.9.1', path);
    }
    assert.deepEqual(outside, []);
  });

  test('the e-mail\'s images are the server\'s pictures of Chart.js\'s charts', { timeout: kStepTimeoutMs }, async () => {
    // A busy evening: enough matches that the time labels turn.
    for (let i = 0; i < 24; i += 1) {
      const a = 1 + (i % 6);
      const b = 1 + ((i + 1 + (i % 4)) % 6);
      const res = await postForm('/matches/new', {
        match_type: 'singles', team1_player1: a, team2_player1: b === a ? 1 + (a % 6) : b,
        team1_score: 11, team2_score: i % 10,
      });
      assert.equal(res.status, 303);
    }
    const day = new Date().toISOString().slice(0, 10);
    assert.equal((await postForm(`/daily/send?date=${day}`, {})).status, 303);
    const [message] = relay.messages();
    assert.ok(message, 'a daily e-mail was sent');
    const raw = Buffer.from(message.data, 'base64').toString('utf8');
    const body = Buffer.from(raw.slice(raw.indexOf('\r\n\r\n') + 4).replace(/\s+/g, ''), 'base64')
      .toString('utf8');
    const sources = [...body.matchAll(/<img src="([^"]+)"/g)].map((m) => m[1].replaceAll('&amp;', '&'));
    assert.equal(sources.length, 2, body);

    // A page of this server that loads the library, to draw beside the images.
    await page.goto(`${baseUrl}/daily`);
    await page.waitForFunction(() => window.Chart);
    for (const source of sources) {
      assert.ok(source.startsWith(`${baseUrl}/chart?c=`), source);
      const report = await page.evaluate(async (src) => {
        const img = new Image();
        img.src = src;
        await img.decode();
        const width = img.naturalWidth;
        const height = img.naturalHeight;
        const canvasOf = () => {
          const canvas = document.createElement('canvas');
          canvas.width = width;
          canvas.height = height;
          canvas.style.width = `${width}px`;
          canvas.style.height = `${height}px`;
          document.body.appendChild(canvas);
          return canvas;
        };
        const drawn = canvasOf();
        drawn.getContext('2d').drawImage(img, 0, 0);
        const serverPixels = drawn.getContext('2d').getImageData(0, 0, width, height).data;

        // The same description drawn by the library, on white, at once.
        const config = JSON.parse(new URL(src).searchParams.get('c'));
        config.options = { ...config.options, animation: false, responsive: false, devicePixelRatio: 1 };
        config.plugins = [{
          id: 'white',
          beforeDraw: (c) => {
            c.ctx.save();
            c.ctx.fillStyle = 'white';
            c.ctx.fillRect(0, 0, c.width, c.height);
            c.ctx.restore();
          },
        }];
        const chart = new window.Chart(canvasOf(), config);
        const ownPixels = chart.ctx.getImageData(0, 0, width, height).data;

        const rgbOf = (text) => text.match(/\d+/g).slice(0, 3).map(Number);
        const near = (pixels, x, y, rgb, radius, tolerance) => {
          for (let dy = -radius; dy <= radius; dy += 1) {
            for (let dx = -radius; dx <= radius; dx += 1) {
              const px = Math.round(x) + dx;
              const py = Math.round(y) + dy;
              if (px < 0 || py < 0 || px >= width || py >= height) continue;
              const i = (py * width + px) * 4;
              if (rgb.every((c, k) => Math.abs(pixels[i + k] - c) <= tolerance)) return true;
            }
          }
          return false;
        };
        const inkIn = (pixels, left, top, right, bottom) => {
          let count = 0;
          for (let y = Math.max(0, Math.floor(top)); y < Math.min(height, bottom); y += 1) {
            for (let x = Math.max(0, Math.floor(left)); x < Math.min(width, right); x += 1) {
              const i = (y * width + x) * 4;
              if (pixels[i] < 200 || pixels[i + 1] < 200 || pixels[i + 2] < 200) count += 1;
            }
          }
          return count;
        };

        // At each data point, the colour of the dataset drawn on top there
        // (the first, as in the library) lies within a few pixels.
        const misses = [];
        let checked = 0;
        const metas = config.data.datasets.map((_, i) => chart.getDatasetMeta(i).data);
        config.data.datasets.forEach((dataset, i) => {
          const rgb = rgbOf(dataset.borderColor);
          metas[i].forEach((point, j) => {
            const covered = metas.slice(0, i).some((m) => Math.hypot(m[j].x - point.x, m[j].y - point.y) < 4);
            if (covered) return;
            checked += 1;
            if (!near(ownPixels, point.x, point.y, rgb, 4, 40)) misses.push(`library ${dataset.label}#${j}`);
            if (!near(serverPixels, point.x, point.y, rgb, 4, 40)) {
              misses.push(`server ${dataset.label}#${j} at ${point.x.toFixed(1)},${point.y.toFixed(1)}`);
            }
          });
        });
        // The title and every legend text where the library puts them.
        const title = chart.titleBlock;
        const texts = [{ what: 'title', ink: inkIn(serverPixels, title.left, title.top, title.right, title.bottom) }];
        chart.legend.legendHitBoxes.forEach((box, i) => {
          const boxWidth = chart.legend.options.labels.boxWidth;
          texts.push({
            what: `legend ${config.data.datasets[i].label}`,
            ink: inkIn(serverPixels, box.left + boxWidth + 4, box.top - 2, box.left + box.width + 4, box.top + box.height + 2),
            box: near(serverPixels, box.left + boxWidth / 2, box.top, rgbOf(config.data.datasets[i].borderColor), 3, 40),
          });
        });
        return { width, height, checked, misses, texts };
      }, source);
      assert.equal(report.width, 500);
      assert.equal(report.height, 250);
      assert.ok(report.checked >= 4, `points compared: ${report.checked}`);
      assert.deepEqual(report.misses, []);
      for (const t of report.texts) {
        assert.ok(t.ink >= 20, `${t.what}: ${t.ink} dark pixels`);
        if ('box' in t) assert.ok(t.box, `${t.what}: its box in the dataset's colour`);
      }
    }
    assert.deepEqual(outside, []);
  });
});
